// Resuming through the real windows: a run over real files is paused, its progress saved from the
// progress window's own dialog and the run stopped; then the windows are thrown away, fresh ones
// read the progress file through the main window's dialog, and a new run must complete the target
// byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "AppTest.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

// ---- A medium that fails its first read of one byte range ----
//
// The main window copies through the real disk and takes no file system from outside, so the read
// fault is injected one level lower: this executable's own pread() stands in for the C library's
// (the platform layer is linked in statically and binds to it). Reads of every other file, and of
// the armed file once its failures are used up, go straight to the kernel.
namespace {

struct ReadFault {
    std::atomic<bool> armed{false};
    dev_t device = 0;
    ino_t inode = 0;
    int64_t badBegin = 0, badEnd = 0;  // [begin, end) in bytes
    int failuresLeft = 0;
    std::vector<int64_t> reads;  // offsets at which the armed file was read
} g_fault;

bool IsFaultyFile(int fd) {
    if (!g_fault.armed.load()) return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == g_fault.device && st.st_ino == g_fault.inode;
}

ssize_t FaultyPread(int fd, void* buffer, size_t count, int64_t offset) {
    if (IsFaultyFile(fd)) {
        g_fault.reads.push_back(offset);
        const int64_t end = offset + static_cast<int64_t>(count);
        if (g_fault.failuresLeft > 0 && offset < g_fault.badEnd && g_fault.badBegin < end) {
            --g_fault.failuresLeft;
            errno = EIO;
            return -1;
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, count, offset));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return FaultyPread(fd, buffer, count, offset);
}
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    return FaultyPread(fd, buffer, count, offset);
}

namespace {

constexpr int Block4K = 2;   // tbBufferSize position of 4 KiB blocks
constexpr int Block1M = 10;  // tbBufferSize position of 1 MiB blocks
constexpr int64_t MiB = 1024 * 1024;

// The operator at the first pause of a run: reads what the progress window shows, saves the
// progress through its button and dialog, confirms the box, then stops everything. Every modal that
// comes up is answered from a polling timer, so that a box nobody expected cannot hang the run.
class Operator : public QObject {
public:
    struct Pause {
        QString reason;
        int64_t position = 0;  // CurrentPos while paused
    };
    std::vector<Pause> pauses;
    QString proposedName;    // the save dialog's file-name line as it opened
    QString proposedFolder;  // the folder it opened in
    QStringList saveFilters;
    QStringList boxes;         // texts of the message boxes, in order
    QStringList otherDialogs;  // dialogs that were not expected (cancelled)

    Operator(TfmPauseWindow& window, velmora::CopyRun& run, QString progressPath)
        : window_(window), run_(run), progressPath_(std::move(progressPath)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

private:
    template <class W>
    W* control(const char* name) {
        return window_.findChild<W*>(QString::fromLatin1(name));
    }

    void poll() {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            answer(modal);
            return;
        }
        if (!window_.awaitingAnswer()) {
            acting_ = false;
            return;
        }
        if (acting_) return;
        acting_ = true;
        pauses.push_back({control<QLabel>("lbReason")->text(), run_.CurrentPos});
        // Acted on from a fresh event, not inside this timer's slot: this timer must keep firing
        // inside the save dialog's own loop to answer it.
        QTimer::singleShot(0, this, [this] {
            QTest::mouseClick(control<QPushButton>("bnSaveTask"), Qt::LeftButton);
            QTest::mouseClick(control<QRadioButton>("rbStopAll"), Qt::LeftButton);
            QTest::mouseClick(control<QPushButton>("bnContinue"), Qt::LeftButton);
        });
    }

    void answer(QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog && dialog->objectName() == QStringLiteral("SaveDialog")) {
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposedName = edit ? edit->text() : QString();
            proposedFolder = dialog->directory().absolutePath();
            saveFilters = dialog->nameFilters();
            AcceptFileDialog(dialog, progressPath_);
            return;
        }
        otherDialogs << modal->objectName();
        static_cast<QDialog*>(modal)->reject();
    }

    TfmPauseWindow& window_;
    velmora::CopyRun& run_;
    QString progressPath_;
    QTimer timer_;
    bool acting_ = false;
};

}  // namespace

class TestResume : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    std::unique_ptr<TfmMain>& form_ = program_.form;
    std::unique_ptr<TfmPauseWindow>& progress_ = program_.progress;

    QString path(const QString& name) const { return dir_->filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    TaskListView* list() const { return form_->lvTask; }

    // Starts the program: a main window with its settings in the temporary folder, and the
    // progress window over its run state, wired as the start-up wires them.
    void startProgram() { program_.start(path(QStringLiteral("setting.ini"))); }
    // Ends it: everything the program held, run state included, goes.
    void endProgram() { program_.end(); }

    // One row, segment pauses or not, Start pressed; the first pause saves and stops.
    struct FirstRun {
        std::vector<Operator::Pause> pauses;
        QString proposedName, proposedFolder;
        QStringList saveFilters, boxes, otherDialogs;
        QString status;
    };
    FirstRun runSavingAtFirstPause(const QString& progressPath) {
        Operator op(*progress_, form_->copyRun(), progressPath);
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        FirstRun out{op.pauses, op.proposedName, op.proposedFolder,    op.saveFilters,
                     op.boxes,  op.otherDialogs, list()->statusText(0)};
        return out;
    }

    // Presses "读取进度" and picks the progress file in the open dialog; returns the dialog's
    // filters, or nothing when no dialog came up.
    QStringList readProgress(const QString& progressPath) {
        QStringList filters;
        AnswerNextModal([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) filters = dialog->nameFilters();
            AcceptFileDialog(modal, progressPath);
        });
        QTest::mouseClick(form_->bnReadSetting, Qt::LeftButton);
        return filters;
    }

    // Presses Start and answers the summary box.
    BoxSeen runToTheEnd() {
        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        return summary;
    }

    // The main window as LoadProgress must leave it: one new row, the boxes filled, range and
    // append ticked.
    void checkLoaded(const QString& source, const QString& target, const QString& from,
                     const QString& to) {
        QCOMPARE(list()->topLevelItemCount(), 1);
        QCOMPARE(list()->captionText(0), source);
        QCOMPARE(list()->statusText(0), QString());
        QCOMPARE(list()->targetText(0), target);
        QCOMPARE(form_->edStartPos->text(), from);
        QCOMPARE(form_->edEndPos->text(), to);
        QVERIFY(form_->ckRange->isChecked());
        QVERIFY(form_->ckAppendent->isChecked());
    }

    // Every control of the main window's content as text, with the task list's rows.
    QStringList Controls() const {
        QStringList state;
        for (QObject* o : form_->content->findChildren<QObject*>()) {
            const QString name = o->objectName() + QLatin1Char('=');
            if (auto* edit = qobject_cast<QLineEdit*>(o)) state << name + edit->text();
            if (auto* box = qobject_cast<QAbstractButton*>(o); box && box->isCheckable())
                state << name + QString::number(box->isChecked());
            if (auto* slider = qobject_cast<QSlider*>(o))
                state << name + QString::number(slider->value());
        }
        for (int row = 0; row < list()->topLevelItemCount(); ++row)
            state << list()->captionText(row) + QLatin1Char('|') + list()->statusText(row) +
                         QLatin1Char('|') + list()->targetText(row);
        return state;
    }

    static QByteArray Record(const QString& source, const QString& target, const QString& from,
                             const QString& to) {
        return (QStringLiteral("Source=") + source + QStringLiteral("\r\nTarget=") + target +
                QStringLiteral("\r\nRangeFrom=") + from + QStringLiteral("\r\nRangeTo=") + to +
                QStringLiteral("\r\n"))
            .toUtf8();
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        g_fault.armed = false;
        g_fault.reads.clear();
        startProgram();
    }
    void cleanup() {
        g_fault.armed = false;
        endProgram();
        dir_.reset();
    }

    void segmentPauseResumedInAFreshProgram_data() {
        QTest::addColumn<QString>("endPos");
        QTest::addColumn<int>("expectedSize");
        const int size = 7 * 4096 + 300;
        QTest::newRow("to the end of the source") << QString() << size;
        QTest::newRow("to a set end inside the last block") << QStringLiteral("26000") << 26000;
    }
    void segmentPauseResumedInAFreshProgram() {
        QFETCH(QString, endPos);
        QFETCH(int, expectedSize);
        // Letter case, a blank and Chinese in the name: the path must come back as it was.
        const QString source = path(QStringLiteral("源 Disk.BIN"));
        const QString target = path(QStringLiteral("out/源 Disk.BIN"));
        const QString progressFile = path(QStringLiteral("resume.scd"));
        const std::string bytes = PatternBytes(7 * 4096 + 300);
        QVERIFY(WriteFileBytes(source.toStdString(), bytes));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));

        const int row = list()->appendRow(source);
        list()->setTargetText(row, path(QStringLiteral("out")) + QLatin1Char('/'));
        form_->tbBufferSize->setValue(Block4K);
        form_->ckPartPause->setChecked(true);
        form_->edPauseSize->setText(QStringLiteral("3"));
        if (!endPos.isEmpty()) {
            form_->ckRange->setChecked(true);
            form_->edEndPos->setText(endPos);
        }

        const FirstRun first = runSavingAtFirstPause(progressFile);
        QCOMPARE(first.otherDialogs, QStringList());
        QCOMPARE(static_cast<int>(first.pauses.size()), 1);
        QCOMPARE(first.pauses[0].reason, QStringLiteral("分段暂停"));
        QCOMPARE(first.pauses[0].position, int64_t{3 * 4096});
        // The save dialog proposed the source's name in the executable's folder.
        QCOMPARE(first.proposedName, QStringLiteral("源 Disk.BIN.scd"));
        QCOMPARE(first.proposedFolder, QDir(QCoreApplication::applicationDirPath()).absolutePath());
        QVERIFY2(first.saveFilters.join(';').contains(QStringLiteral("*.scd")),
                 qPrintable(first.saveFilters.join(';')));
        // The confirmation, and no summary: a stopped run ends without one.
        QCOMPARE(first.boxes, QStringList{QStringLiteral("已保存当前文件进度！")});
        QCOMPARE(first.status, QStringLiteral("用户停止"));
        QVERIFY(WaitFor([&] { return form_->isEnabled(); }));
        QVERIFY(!progress_->isVisible());
        QVERIFY(ReadFileBytes(target.toStdString()) == bytes.substr(0, 3 * 4096));
        QFile saved(progressFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), Record(source, target, QStringLiteral("12289"), endPos));
        saved.close();

        endProgram();
        startProgram();
        QCOMPARE(list()->topLevelItemCount(), 0);
        QVERIFY(!form_->ckAppendent->isChecked());

        const QStringList filters = readProgress(progressFile);
        QVERIFY2(filters.join(';').contains(QStringLiteral("Velmora 进度文件(*.scd)")),
                 qPrintable(filters.join(';')));
        checkLoaded(source, target, QStringLiteral("12289"), endPos);
        form_->tbBufferSize->setValue(Block4K);
        form_->ckPartPause->setChecked(false);

        const BoxSeen summary = runToTheEnd();
        QVERIFY(summary.seen);
        QVERIFY2(summary.text.contains(QStringLiteral("任务完成！")), qPrintable(summary.text));
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(target.toStdString()) ==
                bytes.substr(0, static_cast<size_t>(expectedSize)));
    }

    void badAreaPauseResumesAtTheBadBlock() {
        const QString source = path(QStringLiteral("disc.iso"));
        const QString target = path(QStringLiteral("rescued.iso"));
        const QString progressFile = path(QStringLiteral("disc.iso.scd"));
        const std::string bytes = PatternBytes(5 * 4096 + 300, 7);
        QVERIFY(WriteFileBytes(source.toStdString(), bytes));
        struct stat st {};
        QCOMPARE(::stat(source.toLocal8Bit().constData(), &st), 0);
        g_fault.device = st.st_dev;
        g_fault.inode = st.st_ino;
        g_fault.badBegin = 2 * 4096 + 10;  // a few bytes inside the third block
        g_fault.badEnd = 2 * 4096 + 20;
        // The read through the cache fails, and so does the direct read of the block that follows
        // at once; the medium gives the block up when it is read again after the pause.
        g_fault.failuresLeft = 2;
        g_fault.armed = true;

        const int row = list()->appendRow(source);
        list()->setTargetText(row, target);
        form_->tbBufferSize->setValue(Block4K);
        form_->ckPauseOnBad->setChecked(true);
        form_->ckPartPause->setChecked(false);

        const FirstRun first = runSavingAtFirstPause(progressFile);
        QCOMPARE(first.otherDialogs, QStringList());
        QCOMPARE(static_cast<int>(first.pauses.size()), 1);
        QCOMPARE(first.pauses[0].reason, QStringLiteral("遇到坏区暂停"));
        QCOMPARE(first.pauses[0].position, int64_t{2 * 4096});
        QCOMPARE(first.boxes, QStringList{QStringLiteral("已保存当前文件进度！")});
        QCOMPARE(first.status, QStringLiteral("用户停止"));
        QCOMPARE(g_fault.failuresLeft, 0);
        QVERIFY(ReadFileBytes(target.toStdString()) == bytes.substr(0, 2 * 4096));
        QFile saved(progressFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The first byte of the unreadable block, counted from 1.
        QCOMPARE(saved.readAll(), Record(source, target, QStringLiteral("8193"), QString()));
        saved.close();

        endProgram();
        g_fault.reads.clear();
        startProgram();
        QVERIFY(!readProgress(progressFile).isEmpty());
        checkLoaded(source, target, QStringLiteral("8193"), QString());
        form_->tbBufferSize->setValue(Block4K);

        const BoxSeen summary = runToTheEnd();
        QVERIFY(summary.seen);
        QVERIFY2(summary.text.contains(QStringLiteral("任务完成！")), qPrintable(summary.text));
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        // The block that failed is the first one read again.
        QVERIFY(!g_fault.reads.empty());
        QCOMPARE(g_fault.reads.front(), int64_t{2 * 4096});
        QVERIFY(ReadFileBytes(target.toStdString()) == bytes);
    }

    void positionsBeyond4GiBSurviveTheRoundTrip() {
        constexpr int64_t GiB4 = int64_t{1} << 32;
        constexpr int64_t sourceSize = GiB4 + 3 * MiB + 123;
        constexpr int64_t rangeBegin = GiB4 - MiB;        // 0-based first byte copied
        constexpr int64_t rangeEnd = GiB4 + 2 * MiB + 5;  // 1-based inclusive last byte
        const QString source = path(QStringLiteral("big.img"));
        const QString target = path(QStringLiteral("big.part"));
        const QString progressFile = path(QStringLiteral("big.img.scd"));
        // A sparse source: only the part that is copied holds data.
        const std::string data = PatternBytes(static_cast<size_t>(sourceSize - rangeBegin), 3);
        {
            const int fd =
                ::open(source.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, sourceSize), 0);
            QCOMPARE(::syscall(SYS_pwrite64, fd, data.data(), data.size(), rangeBegin),
                     static_cast<long>(data.size()));
            ::close(fd);
        }

        const int row = list()->appendRow(source);
        list()->setTargetText(row, target);
        form_->tbBufferSize->setValue(Block1M);
        form_->ckRange->setChecked(true);
        form_->edStartPos->setText(QString::number(rangeBegin + 1));
        form_->edEndPos->setText(QString::number(rangeEnd));
        form_->ckPartPause->setChecked(true);
        form_->edPauseSize->setText(QStringLiteral("1"));

        const FirstRun first = runSavingAtFirstPause(progressFile);
        QCOMPARE(first.otherDialogs, QStringList());
        QCOMPARE(static_cast<int>(first.pauses.size()), 1);
        QCOMPARE(first.pauses[0].position, GiB4);
        QCOMPARE(first.boxes, QStringList{QStringLiteral("已保存当前文件进度！")});
        QCOMPARE(QFileInfo(target).size(), MiB);
        QFile saved(progressFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), Record(source, target, QStringLiteral("4294967297"),
                                         QStringLiteral("4297064453")));
        saved.close();

        endProgram();
        startProgram();
        QVERIFY(!readProgress(progressFile).isEmpty());
        checkLoaded(source, target, QStringLiteral("4294967297"), QStringLiteral("4297064453"));
        form_->tbBufferSize->setValue(Block1M);

        const BoxSeen summary = runToTheEnd();
        QVERIFY(summary.seen);
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        QCOMPARE(QFileInfo(target).size(), rangeEnd - rangeBegin);
        QVERIFY(ReadFileBytes(target.toStdString()) ==
                data.substr(0, static_cast<size_t>(rangeEnd - rangeBegin)));
    }

    // A path holding a key word of the format would come back as another file: the progress
    // window says so and writes nothing, not even a dialog is shown.
    void aPathThatWouldNotReadBackIsNotSaved() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("source=x")));
        const QString source = path(QStringLiteral("source=x/a.bin"));
        const QString progressFile = path(QStringLiteral("resume.scd"));
        QVERIFY(WriteFileBytes(source.toStdString(), PatternBytes(5 * 4096)));
        const int row = list()->appendRow(source);
        list()->setTargetText(row, path(QStringLiteral("copy.bin")));
        form_->tbBufferSize->setValue(Block4K);
        form_->ckPartPause->setChecked(true);

        const FirstRun first = runSavingAtFirstPause(progressFile);
        QCOMPARE(static_cast<int>(first.pauses.size()), 1);
        QCOMPARE(first.otherDialogs, QStringList());
        QCOMPARE(first.proposedName, QString());  // no save dialog came up
        QCOMPARE(first.boxes.size(), 1);
        QVERIFY2(first.boxes[0].contains(QStringLiteral("未保存进度")), qPrintable(first.boxes[0]));
        QVERIFY(!QFileInfo::exists(progressFile));
        QCOMPARE(first.status, QStringLiteral("用户停止"));
    }

    // Loaded while its first row is still listed, the progress file gives a second row with the
    // same source and target: the earlier row resumes the copy, the repeated one is not opened.
    void aResumedRowBesideItsFirstRowAppendsOnce() {
        const QString source = path(QStringLiteral("disk.img"));
        const QString target = path(QStringLiteral("out/disk.img"));
        const QString progressFile = path(QStringLiteral("jobs/disk.img.scd"));
        const std::string bytes = PatternBytes(7 * 4096 + 300, 4);
        QVERIFY(WriteFileBytes(source.toStdString(), bytes));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("jobs")));
        const int row = list()->appendRow(source);
        list()->setTargetText(row, path(QStringLiteral("out")) + QLatin1Char('/'));
        form_->tbBufferSize->setValue(Block4K);
        QTest::mouseClick(form_->ckPartPause, Qt::LeftButton);
        form_->edPauseSize->setText(QStringLiteral("3"));

        const FirstRun first = runSavingAtFirstPause(progressFile);
        QCOMPARE(first.boxes, QStringList{QStringLiteral("已保存当前文件进度！")});
        QCOMPARE(first.status, QStringLiteral("用户停止"));

        // The open dialog starts where the progress file was just saved.
        QString startFolder;
        AnswerNextModal([&](QWidget* modal) {
            startFolder = static_cast<QFileDialog*>(modal)->directory().absolutePath();
            AcceptFileDialog(modal, progressFile);
        });
        QTest::mouseClick(form_->bnReadSetting, Qt::LeftButton);
        QCOMPARE(startFolder, path(QStringLiteral("jobs")));
        QCOMPARE(list()->topLevelItemCount(), 2);
        QCOMPARE(list()->targetText(1), target);
        QTest::mouseClick(form_->ckPartPause, Qt::LeftButton);

        const BoxSeen summary = runToTheEnd();
        QVERIFY(summary.seen);
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        QCOMPARE(list()->statusText(1), QStringLiteral("目标错误-与其他任务冲突"));
        QVERIFY(ReadFileBytes(target.toStdString()) == bytes);
    }

    // Some other file chosen in "读取进度" (an image, a text without Source=) is refused with a
    // message and changes no control; a progress file's folder stays where the dialog starts.
    void aFileThatIsNoProgressFileChangesNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray image = QByteArray::fromStdString(PatternBytes(1 << 20, 9));
        image[0] = '\0';
        QTest::newRow("a disc image") << image;
        QTest::newRow("no Source= line") << QByteArray("RangeFrom=5\r\nRangeTo=9\r\n");
        QTest::newRow("empty") << QByteArray();
    }
    void aFileThatIsNoProgressFileChangesNothing() {
        QFETCH(QByteArray, bytes);
        const QString chosen = path(QStringLiteral("image.bin"));
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // A progress file loaded from its own folder, then a source added from elsewhere.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("jobs")));
        const QString job = path(QStringLiteral("jobs/a.scd"));
        QVERIFY(WriteFileBytes(job.toStdString(),
                               Record(path(QStringLiteral("a.bin")), path(QStringLiteral("a.out")),
                                      QStringLiteral("3"), QString())
                                   .toStdString()));
        readProgress(job);
        QCOMPARE(list()->topLevelItemCount(), 1);
        QTest::mouseClick(form_->ckRange, Qt::LeftButton);
        QTest::mouseClick(form_->ckAppendent, Qt::LeftButton);
        AnswerNextModal([&](QWidget* modal) { AcceptFileDialog(modal, chosen); });
        QTest::mouseClick(form_->bnAddSource, Qt::LeftButton);
        QCOMPARE(list()->topLevelItemCount(), 2);

        const QStringList before = Controls();
        QString startFolder, proposedName;
        BoxSeen box;
        AnswerNextModal([&](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            startFolder = dialog->directory().absolutePath();
            proposedName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            AcceptFileDialog(modal, chosen);
            AnswerNextModal([&](QWidget* next) { ReadAndCloseBox(next, &box); });
        });
        QTest::mouseClick(form_->bnReadSetting, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return box.seen; }));
        QCOMPARE(startFolder, path(QStringLiteral("jobs")));
        QCOMPARE(proposedName, QString());
        QCOMPARE(box.text, QStringLiteral("所选文件不是有效的进度文件！"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(Controls(), before);
        QVERIFY(!form_->ckRange->isChecked());
        // Refused, it moves the dialog nowhere.
        AnswerNextModal([&](QWidget* modal) {
            startFolder = static_cast<QFileDialog*>(modal)->directory().absolutePath();
            Reject(modal);
        });
        QTest::mouseClick(form_->bnReadSetting, Qt::LeftButton);
        QCOMPARE(startFolder, path(QStringLiteral("jobs")));
        QCOMPARE(Controls(), before);
    }

    // A RangeFrom that is no position would append the wrong bytes: loading says why and adds
    // no row, and the boxes keep what they held.
    void aResumeStartThatIsNoPositionAddsNoRow() {
        const QString progressFile = path(QStringLiteral("bad.scd"));
        QFile file(progressFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Record(path(QStringLiteral("a.bin")), path(QStringLiteral("t.bin")),
                          QStringLiteral("abc"), QString()));
        file.close();
        form_->edStartPos->setText(QStringLiteral("5"));

        BoxSeen error;
        AnswerNextModal([&](QWidget* modal) {
            AcceptFileDialog(modal, progressFile);
            AnswerNextModal([&](QWidget* box) { ReadAndCloseBox(box, &error); });
        });
        QTest::mouseClick(form_->bnReadSetting, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return error.seen; }));
        QCOMPARE(error.icon, QMessageBox::Critical);
        QVERIFY2(error.text.contains(QStringLiteral("is not a whole number of at least 1")),
                 qPrintable(error.text));
        QCOMPARE(list()->topLevelItemCount(), 0);
        QCOMPARE(form_->edStartPos->text(), QStringLiteral("5"));
        QVERIFY(!form_->ckAppendent->isChecked());
    }
};

VELMORA_TEST_MAIN(TestResume)
#include "ResumeTest.moc"
