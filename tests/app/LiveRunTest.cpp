// The windows while the engine copies on its own thread: they answer during a read that hangs on
// the medium, a Pause press is taken after that read's block, the position label and the bars
// show their final values at a pause and at the end, and Quit while paused ends the program.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "AppTest.h"
#include "BlockMapWindow.h"
#include "DiskFileSystem.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

namespace {

constexpr int64_t Block = 2048;          // tbBufferSize at position 1
constexpr int64_t BigBlock = 64 * 1024;  // at position 6
constexpr int HoldMs = 2000;

// Presses OK on the message box that ends a run, when one is open; returns whether one was.
bool CloseSummaryBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return false;
    box->button(QMessageBox::Ok)->click();
    return true;
}

// The disk, except that the read of one source offset hangs for HoldMs, as a drive retrying a
// bad sector does, and that every read takes readMs; optionally one bad block that fails every
// read of it whole after failMs, while its smaller pieces read, each after pieceMs; and a read of
// more than 1024 bytes that touches [weakFrom, weakTo) fails, so a block there is read again in
// sub-blocks, which take subReadMs each.
class HangingDisk : public velmora::FileSystem {
public:
    int64_t hangAt = -1;
    int holdMs = HoldMs;
    std::atomic<bool> hanging{false};
    int64_t badBlock = -1;
    int failMs = 0, pieceMs = 0;
    int readMs = 0;
    int64_t weakFrom = -1, weakTo = -1;
    int subReadMs = 0;
    std::atomic<int> subReads{0};

    bool fileExists(const std::string& path) override { return disk_.fileExists(path); }
    bool folderExists(const std::string& path) override { return disk_.folderExists(path); }
    bool sourceExists(const std::string& path) override { return disk_.sourceExists(path); }
    std::string identity(const std::string& path) override { return disk_.identity(path); }
    std::unique_ptr<velmora::File> open(const std::string& path, velmora::OpenMode mode) override {
        return std::make_unique<File>(disk_.open(path, mode), *this);
    }

private:
    class File : public velmora::File {
    public:
        File(std::unique_ptr<velmora::File> inner, HangingDisk& disk)
            : inner_(std::move(inner)), disk_(disk) {}
        int64_t size() override { return inner_->size(); }
        void seek(int64_t pos) override {
            pos_ = pos;
            inner_->seek(pos);
        }
        int64_t read(void* buffer, int64_t count) override {
            if (pos_ == disk_.hangAt) {
                disk_.hanging = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(disk_.holdMs));
                disk_.hanging = false;
            }
            if (disk_.badBlock >= 0 && pos_ >= disk_.badBlock && pos_ < disk_.badBlock + Block) {
                const bool whole = count == Block;
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(whole ? disk_.failMs : disk_.pieceMs));
                if (whole) return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(disk_.readMs));
            if (pos_ < disk_.weakTo && disk_.weakFrom < pos_ + count) {
                if (count > 1024) return -1;
                ++disk_.subReads;
                std::this_thread::sleep_for(std::chrono::milliseconds(disk_.subReadMs));
            }
            return inner_->read(buffer, count);
        }
        int64_t write(const void* buffer, int64_t count) override {
            return inner_->write(buffer, count);
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<velmora::File> inner_;
        HangingDisk& disk_;
        int64_t pos_ = 0;
    };
    velmora::DiskFileSystem disk_;
};

// What the progress window showed at one moment.
struct Shown {
    QString position, reason, speed;
    int fileBar = -1, fileBarMax = -1, allBar = -1, allBarMax = -1;

    static Shown Of(TfmPauseWindow& w) {
        const auto* file = w.findChild<QProgressBar*>(QStringLiteral("pbCurrentFile"));
        const auto* all = w.findChild<QProgressBar*>(QStringLiteral("pbAllFiles"));
        return {w.findChild<QLabel*>(QStringLiteral("lbPos"))->text(),
                w.findChild<QLabel*>(QStringLiteral("lbReason"))->text(),
                w.findChild<QLabel*>(QStringLiteral("lbSpeed"))->text(),
                file->value(),
                file->maximum(),
                all->value(),
                all->maximum()};
    }
};

template <class W>
W* Control(QWidget& window, const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    std::atomic<int> paints{0};
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

const QString PauseComing = QStringLiteral("将在本块结束后暂停");

// True when the window shows that a pause is coming: 暂停(S) disabled, and the reason label saying
// so where the running window shows it.
bool PauseComingShown(TfmPauseWindow& w) {
    const auto* pause = Control<QPushButton>(w, "bnPause");
    const auto* reason = Control<QLabel>(w, "lbReason");
    return pause->isVisible() && !pause->isEnabled() && reason->isVisible() &&
           reason->text() == PauseComing &&
           reason->geometry().bottom() < TfmPauseWindow::RunningClientHeight;
}

// Returns the block map windows that are open.
QList<TfmBlockMap*> OpenBlockMaps() {
    QList<TfmBlockMap*> maps;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* map = qobject_cast<TfmBlockMap*>(w); map && map->isVisible()) maps << map;
    return maps;
}

}  // namespace

class TestLiveRun : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;

    std::string spath(const char* name) const {
        return dir_->filePath(QString::fromLatin1(name)).toStdString();
    }
    // Lists src.bin to dst.bin in 2 KiB blocks, read through `disk`; returns the row.
    int copyOver(HangingDisk& disk) {
        TfmMain& form = *program_.form;
        form.setFileSystem(&disk);
        const int row = form.lvTask->appendRow(QString::fromStdString(spath("src.bin")));
        form.lvTask->setTargetText(row, QString::fromStdString(spath("dst.bin")));
        form.tbBufferSize->setValue(1);
        return row;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        program_.start(dir_->filePath(QStringLiteral("setting.ini")));
    }
    void cleanup() {
        program_.end();
        dir_.reset();
    }

private:
    // Writes src.bin, has the runs read through `disk`, and lists it with the target dst.bin.
    int addSource(const std::string& bytes, HangingDisk& disk) {
        if (!WriteFileBytes(spath("src.bin"), bytes)) return -1;
        TfmMain& form = *program_.form;
        form.setFileSystem(&disk);
        const int row = form.lvTask->appendRow(QString::fromStdString(spath("src.bin")));
        form.lvTask->setTargetText(row, QString::fromStdString(spath("dst.bin")));
        return row;
    }
    // 64 KiB blocks; a block that fails is read again in 64-byte sub-blocks.
    void subBlockOptions() {
        TfmMain& form = *program_.form;
        form.tbBufferSize->setValue(6);
        QTest::mouseClick(form.ckJiggle, Qt::LeftButton);
        form.tbJiggleSize->setValue(6);
    }

private slots:

    void windowsAnswerWhileAReadHangs() {
        TfmMain& form = *program_.form;
        TfmPauseWindow& progress = *program_.progress;
        const std::string bytes = PatternBytes(4 * Block, 9);
        HangingDisk disk;
        disk.hangAt = Block;  // the second block
        const int row = addSource(bytes, disk);
        QVERIFY(row >= 0);
        form.tbBufferSize->setValue(1);

        // Acts from a timer inside the run's own event handling, as the operator would.
        PaintCounter counter;
        progress.installEventFilter(&counter);
        enum { Copying, Hanging, Paused, Continued } stage = Copying;
        qint64 answerMs = -1;
        int paintsDuringHang = -1;
        QString positionDuringHang;
        bool pressTaken = false, stillHangingAfterPress = false;
        Shown atPause, atEnd;
        bool summarySeen = false;
        QElapsedTimer clock;
        QTimer poller;
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                atEnd = Shown::Of(progress);
                summarySeen = box->text().contains(QStringLiteral("任务完成！"));
                box->button(QMessageBox::Ok)->click();
                return;
            }
            if (stage == Copying && disk.hanging) {
                stage = Hanging;
                // While the read hangs: an event posted now is handled at once, and a repaint
                // asked for now happens.
                clock.start();
                counter.paints = 0;
                progress.update();
                QTimer::singleShot(0, [&] { answerMs = clock.elapsed(); });
                QTimer::singleShot(100, [&] {
                    paintsDuringHang = counter.paints;
                    positionDuringHang = Control<QLabel>(progress, "lbPos")->text();
                    QTest::mouseClick(Control<QPushButton>(progress, "bnPause"), Qt::LeftButton);
                    pressTaken = form.copyRun().PauseRequested;
                    stillHangingAfterPress = disk.hanging;
                });
            } else if (stage == Hanging && fmPauseWindow->awaitingAnswer()) {
                stage = Paused;
                atPause = Shown::Of(progress);
                QTest::mouseClick(Control<QRadioButton>(progress, "rbContinue"), Qt::LeftButton);
                QTest::mouseClick(Control<QPushButton>(progress, "bnContinue"), Qt::LeftButton);
                stage = Continued;
            }
        });
        poller.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);  // returns when the run has ended
        poller.stop();
        form.setFileSystem(nullptr);

        QCOMPARE(int(stage), int(Continued));
        QVERIFY2(answerMs >= 0 && answerMs <= 100, qPrintable(QString::number(answerMs)));
        QVERIFY(paintsDuringHang > 0);
        QCOMPARE(positionDuringHang, QString::number(Block + 1));  // the hanging read's position
        QVERIFY(pressTaken);
        QVERIFY(stillHangingAfterPress);

        // Taken after the hanging block, with the window showing exactly where the run stands.
        QCOMPARE(atPause.reason, QStringLiteral("用户暂停"));
        QCOMPARE(atPause.position, QString::number(Block + 1));
        QCOMPARE(atPause.fileBar, int(2 * Block));
        QCOMPARE(atPause.fileBarMax, int(4 * Block));
        QCOMPARE(atPause.allBar, 0);
        // The speed timer fired during the hang; its sample is taken after the hanging block, so
        // the pause's own sample right after it sees no progress.
        QCOMPARE(atPause.speed, QStringLiteral("0.00"));
        QCOMPARE(form.copyRun().CurrentPos, 4 * Block);

        // At the end: the last block's position and full bars, then the window goes.
        QVERIFY(summarySeen);
        QCOMPARE(atEnd.position, QString::number(3 * Block + 1));
        QCOMPARE(atEnd.fileBar, atEnd.fileBarMax);
        QCOMPARE(atEnd.allBar, 1);
        QCOMPARE(atEnd.allBarMax, 1);
        QVERIFY(!progress.isVisible());
        QVERIFY(form.isEnabled());
        QCOMPARE(form.lvTask->statusText(row), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("dst.bin")) == bytes);
    }

    // 暂停(S) pressed while a pause closes is kept: three presses in three closing animations give
    // three more pauses, each after the next block and each a user pause; every press is
    // acknowledged on the spot and until its pause comes.
    void pressesWhilePausesCloseAreKept() {
        TfmMain& form = *program_.form;
        TfmPauseWindow& progress = *program_.progress;
        const std::string bytes = PatternBytes(12 * Block, 4);
        HangingDisk disk;
        disk.readMs = 40;
        const int row = addSource(bytes, disk);
        QVERIFY(row >= 0);
        form.tbBufferSize->setValue(1);
        auto* bnPause = Control<QPushButton>(progress, "bnPause");

        struct PauseSeen {
            QString reason;
            int64_t position;
        };
        std::vector<PauseSeen> pauses;
        std::vector<int> pressHeights;  // client height at each press in a closing animation
        int acknowledged = 0, pending = 0;
        bool firstPress = false, acting = false;
        const auto press = [&] {
            QTest::mouseClick(bnPause, Qt::LeftButton);
            ++pending;
            if (PauseComingShown(progress)) ++acknowledged;
        };
        // Presses once the closing animation has begun to shrink the window.
        QTimer closing;
        closing.setInterval(0);
        connect(&closing, &QTimer::timeout, [&] {
            const int h = progress.height();
            if (h >= TfmPauseWindow::DesignedClientHeight || !bnPause->isVisible()) return;
            closing.stop();
            pressHeights.push_back(h);
            press();
        });
        int ackSeenRunning = 0;
        QTimer poller;
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, [&] {
            if (CloseSummaryBox()) return;
            if (!fmPauseWindow->awaitingAnswer()) {
                // Seen after the animation, while the block is read: the press is still shown.
                if (pending > 0 && !closing.isActive() && PauseComingShown(progress))
                    ++ackSeenRunning, pending = 0;
                acting = false;
                if (!firstPress && progress.isVisible()) {
                    firstPress = true;
                    press();
                    pending = 0;  // the first press is in the window's designed size
                }
                return;
            }
            if (acting) return;
            acting = true;
            pauses.push_back(
                {Control<QLabel>(progress, "lbReason")->text(), form.copyRun().CurrentPos});
            QTest::mouseClick(Control<QRadioButton>(progress, "rbContinue"), Qt::LeftButton);
            QTest::mouseClick(Control<QPushButton>(progress, "bnContinue"), Qt::LeftButton);
            acting = fmPauseWindow->awaitingAnswer();
            if (pauses.size() <= 3) closing.start();
        });
        poller.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);
        poller.stop();
        form.setFileSystem(nullptr);

        QCOMPARE(int(pauses.size()), 4);
        for (size_t i = 0; i < pauses.size(); ++i) {
            QCOMPARE(pauses[i].reason, QStringLiteral("用户暂停"));
            if (i > 0) QCOMPARE(pauses[i].position, pauses[i - 1].position + Block);
        }
        QCOMPARE(int(pressHeights.size()), 3);
        for (int h : pressHeights) {
            QVERIFY2(
                h > TfmPauseWindow::RunningClientHeight && h < TfmPauseWindow::DesignedClientHeight,
                qPrintable(QString::number(h)));
        }
        QCOMPARE(acknowledged, 4);
        QCOMPARE(ackSeenRunning, 3);
        QVERIFY(bnPause->isEnabled());
        QCOMPARE(form.lvTask->statusText(row), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("dst.bin")) == bytes);
    }

    // During a long sub-block pass, a press of 暂停(S) is acknowledged within a second and stays
    // so until the pause is taken after the block; then the window is as before.
    void pressDuringASubBlockPassIsAcknowledged() {
        TfmMain& form = *program_.form;
        TfmPauseWindow& progress = *program_.progress;
        HangingDisk disk;
        disk.weakFrom = BigBlock;  // the whole second block
        disk.weakTo = 2 * BigBlock;
        disk.subReadMs = 2;  // 1024 sub-blocks of 64 bytes: about 2 s
        const int row = addSource(PatternBytes(4 * BigBlock, 6), disk);
        QVERIFY(row >= 0);
        subBlockOptions();

        QElapsedTimer sincePress;
        qint64 ackMs = -1;
        int pollsPending = 0, pollsShown = 0, subReadsAtPause = -1;
        bool pressed = false, acting = false, enabledAfter = false;
        QString reasonAtPause;
        QRect reasonPlaceAtPause;
        QTimer poller;
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The blocks after the pause copy at once: the summary may be the first moment
                // after Continue that this poll sees.
                if (acting && !enabledAfter)
                    enabledAfter = Control<QPushButton>(progress, "bnPause")->isEnabled();
                box->button(QMessageBox::Ok)->click();
                return;
            }
            if (fmPauseWindow->awaitingAnswer()) {
                if (acting) return;
                acting = true;
                subReadsAtPause = disk.subReads;
                reasonAtPause = Control<QLabel>(progress, "lbReason")->text();
                reasonPlaceAtPause = Control<QLabel>(progress, "lbReason")->geometry();
                QTest::mouseClick(Control<QPushButton>(progress, "bnContinue"), Qt::LeftButton);
                return;
            }
            if (acting) {
                enabledAfter = Control<QPushButton>(progress, "bnPause")->isEnabled();
                return;
            }
            if (!pressed && disk.subReads > 20) {
                pressed = true;
                sincePress.start();
                QTest::mouseClick(Control<QPushButton>(progress, "bnPause"), Qt::LeftButton);
            }
            if (pressed && disk.subReads < 1024) {
                ++pollsPending;
                if (PauseComingShown(progress)) {
                    ++pollsShown;
                    if (ackMs < 0) ackMs = sincePress.elapsed();
                }
            }
        });
        poller.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);
        poller.stop();
        form.setFileSystem(nullptr);

        QVERIFY(pressed);
        QVERIFY2(ackMs >= 0 && ackMs <= 1000, qPrintable(QString::number(ackMs)));
        QVERIFY2(pollsPending > 20, qPrintable(QString::number(pollsPending)));
        QCOMPARE(pollsShown, pollsPending);  // shown for the whole rest of the pass
        QCOMPARE(subReadsAtPause, 1024);     // taken after the block, not inside it
        QCOMPARE(reasonAtPause, QStringLiteral("用户暂停"));
        QCOMPARE(reasonPlaceAtPause.top() <= 128 && reasonPlaceAtPause.bottom() >= 128, true);
        QVERIFY(enabledAfter);
        QCOMPARE(form.lvTask->statusText(row), QStringLiteral("完成"));
    }

    // The 区块图 button of the running window opens the block map beside it; the map marks the
    // cell being read and shows the sub-block pass moving through its block, several times a
    // second.
    void blockMapFollowsASubBlockPass() {
        TfmMain& form = *program_.form;
        TfmPauseWindow& progress = *program_.progress;
        HangingDisk disk;
        disk.weakFrom = BigBlock;
        disk.weakTo = 2 * BigBlock;
        disk.subReadMs = 2;
        const int row = addSource(PatternBytes(4 * BigBlock, 7), disk);
        QVERIFY(row >= 0);
        subBlockOptions();

        // Low on the screen, so that the map has room above the progress window.
        form.move(0, 380);
        auto* button = Control<QPushButton>(progress, "bnBlockMap");
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("区块图"));
        TfmBlockMap* map = nullptr;
        PaintCounter paints;
        struct Sample {
            int cell;
            std::pair<int, int> pass;
            QString reading;
            QImage image;
        };
        std::vector<Sample> samples;
        QElapsedTimer sinceFirst;
        int paintsInASecond = -1, mapsAfterSecondClick = -1;
        bool overlaps = true, inTopArea = false;
        QTimer poller;
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, [&] {
            if (CloseSummaryBox()) return;
            if (!map && disk.subReads > 20) {
                inTopArea = button->isVisible() && button->isEnabled() &&
                            button->geometry().bottom() < TfmPauseWindow::RunningClientHeight;
                QTest::mouseClick(button, Qt::LeftButton);
                const QList<TfmBlockMap*> maps = OpenBlockMaps();
                if (maps.size() != 1) return;
                map = maps.first();
                overlaps = map->frameGeometry().intersects(progress.frameGeometry());
                map->pnBlocks->installEventFilter(&paints);
                sinceFirst.start();
            }
            if (!map || disk.subReads >= 1000 || samples.size() >= 2) return;
            const qint64 at = sinceFirst.elapsed();
            if ((samples.empty() && at >= 300) || (samples.size() == 1 && at >= 1300)) {
                if (samples.empty()) paints.paints = 0;
                samples.push_back({map->pnBlocks->currentCell(), map->pnBlocks->passCells(),
                                   map->lbReading->text(), map->pnBlocks->grab().toImage()});
                if (samples.size() == 2) {
                    paintsInASecond = paints.paints;
                    QTest::mouseClick(button, Qt::LeftButton);  // again: the same window
                    mapsAfterSecondClick = int(OpenBlockMaps().size());
                }
            }
        });
        poller.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);
        poller.stop();
        form.setFileSystem(nullptr);

        QVERIFY(inTopArea);
        QVERIFY(map);
        QVERIFY(!overlaps);
        QVERIFY(map->Timer->interval() <= 250);
        QCOMPARE(int(samples.size()), 2);
        // 4 blocks in 2048 cells of 128 bytes: the second block is cells 512 to 1023.
        QCOMPARE(map->pnBlocks->cellBytes(), int64_t{128});
        for (const Sample& s : samples) {
            QVERIFY2(s.cell > 512 && s.cell < 1024, qPrintable(QString::number(s.cell)));
            QCOMPARE(s.pass.first, 512);
            QCOMPARE(s.pass.second, s.cell);
            QVERIFY(s.reading.contains(QStringLiteral("微调定位：本块已过")));
        }
        QVERIFY(samples[1].cell > samples[0].cell);
        QVERIFY(samples[1].reading != samples[0].reading);
        QVERIFY(samples[1].image != samples[0].image);
        QVERIFY2(paintsInASecond >= 4, qPrintable(QString::number(paintsInASecond)));
        QCOMPARE(mapsAfterSecondClick, 1);
        // Once the row is over, no cell is marked.
        QTRY_COMPARE_WITH_TIMEOUT(map->pnBlocks->currentCell(), -1, 2000);
        QCOMPARE(form.lvTask->statusText(row), QStringLiteral("完成"));
        map->close();
    }

    // Saved while the engine copies (the first run shows the decision area): the progress file
    // holds the file as it stood after its last whole block, here the one before the hanging read.
    void saveWhileCopyingStoresTheLastBlockDone() {
        TfmMain& form = *program_.form;
        TfmPauseWindow& progress = *program_.progress;
        QVERIFY(WriteFileBytes(spath("src.bin"), PatternBytes(4 * Block, 5)));
        HangingDisk disk;
        disk.hangAt = 2 * Block;
        const int row = copyOver(disk);
        form.edEndPos->setText(QStringLiteral("7000"));

        bool saving = false;
        QStringList boxes;
        QTimer poller;
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (modal && modal->objectName() == QStringLiteral("SaveDialog")) {
                AcceptFileDialog(modal, QString::fromStdString(spath("job.scd")));
            } else if (!saving && disk.hanging) {
                saving = true;
                QTimer::singleShot(0, [&] {
                    QTest::mouseClick(Control<QPushButton>(progress, "bnSaveTask"), Qt::LeftButton);
                });
            }
        });
        poller.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);
        poller.stop();
        form.setFileSystem(nullptr);

        QVERIFY(saving);
        QCOMPARE(boxes.value(0), QStringLiteral("已保存当前文件进度！"));
        QCOMPARE(ReadFileBytes(spath("job.scd")),
                 "Source=" + spath("src.bin") + "\r\nTarget=" + spath("dst.bin") +
                     "\r\nRangeFrom=" + std::to_string(2 * Block + 1) + "\r\nRangeTo=7000\r\n");
        QCOMPARE(form.lvTask->statusText(row), QStringLiteral("完成"));
    }

    // A run starts with no speed shown, not the last run's; the attempt count of a failing block
    // goes when the block is re-read in sub-blocks, each of which gets one read.
    void labelsBelongToTheirMoment() {
        TfmMain& form = *program_.form;
        TfmPauseWindow& progress = *program_.progress;
        const std::string bytes = PatternBytes(3 * Block, 6);
        QVERIFY(WriteFileBytes(spath("src.bin"), bytes));
        HangingDisk disk;
        disk.hangAt = 0;
        disk.holdMs = 600;
        disk.badBlock = Block;
        disk.failMs = 200;
        disk.pieceMs = 20;
        const int row = copyOver(disk);
        QTest::mouseClick(form.ckRetry, Qt::LeftButton);
        form.edRetryTimes->setText(QStringLiteral("3"));
        QTest::mouseClick(form.ckJiggle, Qt::LeftButton);
        form.tbJiggleSize->setValue(6);   // 64-byte sub-blocks: 32 reads of 20 ms
        progress.setSpeedText("987.65");  // as the last run left it

        auto* speed = Control<QLabel>(progress, "lbSpeed");
        auto* retry = Control<QWidget>(progress, "pnRetry");
        auto* attempt = Control<QLabel>(progress, "lbTryTimes");
        auto* position = Control<QLabel>(progress, "lbPos");
        QStringList speedsWhileHanging, attemptsShown;
        int subBlockMoments = 0, retryShownInPass = 0;
        QTimer poller;
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, [&] {
            if (CloseSummaryBox()) return;
            if (!progress.isVisible()) return;
            if (disk.hanging) speedsWhileHanging << speed->text();
            if (retry->isVisible()) attemptsShown << attempt->text();
            const qint64 at = position->text().toLongLong();
            if (at > Block + 1 && at <= 2 * Block) {
                ++subBlockMoments;
                retryShownInPass += retry->isVisible();
            }
        });
        poller.start();
        QTest::mouseClick(form.bnStart, Qt::LeftButton);
        poller.stop();
        form.setFileSystem(nullptr);

        QVERIFY(!speedsWhileHanging.isEmpty());
        for (const QString& shown : speedsWhileHanging) QCOMPARE(shown, QString());
        QVERIFY2(attemptsShown.contains(QStringLiteral("2")), qPrintable(attemptsShown.join(',')));
        QVERIFY(subBlockMoments > 5);
        QCOMPARE(retryShownInPass, 0);
        QCOMPARE(form.lvTask->statusText(row), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("dst.bin")) == bytes);
    }

    void quitWhilePausedEndsTheProgram() {
        const std::string bytes = PatternBytes(4 * Block, 3);
        QVERIFY(WriteFileBytes(spath("src.bin"), bytes));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--quit-child"), dir_->path()});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The target keeps what was written before the pause.
        QVERIFY(ReadFileBytes(spath("dst.bin")) == bytes.substr(0, Block));
    }
};

// In a child process: the real windows pause after the first block and Quit is clicked.
static int QuitChild(const QString& folder) {
    Program program;
    program.start(folder + QStringLiteral("/setting.ini"));
    TfmMain& form = *program.form;
    const int row = form.lvTask->appendRow(folder + QStringLiteral("/src.bin"));
    form.lvTask->setTargetText(row, folder + QStringLiteral("/dst.bin"));
    form.tbBufferSize->setValue(1);
    form.ckPartPause->setChecked(true);
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (fmPauseWindow->awaitingAnswer())
            QTest::mouseClick(Control<QPushButton>(*program.progress, "bnQuit"), Qt::LeftButton);
    });
    poller.start();
    QTest::mouseClick(form.bnStart, Qt::LeftButton);
    return 3;  // not reached when Quit works
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    velmora::VelmoraApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    if (argc == 3 && QByteArray(argv[1]) == "--quit-child")
        return QuitChild(QString::fromLocal8Bit(argv[2]));
    TestLiveRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "LiveRunTest.moc"
