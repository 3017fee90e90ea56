#include "FileDialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>

namespace velmora {

namespace {

// Keeps the dialog's accept button usable while its name line holds text. Qt greys the button out
// for a name that does not exist, yet Enter still accepts it, and the program's dialogs take new
// names on purpose (a new target file, a source the run will report missing).
class TypedNameKeepsOk : public QObject {
public:
    TypedNameKeepsOk(QAbstractButton* button, QLineEdit* line)
        : QObject(button), button_(button), line_(line) {
        button->installEventFilter(this);
        // The dialog updates the button on the same signal, and earlier: this runs after it.
        connect(line, &QLineEdit::textChanged, this, [this] { reassert(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::EnabledChange) reassert();
        return false;
    }

private:
    void reassert() {
        if (!button_->isEnabled() && !line_->text().trimmed().isEmpty()) button_->setEnabled(true);
    }

    QAbstractButton* button_;
    QLineEdit* line_;
};

}  // namespace

KindIconProvider::KindIconProvider() {
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon KindIconProvider::icon(const QFileInfo& info) const {
    if (info.isRoot()) return icon(Drive);
    if (info.isDir()) return icon(Folder);
    return icon(File);
}

QString KindIconProvider::type(const QFileInfo& info) const {
    if (info.isRoot()) return QCoreApplication::translate("QAbstractFileIconProvider", "Drive");
    // The system's own type names, in the user's language; a file is named by its extension alone,
    // which never opens it.
    static const QMimeDatabase mimes;
    const QMimeType mime =
        info.isDir() ? mimes.mimeTypeForName(QStringLiteral("inode/directory"))
                     : mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

void PrepareFileDialog(QFileDialog* dialog) {
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    static KindIconProvider provider;  // shared by every dialog, for the life of the program
    dialog->setIconProvider(&provider);
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!box || !line) return;
    for (auto role : {QDialogButtonBox::Open, QDialogButtonBox::Save}) {
        if (QAbstractButton* ok = box->button(role)) new TypedNameKeepsOk(ok, line);
    }
}

void ShowAllFiles(QFileDialog* dialog) {
    // "*" matches every name, also one without a dot; the list shows just "*.*".
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog->setNameFilter(QStringLiteral("*.* (*)"));
}

}  // namespace velmora
