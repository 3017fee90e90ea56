#pragma once
// The program's start-up and end, shared by its executable and the tests that run it whole.
#include <QString>

#include "VelmoraApplication.h"

namespace velmora {

// Sets up the application as the program runs it: its title, Qt's own dialog texts in Chinese,
// the windows' font, the main window and the hidden progress window (fmMain, fmPauseWindow), and
// the signals of a logout, a shutdown or a kill, which end it as TfmMain::quitWithoutAsking does.
// Shows the main window; the caller runs the loop. settingsPath: as TfmMain takes it (empty: the
// program's own settings file).
void StartProgram(VelmoraApplication& app, const QString& settingsPath = QString());

// Deletes what StartProgram made, once the loop has returned.
void EndProgram();

}  // namespace velmora
