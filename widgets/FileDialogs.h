#pragma once
#include <QFileIconProvider>

class QFileDialog;

namespace velmora {

// Icons and type names from a name and its kind (folder, file, drive) alone. Qt's own provider
// reads the first kilobytes of every file a dialog lists to guess its type; on a damaged disc that
// stalls the dialog on bad sectors and wears the medium, so this one never opens a file.
class KindIconProvider : public QFileIconProvider {
public:
    KindIconProvider();

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

// Makes a file dialog of the program: Qt's own (non-native) dialog, icons and types by name and
// kind only, and an OK button that takes a typed name whether or not it exists, as Enter does.
// Called once the accept mode is set: a new mode brings new buttons.
void PrepareFileDialog(QFileDialog* dialog);

// Lists every file, also those without a dot in the name, under the filter name "*.*".
void ShowAllFiles(QFileDialog* dialog);

}  // namespace velmora
