#pragma once
#include <QString>

class QWidget;

namespace velmora {

// The application title, which titles every information and error box.
inline const char* const AppTitle = "Velmora";

// Shows a modal information box titled "Velmora" with one OK button and no icon. While the program
// quits (VelmoraApplication::beginQuit) the boxes show nothing; their text goes to stderr.
void ShowMessage(const QString& text, QWidget* parent = nullptr);

// Asks a question in a box titled "Velmora" with the buttons "继续" and "取消"; returns true for
// "继续". Closing the box is "取消".
bool AskToGoOn(const QString& text, QWidget* parent = nullptr);

// Returns the message as the error box shows it: with "." appended when its last character's code
// is above that of ".".
QString ErrorBoxText(const QString& message);

// Shows the error report: critical icon, title "Velmora", OK.
void ShowErrorBox(const QString& message, QWidget* parent = nullptr);

// Shows an error in the program's own words: as the error report, the text as it stands.
void ShowErrorMessage(const QString& text, QWidget* parent = nullptr);

}  // namespace velmora
