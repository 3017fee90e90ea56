// The program's file and folder dialogs list a folder without opening any file in it: on a
// damaged disc every read of a bad sector stalls the dialog and wears the medium. The kernel
// reports each open and read of a file in the folder (inotify), so nothing can slip by.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "AppTest.h"
#include "Dialogs.h"
#include "ProgramRig.h"
#include "TaskListView.h"

using namespace apptest;

namespace {

// The names of the files in a folder that were opened or read since watching began.
class FolderReads {
public:
    explicit FolderReads(const QString& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~FolderReads() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    QStringList touched() {
        QStringList names;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // Events without a name are the folder itself, which a listing must open.
                if (e->len > 0 && !(e->mask & IN_ISDIR)) names << QFile::decodeName(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        names.removeDuplicates();
        return names;
    }

private:
    int fd_ = -1;
};

// Returns how many inotify watches of this process are on `folder`.
int WatchesOn(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return -1;
    const QString inode = QStringLiteral("ino:%1 ").arg(st.st_ino, 0, 16);
    int count = 0;
    for (QDirIterator it(QStringLiteral("/proc/self/fdinfo"), QDir::Files); it.hasNext();) {
        QFile info(it.next());
        if (!info.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("inotify ") && QString::fromLatin1(line).contains(inode)) ++count;
    }
    return count;
}

// Returns the names that a dialog's model lists in `folder`.
QStringList Listed(QFileSystemModel* model, const QString& folder) {
    QStringList names;
    const QModelIndex parent = model->index(folder);
    for (int row = 0; row < model->rowCount(parent); ++row)
        names << model->index(row, 0, parent).data().toString();
    return names;
}

}  // namespace

class TestBrowseReadsNothing : public QObject {
    Q_OBJECT

    ProgramInTempDir program_;

private slots:
    void init() { program_.start(); }
    void cleanup() { program_.end(); }

    void dialogOpensNoFileItShows_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("添加源文件") << "bnAddSource";
        QTest::newRow("读取进度") << "bnReadSetting";
        QTest::newRow("选择目标") << "bnSelectTarget";
        QTest::newRow("progress window's file choice") << "bnSelectFile";
    }
    void dialogOpensNoFileItShows() {
        QFETCH(QString, button);
        // Names whose type an extension does not settle make Qt look inside.
        const QDir shown(program_.dir->filePath(QStringLiteral("disc")));
        QVERIFY(QDir().mkpath(shown.path()));
        QVERIFY(shown.mkdir(QStringLiteral("VIDEO_TS")));
        for (const char* name :
             {"noext", "track.bin", "image.iso", "notes.txt", "a.scd", "x.unknownext"}) {
            QFile f(shown.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(20000, '\x5a'));
        }
        FolderReads reads(shown.path());
        QVERIFY(reads.ok());

        const QString cwd = QDir::currentPath();
        QDir::setCurrent(shown.path());  // the folder dialog opens at the current folder
        program_.form->OpenDialog->setDirectory(shown.path());
        program_.form->noteProgressFile(
            shown.filePath(QStringLiteral("a.scd")));  // 读取进度 opens there
        auto* odFile = program_.progress->findChild<QFileDialog*>(QStringLiteral("odFile"));
        odFile->setDirectory(shown.path());
        QWidget* owner = button == "bnSelectFile" ? static_cast<QWidget*>(program_.progress.get())
                                                  : program_.form.get();
        if (owner == program_.progress.get()) program_.progress->show();

        int listed = -1;
        AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return Reject(modal);
            // Every file shown with its type, as the detail view paints them.
            dialog->setViewMode(QFileDialog::Detail);
            dialog->setNameFilter(QStringLiteral("* (*)"));
            auto* model = dialog->findChild<QFileSystemModel*>();
            const QModelIndex folder = model->index(shown.path());
            const bool loaded = QTest::qWaitFor([&] { return model->rowCount(folder) > 0; }, 5000);
            const bool typed = QTest::qWaitFor(
                [&] {
                    for (int row = 0; row < model->rowCount(folder); ++row) {
                        model->index(row, 0, folder).data(Qt::DecorationRole);
                        if (model->index(row, 2, folder).data().toString().isEmpty()) return false;
                    }
                    return true;
                },
                5000);
            QTest::qWait(300);  // room for any late reading
            listed = loaded && typed ? model->rowCount(folder) : 0;
            Reject(modal);
        });
        QTest::mouseClick(owner->findChild<QPushButton*>(button), Qt::LeftButton);
        QDir::setCurrent(cwd);
        program_.progress->hide();
        QVERIFY(listed > 0);
        QCOMPARE(reads.touched(), QStringList());
    }

    // A watched folder costs the kernel work on every read and write of a file in it, which a
    // copy makes block by block: a dialog that is not shown watches nothing, and shown again it
    // lists what changed meanwhile, as its watch would have shown it.
    void hiddenDialogWatchesNothing_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("添加源文件") << "bnAddSource";
        QTest::newRow("progress window's file choice") << "bnSelectFile";
    }
    void hiddenDialogWatchesNothing() {
        QFETCH(QString, button);
        const QDir shown(program_.dir->filePath(QStringLiteral("sources")));
        QVERIFY(QDir().mkpath(shown.path()));
        QFile(shown.filePath(QStringLiteral("first.bin"))).open(QIODevice::WriteOnly);
        program_.form->OpenDialog->setDirectory(shown.path());
        program_.progress->findChild<QFileDialog*>(QStringLiteral("odFile"))
            ->setDirectory(shown.path());
        QWidget* owner = button == "bnSelectFile" ? static_cast<QWidget*>(program_.progress.get())
                                                  : program_.form.get();
        if (owner == program_.progress.get()) program_.progress->show();
        const auto listedOnce = [&](const QString& name) {
            bool found = false;
            int watches = -1;
            AnswerNextModal([&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                if (!dialog) return Reject(modal);
                auto* model = dialog->findChild<QFileSystemModel*>();
                found = QTest::qWaitFor([&] { return Listed(model, shown.path()).contains(name); },
                                        5000);
                watches = WatchesOn(shown.path());
                Reject(modal);
            });
            QTest::mouseClick(owner->findChild<QPushButton*>(button), Qt::LeftButton);
            return std::pair{found, watches};
        };

        const auto [firstListed, watchedShown] = listedOnce(QStringLiteral("first.bin"));
        QVERIFY(firstListed);
        QVERIFY(watchedShown > 0);
        QCOMPARE(WatchesOn(shown.path()), 0);
        QFile(shown.filePath(QStringLiteral("second.bin"))).open(QIODevice::WriteOnly);
        const auto [secondListed, watchedAgain] = listedOnce(QStringLiteral("second.bin"));
        program_.progress->hide();
        QVERIFY(secondListed);
        QVERIFY(watchedAgain > 0);
        QCOMPARE(WatchesOn(shown.path()), 0);
    }
};

VELMORA_TEST_MAIN(TestBrowseReadsNothing)
#include "BrowseReadsNothingTest.moc"
