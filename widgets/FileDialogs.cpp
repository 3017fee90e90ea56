#include "FileDialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSignalBlocker>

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

// Has a dialog watch the folders it lists only while it shows. A watched folder costs the kernel
// work on every read and write of a file in it, and a copy makes one of each per block: with the
// source's folder still watched by the dialog it was added with, a copy in 2 KiB blocks took a
// tenth longer than the terminal's. Shown again, the dialog lists its folder afresh, so that it
// shows what changed while it was hidden, as its watch would have told it.
class WatchWhileShown : public QObject {
public:
    static constexpr const char* Name = "WatchWhileShown";

    WatchWhileShown(QFileDialog* dialog, QFileSystemModel* model) : QObject(dialog), model_(model) {
        setObjectName(QLatin1String(Name));
        model_->setOption(QFileSystemModel::DontWatchForChanges, !dialog->isVisible());
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            model_->setOption(QFileSystemModel::DontWatchForChanges, false);
            listAgain();
        } else if (event->type() == QEvent::Hide) {
            model_->setOption(QFileSystemModel::DontWatchForChanges, true);
        }
        return false;
    }

private:
    // The model lists a folder again, and watches it, once it has left it as its root; the dialog
    // is not told, as its root is the same again at once.
    void listAgain() {
        const QString root = model_->rootPath();
        if (root.isEmpty()) return;
        const QSignalBlocker quiet(model_);
        model_->setRootPath(QString());
        model_->setRootPath(root);
    }

    QFileSystemModel* model_;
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
    if (auto* model = dialog->findChild<QFileSystemModel*>();
        model && !dialog->findChild<QObject*>(QLatin1String(WatchWhileShown::Name),
                                              Qt::FindDirectChildrenOnly))
        new WatchWhileShown(dialog, model);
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
