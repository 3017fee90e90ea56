// Runs from the Start button over real files, with the real progress window.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <clocale>
#include <memory>

#include "AppTest.h"
#include "Fakes.h"
#include "MainWindow.h"
#include "ModalWatcher.h"
#include "PauseWindow.h"
#include "ProgramRig.h"
#include "TaskListView.h"
#include "TempDir.h"

using namespace apptest;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::WriteFileBytes;

class TestRun : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    Program program_;
    std::unique_ptr<TfmMain>& form_ = program_.form;
    std::unique_ptr<TfmPauseWindow>& progress_ = program_.progress;

    QString path(const QString& name) const { return dir_->filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    TaskListView* list() const { return form_->lvTask; }
    int addRow(const QString& source, const QString& target) {
        const int row = list()->appendRow(source);
        list()->setTargetText(row, target);
        return row;
    }

    // Presses Start as the operator does and answers the summary box; records what the box said
    // and whether the main window was disabled while the run was still on.
    struct Outcome {
        BoxSeen summary;
        bool disabledDuringRun = false;
        bool progressShownDuringRun = false;
    };
    Outcome pressStart() {
        Outcome out;
        AnswerNextModal([&](QWidget* modal) {
            out.disabledDuringRun = !form_->isEnabled();
            out.progressShownDuringRun = progress_->isVisible();
            ReadAndCloseBox(modal, &out.summary);
        });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        return out;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        program_.start(path(QStringLiteral("setting.ini")));
    }
    void cleanup() {
        program_.end();
        dir_.reset();
    }

    void runWritesStatusesAndShowsTheSummary() {
        const std::string data = PatternBytes(700 * 1024 + 13);  // blocks of 256 KiB and a tail
        QVERIFY(WriteFileBytes(spath("src.bin"), data));
        QVERIFY(WriteFileBytes(spath("中文.dat"), "abc"));
        QVERIFY(QDir(dir_->path()).mkdir("out"));
        addRow(path("src.bin"), path("out") + "/");
        addRow(path("missing.bin"), path("out") + "/");
        addRow(path("中文.dat"), path("nofolder/x.dat"));
        addRow(path("中文.dat"), path("out/副本.dat"));
        list()->selectAll();

        const Outcome run = pressStart();
        QVERIFY(run.summary.seen);
        QCOMPARE(run.summary.title, QStringLiteral("Velmora"));
        QVERIFY2(run.summary.text.startsWith(
                     QStringLiteral("         任务完成！         \r\n    平均速度：")),
                 qPrintable(run.summary.text));
        QVERIFY2(run.summary.text.endsWith(QStringLiteral(
                     "KB/s\r\n    其中 2 个任务未完成，原因见任务列表的“状态”一栏。")),
                 qPrintable(run.summary.text));
        QVERIFY(run.disabledDuringRun);
        QVERIFY(run.progressShownDuringRun);
        QVERIFY(WaitFor([&] { return form_->isEnabled(); }));
        QVERIFY(!progress_->isVisible());

        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        QCOMPARE(list()->statusText(1), QStringLiteral("无源文件"));
        QCOMPARE(list()->statusText(2), QStringLiteral("目标错误-文件夹不存在"));
        QCOMPARE(list()->statusText(3), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("out/src.bin")) == data);
        QVERIFY(ReadFileBytes(spath("out/副本.dat")) == "abc");
        QVERIFY(list()->selectedRows().isEmpty());  // each processed row loses its selection
    }

    void appendModeWantsAnExistingTarget() {
        QVERIFY(WriteFileBytes(spath("a.bin"), "0123456789"));
        QVERIFY(WriteFileBytes(spath("partial.bin"), "01234"));
        addRow(path("a.bin"), path("nothing.bin"));
        addRow(path("a.bin"), path("partial.bin"));
        addRow(path("a.bin"), QString());
        form_->ckAppendent->setChecked(true);
        form_->ckRange->setChecked(true);
        form_->edStartPos->setText("6");
        const Outcome run = pressStart();
        QVERIFY(run.summary.seen);
        QCOMPARE(list()->statusText(0), QStringLiteral("目标错误-文件不存在"));
        QCOMPARE(list()->statusText(1), QStringLiteral("完成"));
        QCOMPARE(list()->statusText(2), QStringLiteral("目标错误-文件不存在"));
        QVERIFY(ReadFileBytes(spath("partial.bin")) == "0123456789");
    }

    void optionsAreReadFromTheControlsAtRunTime() {
        QVERIFY(WriteFileBytes(spath("a.bin"), "0123456789"));
        addRow(path("a.bin"), path("b.bin"));
        form_->ckRange->setChecked(true);
        form_->edStartPos->setText("3");
        form_->edEndPos->setText("5");
        form_->tbBufferSize->setValue(1);
        QVERIFY(pressStart().summary.seen);
        QVERIFY(ReadFileBytes(spath("b.bin")) == "234");
    }

    void fromTheNinthRowTheListScrolls() {
        for (int i = 0; i < 30; ++i) addRow(path(QStringLiteral("none%1").arg(i)), QString());
        QCOMPARE(list()->verticalScrollBar()->value(), 0);
        QVERIFY(pressStart().summary.seen);
        for (int i = 0; i < 30; ++i) QCOMPARE(list()->statusText(i), QStringLiteral("无源文件"));
        // Rows 9 to 30 each scrolled one row on, as far as the list can scroll.
        const QScrollBar* bar = list()->verticalScrollBar();
        QCOMPARE(bar->value(), qMin(22, bar->maximum()));
        QVERIFY(bar->value() > 0);
    }

    void emptyListStartsNothing() {
        bool boxShown = false;
        QTimer* timer = AnswerNextModal([&](QWidget* modal) {
            boxShown = true;
            static_cast<QDialog*>(modal)->accept();
        });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QTest::qWait(100);
        QVERIFY(!boxShown);
        QVERIFY(!progress_->isVisible());
        QVERIFY(form_->isEnabled());
        delete timer;
    }

    // A rescue keeps every byte in its place and settles bad areas later: it cannot drop bytes,
    // append or stop at every bad block. Start names the chosen ones and starts nothing.
    void rescueRefusesTheOptionsItCannotKeep_data() {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<bool>("append");
        QTest::addColumn<bool>("pauseOnBad");
        QTest::addColumn<QString>("named");
        QTest::newRow("dropping bad bytes") << true << false << false << "丢弃坏区字节";
        QTest::newRow("appending") << false << true << false << "追加到目标文件";
        QTest::newRow("pausing at bad areas") << false << false << true << "遇坏区暂停";
        QTest::newRow("all three")
            << true << true << true << "丢弃坏区字节、追加到目标文件、遇坏区暂停";
    }
    void rescueRefusesTheOptionsItCannotKeep() {
        QFETCH(bool, discard);
        QFETCH(bool, append);
        QFETCH(bool, pauseOnBad);
        QFETCH(QString, named);
        QVERIFY(WriteFileBytes(spath("a.bin"), PatternBytes(4096)));
        addRow(path("a.bin"), path("b.bin"));
        form_->ckRescue->setChecked(true);
        (discard ? form_->rbDiscardBad : form_->rbFillBad)->setChecked(true);
        form_->ckAppendent->setChecked(append);
        form_->ckPauseOnBad->setChecked(pauseOnBad);
        QStringList boxes;
        ModalWatcher watcher([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            boxes << (box ? box->text() : modal->objectName());
            if (box) box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QCOMPARE(boxes, QStringList{QStringLiteral("抢救模式不能与这些选项同时使用：") + named});
        QVERIFY(!QFile::exists(path("b.bin")));
        QCOMPARE(list()->statusText(0), QString());
        QVERIFY(!progress_->isVisible());
        QVERIFY(form_->isEnabled());

        // Without the rescue the same options run.
        if (append) QVERIFY(WriteFileBytes(spath("b.bin"), ""));
        form_->ckPauseOnBad->setChecked(false);
        form_->ckRescue->setChecked(false);
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QCOMPARE(boxes.size(), 2);
        QVERIFY(boxes.last().contains(QStringLiteral("任务完成！")));
        QVERIFY(ReadFileBytes(spath("b.bin")) == PatternBytes(4096));
    }

    void aTargetThatCannotBeOpenedEndsTheRunInTheErrorBox() {
        // A folder stands where the target would go: its create fails, the run is wound up and
        // the error, with the file and the system's reason, reaches the application's report.
        QVERIFY(WriteFileBytes(spath("self.bin"), "keep me"));
        QVERIFY(WriteFileBytes(spath("later.bin"), "x"));
        QVERIFY(QDir(dir_->path()).mkdir("folder.bin"));
        addRow(path("self.bin"), path("folder.bin"));
        addRow(path("later.bin"), path("later-copy.bin"));
        BoxSeen error;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &error); });
        QTest::mouseClick(form_->bnStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return error.seen; }));
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.title, QStringLiteral("Velmora"));
        QCOMPARE(error.text,
                 QStringLiteral("Cannot create file ") + path("folder.bin") + ": Is a directory.");
        QCOMPARE(list()->statusText(0), QStringLiteral("不能打开文件"));
        QCOMPARE(list()->statusText(1), QString());  // the rest are not processed
        QVERIFY(ReadFileBytes(spath("self.bin")) == "keep me");
        QVERIFY(WaitFor([&] { return form_->isEnabled(); }));
        QVERIFY(!progress_->isVisible());

        // The window works again: a second run goes through.
        list()->setTargetText(0, path("copy.bin"));
        QVERIFY(pressStart().summary.seen);
        QCOMPARE(list()->statusText(1), QStringLiteral("完成"));
    }

    // Rows that would write over a file another row reads, or over an earlier row's copy, are
    // not opened; the others run.
    void rowsThatWouldDestroyEachOtherAreNotOpened() {
        const QString conflict = QStringLiteral("目标错误-与其他任务冲突");
        for (const char* folder : {"d", "x", "y", "out"}) QVERIFY(QDir(dir_->path()).mkdir(folder));
        QVERIFY(WriteFileBytes(spath("a.bin"), "top"));
        QVERIFY(WriteFileBytes(spath("d/a.bin"), "inside d"));
        QVERIFY(WriteFileBytes(spath("x/a.bin"), "from x"));
        QVERIFY(WriteFileBytes(spath("y/a.bin"), "from y"));
        addRow(path("a.bin"), path("d") + "/");    // would replace row 1's source
        addRow(path("d/a.bin"), path("d") + "/");  // its own source
        addRow(path("x/a.bin"), path("out") + "/");
        addRow(path("y/a.bin"), path("out") + "/");  // would replace row 2's copy
        QVERIFY(pressStart().summary.seen);
        QCOMPARE(list()->statusText(0), conflict);
        QCOMPARE(list()->statusText(1), conflict);
        QCOMPARE(list()->statusText(2), QStringLiteral("完成"));
        QCOMPARE(list()->statusText(3), conflict);
        QVERIFY(ReadFileBytes(spath("d/a.bin")) == "inside d");
        QVERIFY(ReadFileBytes(spath("out/a.bin")) == "from x");
    }

    // Under a locale whose decimal separator is a comma the summary has one comma and the same
    // digits as anywhere else: "2,04.80" or "1,04857.60" would be a number nobody can read.
    void theSummaryUsesTheLocalesSeparatorOnce() {
        // The machine may have no such locale built: make one for this test.
        QTemporaryDir locales;
        QVERIFY(locales.isValid());
        const QString built = locales.filePath(QStringLiteral("de_DE.UTF-8"));
        QCOMPARE(
            QProcess::execute(QStringLiteral("localedef"), {"-i", "de_DE", "-f", "UTF-8", built}),
            0);
        qputenv("LOCPATH", locales.path().toLocal8Bit());
        QVERIFY(std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr);
        QVERIFY(WriteFileBytes(spath("a.bin"), PatternBytes(3 * 1024 * 1024)));
        addRow(path("a.bin"), path("b.bin"));
        const Outcome run = pressStart();
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(run.summary.seen);
        static const QRegularExpression number(
            QStringLiteral("^         任务完成！         \r\n    "
                           "平均速度：([0-9]+,[0-9]{2}|[0-9],[0-9]+E[0-9]+)KB/s$"));
        QVERIFY2(number.match(run.summary.text).hasMatch(), qPrintable(run.summary.text));
    }

    // A setting.ini written by hand on Linux, its lines ending in LF alone: each box shows its
    // own value, not a piece of the next line, and the run fills with its fill byte.
    void aSettingsFileWithLfLineEndsGivesTheRunItsValues() {
        program_.end();
        QVERIFY(WriteFileBytes(spath("setting.ini"),
                               "RetryOnBad\nRetryTimes=0\nFillBad\n"
                               "FillBadAscii=65\nBufferSize=1\n"));
        program_.start(path(QStringLiteral("setting.ini")));
        QVERIFY(form_->ckRetry->isChecked());
        QCOMPARE(form_->edRetryTimes->text(), QStringLiteral("0"));
        QVERIFY(form_->rbFillBad->isChecked());
        QCOMPARE(form_->edASC->text(), QStringLiteral("65"));
        QCOMPARE(form_->tbBufferSize->value(), 1);

        const std::string data = PatternBytes(20000);
        QVERIFY(WriteFileBytes(spath("a.bin"), data));
        velmora::test::PatchyFileSystem disk;
        disk.addBadRange(spath("a.bin"), 5000, 5010);
        form_->setFileSystem(&disk);
        addRow(path("a.bin"), path("b.bin"));
        const Outcome run = pressStart();
        form_->setFileSystem(nullptr);
        QVERIFY(run.summary.seen);
        // The 2 KiB block that holds the bad bytes, filled with "A".
        std::string expected = data;
        expected.replace(4096, 2048, std::string(2048, 'A'));
        QVERIFY(ReadFileBytes(spath("b.bin")) == expected);
    }

    // "任务完成！" only says the run is over: when rows failed, the box says how many, and when
    // every row completed it is the summary as it always was.
    void theSummaryCountsTheRowsThatDidNotComplete() {
        addRow(path("a.bin"), path("a-copy.bin"));
        addRow(path("b.bin"), path("b-copy.bin"));
        Outcome run = pressStart();
        QCOMPARE(list()->statusText(0), QStringLiteral("无源文件"));
        QCOMPARE(list()->statusText(1), QStringLiteral("无源文件"));
        static const QRegularExpression allFailed(
            QStringLiteral("^         任务完成！         \r\n    平均速度：[0-9.E]+KB/s\r\n"
                           "    全部 2 个任务均未完成，原因见任务列表的“状态”一栏。$"));
        QVERIFY2(allFailed.match(run.summary.text).hasMatch(), qPrintable(run.summary.text));

        QVERIFY(WriteFileBytes(spath("a.bin"), "abc"));
        QVERIFY(WriteFileBytes(spath("b.bin"), "def"));
        run = pressStart();
        QCOMPARE(list()->statusText(1), QStringLiteral("完成"));
        static const QRegularExpression allDone(
            QStringLiteral("^         任务完成！         \r\n    平均速度：[0-9.E]+KB/s$"));
        QVERIFY2(allDone.match(run.summary.text).hasMatch(), qPrintable(run.summary.text));
    }

    void altCStartsACopy() {
        QVERIFY(WriteFileBytes(spath("a.bin"), "abc"));
        addRow(path("a.bin"), path("b.bin"));
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        BoxSeen summary;
        AnswerNextModal([&](QWidget* modal) { ReadAndCloseBox(modal, &summary); });
        QTest::keyClick(form_.get(), Qt::Key_C, Qt::AltModifier);
        QVERIFY(WaitFor([&] { return summary.seen; }));
        QVERIFY(summary.text.contains(QStringLiteral("任务完成！")));
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
    }

    // The close box (as the window manager sends it) is ignored while copying and while paused;
    // the run goes on to its end, and afterwards the box closes the window again.
    void closeBoxDoesNothingDuringARun() {
        const std::string data = PatternBytes(64 * 1024);
        QVERIFY(WriteFileBytes(spath("src.bin"), data));
        addRow(path("src.bin"), path("dst.bin"));
        form_->tbBufferSize->setValue(1);  // 2 KiB blocks
        form_->ckPartPause->setChecked(true);
        form_->edPauseSize->setText("8");  // a pause after 16 KiB
        auto* rbStopPause = progress_->findChild<QRadioButton*>(QStringLiteral("rbStopPause"));
        auto* bnContinue = progress_->findChild<QPushButton*>(QStringLiteral("bnContinue"));
        QVERIFY(rbStopPause && bnContinue);

        bool closedWhileCopying = false, closedWhilePaused = false;
        bool shownAfterCopyingClose = false, shownAfterPausedClose = false;
        QTimer during;
        during.setInterval(0);
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (!progress_->isVisible()) return;
            if (!closedWhileCopying && !fmPauseWindow->awaitingAnswer()) {
                closedWhileCopying = true;
                form_->windowHandle()->close();
                shownAfterCopyingClose = form_->isVisible() && progress_->isVisible();
            } else if (!closedWhilePaused && fmPauseWindow->awaitingAnswer()) {
                closedWhilePaused = true;
                form_->windowHandle()->close();
                shownAfterPausedClose = form_->isVisible() && progress_->isVisible();
                QTest::mouseClick(rbStopPause, Qt::LeftButton);
                QTest::mouseClick(bnContinue, Qt::LeftButton);
            }
        });
        during.start();
        const Outcome run = pressStart();
        during.stop();
        QVERIFY(closedWhileCopying && closedWhilePaused);
        QVERIFY(shownAfterCopyingClose);
        QVERIFY(shownAfterPausedClose);
        QVERIFY(run.summary.seen);
        QCOMPARE(list()->statusText(0), QStringLiteral("完成"));
        QVERIFY(ReadFileBytes(spath("dst.bin")) == data);

        QVERIFY(WaitFor([&] { return form_->isEnabled(); }));
        // Closing the last window would end the test's own event loops too.
        QApplication::setQuitOnLastWindowClosed(false);
        form_->windowHandle()->close();
        QVERIFY(WaitFor([&] { return !form_->isVisible(); }));
    }
};

VELMORA_TEST_MAIN(TestRun)
#include "RunTest.moc"
