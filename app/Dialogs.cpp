#include "Dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

#include "FileDialogs.h"

namespace {

constexpr int InputBoxMaxLength = 255;

}  // namespace

OpenFileDialog::OpenFileDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("OpenDialog"));
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    velmora::PrepareFileDialog(this);
    setSizeGripEnabled(true);
}

void OpenFileDialog::useAllFilesFilter() {
    velmora::ShowAllFiles(this);
}

void OpenFileDialog::useProgressFilter(const QString& folder) {
    setOption(QFileDialog::HideNameFilterDetails, false);
    setNameFilter(QStringLiteral("Velmora 进度文件(*.scd)"));
    setDirectory(folder);
    // The name line still holds the sources chosen last; one of them would be read as progress.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
}

void OpenFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    for (const QString& file : files) {
        // A folder is opened, as the dialog always does; the other names are taken even when
        // nothing exists under them: the run reports a missing source in the row's status.
        if (QFileInfo(file).isDir()) {
            QFileDialog::accept();
            return;
        }
    }
    QDialog::accept();
}

FolderDialog::FolderDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("FolderDialog"));
    setOption(QFileDialog::ShowDirsOnly);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::Directory);
    velmora::PrepareFileDialog(this);
}

void FolderDialog::accept() {
    // The dialog resolves the line: a relative name inside the folder it shows, an absolute path
    // as typed, nothing typed as the folder shown or highlighted. Whether it exists does not
    // matter here.
    chosen_ = selectedFiles().value(0, directory().absolutePath());
    QDialog::accept();
}

QString InputBox(QWidget* parent, const QString& title, const QString& prompt,
                 const QString& value) {
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("InputBox"));
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    box.setInputMode(QInputDialog::TextInput);
    box.setTextValue(value);
    box.resize(420, box.sizeHint().height());  // room for a long path
    if (auto* edit = box.findChild<QLineEdit*>()) {
        edit->setMaxLength(InputBoxMaxLength);
        edit->selectAll();
    }
    if (box.exec() != QDialog::Accepted) return value;
    return box.textValue();
}
