// The progress window over real runs: the engine on its own thread as the program runs it, real
// temporary files, and pauses answered by clicking the window's own controls.
#include <time.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DiskFileSystem.h"
#include "Fakes.h"
#include "MessageBoxes.h"
#include "ModalWatcher.h"
#include "PauseWindow.h"
#include "TaskRunner.h"
#include "TempDir.h"
#include "TextConv.h"
#include "ThreadBridge.h"
#include "VelmoraApplication.h"

using namespace velmora;
using velmora::test::FakeClock;
using velmora::test::FakeTaskList;
using velmora::test::PatchyFileSystem;
using velmora::test::PatternBytes;
using velmora::test::ReadFileBytes;
using velmora::test::TempDir;
using velmora::test::WriteFileBytes;

namespace {

constexpr int64_t Block = 2048;  // tbBufferSize at position 1

// ---- Modal boxes and dialogs ----

struct Box {
    QString kind;  // "MessageBox" or "ErrorBox"
    QString text;
};

// Answers every modal box and dialog that comes up: message boxes are recorded and closed with OK,
// file dialogs go to fileAnswer (cancelled when none is set).
struct Modals {
    std::vector<Box> boxes;
    std::function<void(QFileDialog*)> fileAnswer;
    ModalWatcher watcher{[this](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back({box->objectName(), box->text()});
            box->button(QMessageBox::Ok)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (fileAnswer) {
                fileAnswer(dialog);
            } else {
                dialog->reject();
            }
        }
    }};

    QStringList texts(const QString& kind) const {
        QStringList out;
        for (const Box& b : boxes)
            if (b.kind == kind) out << b.text;
        return out;
    }
};

// Runs `work` on the GUI thread while the engine's thread, which calls this, waits.
void OnGui(QObject* gui, const std::function<void()>& work) {
    QMetaObject::invokeMethod(gui, work, Qt::BlockingQueuedConnection);
}

// Types a path into a non-native file dialog and accepts it.
void AnswerFileDialog(QFileDialog* dialog, const QString& path) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    static_cast<QDialog*>(dialog)->accept();
}

// The window's height as the layout gives it: the client height and the frame the layout was drawn
// for. The frame that the window system actually draws does not count: the client heights stay as
// designed under any frame (see the framed-windows test for real frames).
int OuterHeight(const QWidget& w) {
    return w.height() + TfmPauseWindow::DesignedFrameHeight;
}

// ---- The rig: one main window, one progress window, one run ----

// What the window looked like when a pause began to wait.
struct Seen {
    QString reason;
    int64_t position = 0;
    std::string source;
    int outerHeight = 0, clientHeight = 0;
    bool quitEnabled = false, pauseVisible = true, continueVisible = false;
    bool mainEnabled = true, retryShown = false;
    QString tryTimes;
    QPoint pos;
};

struct Rig;
using Step = std::function<void(Rig&)>;

struct Rig {
    TempDir dir;
    CopyRun run;
    SystemClock systemClock;
    Clock* clock = &systemClock;
    QWidget main;
    TfmPauseWindow win{run, &main};
    FakeTaskList tasks;
    test::FormOptions options;  // the main window's controls
    PatchyFileSystem files;
    Modals modals;
    std::deque<Step> steps;  // one per pause, in order
    std::vector<Seen> seen;
    QTimer poller;
    bool acting = false;

    Rig() {
        options.values.bufferSizePosition = 1;  // 2 KiB blocks
        main.setObjectName(QStringLiteral("fmMain"));
        main.setGeometry(100, 60, 640, 480);
        main.show();
        poller.setInterval(10);
        QObject::connect(&poller, &QTimer::timeout, [this] { poll(); });
        poller.start();
    }

    template <typename T>
    T* control(const char* name) {
        return win.findChild<T*>(QString::fromLatin1(name));
    }
    QRadioButton* radio(const char* name) { return control<QRadioButton>(name); }
    QPushButton* button(const char* name) { return control<QPushButton>(name); }
    QLineEdit* edSource() { return control<QLineEdit>("edSource"); }
    QLabel* label(const char* name) { return control<QLabel>(name); }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        WriteFileBytes(path, bytes);
        return path;
    }

    // Presses Start: the run goes through the thread bridge, as the main window's does.
    void start() {
        RunBesideWindows({run, tasks, options.now(),
                          [this](AutoPause kind, bool on) { options.keepPausing(kind, on); }, win,
                          files, *clock, nullptr,
                          [](const RunSummary& s) {
                              ShowMessage(
                                  QString::fromStdString(SummaryMessage(s.bytes, s.elapsedMs)));
                          }});
    }
    // Runs `work` on the GUI thread before every read of the engine's thread, after `reads` reads
    // (starting from 0) have been made.
    void beforeEachRead(std::function<void(int reads)> work) {
        auto count = std::make_shared<int>(0);
        files.beforeRead = [this, count, work] { OnGui(&win, [&] { work((*count)++); }); };
    }

    // Acts once per pause, as soon as the wait has begun.
    void poll() {
        if (!win.awaitingAnswer()) {
            acting = false;
            return;
        }
        if (acting) return;
        acting = true;
        Seen s;
        s.reason = label("lbReason")->text();
        s.position = run.CurrentPos;
        s.source = run.CurrentSource;
        s.outerHeight = OuterHeight(win);
        s.clientHeight = win.height();
        s.quitEnabled = button("bnQuit")->isEnabled();
        s.pauseVisible = button("bnPause")->isVisible();
        s.continueVisible = button("bnContinue")->isVisible();
        s.mainEnabled = main.isEnabled();
        s.retryShown = control<QWidget>("pnRetry")->isVisible();
        s.tryTimes = label("lbTryTimes")->text();
        s.pos = win.pos();
        seen.push_back(s);
        if (steps.empty()) {
            // An unexpected pause: end the run rather than hang.
            QTest::mouseClick(radio("rbStopAll"), Qt::LeftButton);
            QTest::mouseClick(button("bnContinue"), Qt::LeftButton);
            return;
        }
        Step step = std::move(steps.front());
        steps.pop_front();
        step(*this);
        // An answered pause: the next one may begin before this timer fires again, the
        // animations being fast.
        if (!win.awaitingAnswer()) acting = false;
        // A failed check inside a step must not leave the run waiting for ever.
        if (QTest::currentTestFailed() && win.awaitingAnswer()) {
            QTest::mouseClick(radio("rbStopAll"), Qt::LeftButton);
            QTest::mouseClick(button("bnContinue"), Qt::LeftButton);
        }
    }

    // Clicks the choice for `decision` ('n', 'p', 'i', 's') and the auto-pause choice, then
    // Continue.
    void answer(char decision, bool keepAutoPause = true) {
        const char* choice = decision == 'p'   ? "rbChangePath"
                             : decision == 'i' ? "rbIgnoreFile"
                             : decision == 's' ? "rbStopAll"
                                               : "rbContinue";
        QTest::mouseClick(radio(choice), Qt::LeftButton);
        QTest::mouseClick(radio(keepAutoPause ? "rbAutoPause" : "rbStopPause"), Qt::LeftButton);
        QTest::mouseClick(button("bnContinue"), Qt::LeftButton);
    }

    void typeSource(const std::string& path) {
        edSource()->clear();
        QTest::keyClicks(edSource(), QString::fromStdString(path));
    }
};

// Returns the code of an answer as the steps click it: 'n', 'p', 'i', 's'; '\0': none given.
char Code(const std::optional<PauseAnswer>& answer) {
    if (!answer) return '\0';
    switch (answer->choice) {
        case PauseAnswer::Choice::ChangePath:
            return 'p';
        case PauseAnswer::Choice::SkipFile:
            return 'i';
        case PauseAnswer::Choice::StopAll:
            return 's';
        case PauseAnswer::Choice::Continue:
            break;
    }
    return 'n';
}

// Asks a pause of the window alone, as a run does, and returns once it is answered.
void AskAndWait(TfmPauseWindow& win) {
    bool answered = false;
    win.beginAsk(PauseReason::Segment, [&](const PauseAnswer&) { answered = true; });
    while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

Step Answer(char decision, bool keepAutoPause = true) {
    return [=](Rig& r) { r.answer(decision, keepAutoPause); };
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

class TestPauseWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowAsDesigned();
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void choicesShowTheirWholeCaption();
    void radioGroupsAndKeyboardOrder();
    void progressViewOperations();
    void speedSampledByTheRunsClock();
    void segmentPause_data();
    void segmentPause();
    void pausePress_data();
    void pausePress();
    void badAreaReplacementFromSelectedFile();
    void rejectedReplacement_data();
    void rejectedReplacement();
    void stopAutoPauseOnBadArea();
    void continueDuringOpeningDoesNotEndTheWait();
    void noCpuWhilePaused();
    void placementHeightsAndMainWindow();
    void saveProgressWhilePaused();
    void noProgressToSaveAfterTheLastBlock();
    void rescueLine();
    void saveInARescueNamesItsMap();
    void quitEndsTheProgramWithCodeZero();
    void disabledQuitLooksDisabled();
    void selectFileDialogListsEveryFileUnderStarDotStar();
};

// The offscreen platform warns at every size-hint change of the growing window; that is noise.
static QtMessageHandler PreviousHandler = nullptr;
static void QuietHandler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints")) ||
        message.contains(QLatin1String("does not support raise"))) {
        return;
    }
    if (PreviousHandler) PreviousHandler(type, context, message);
}

void TestPauseWindow::initTestCase() {
    PreviousHandler = qInstallMessageHandler(QuietHandler);
}

void TestPauseWindow::windowAsDesigned() {
    CopyRun run;
    QWidget main;
    TfmPauseWindow win(run, &main);
    QCOMPARE(win.windowTitle(), QStringLiteral("Velmora - 任务进行中"));
    QCOMPARE(win.objectName(), QStringLiteral("fmPauseWindow"));
    QCOMPARE(QString::fromLatin1(win.metaObject()->className()), QStringLiteral("TfmPauseWindow"));
    const Qt::WindowFlags flags = win.windowFlags();
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(win.size(), QSize(533, 260));
    QVERIFY(win.isHidden());
    // Nothing to paint from without a run.
    QVERIFY(!win.findChild<QTimer*>(QStringLiteral("Refresh"))->isActive());
    QVERIFY(!win.findChild<QPushButton*>(QStringLiteral("bnQuit"))->isEnabled());
    QVERIFY(win.findChild<QWidget*>(QStringLiteral("pnRetry"))->isHidden());
    QVERIFY(win.findChild<QRadioButton*>(QStringLiteral("rbContinue"))->isChecked());
    QVERIFY(win.findChild<QRadioButton*>(QStringLiteral("rbAutoPause"))->isChecked());
    // bnPause lies above bnContinue in the same place.
    auto* pause = win.findChild<QPushButton*>(QStringLiteral("bnPause"));
    auto* cont = win.findChild<QPushButton*>(QStringLiteral("bnContinue"));
    QCOMPARE(pause->geometry(), cont->geometry());
    const QObjectList& kids = win.children();
    QVERIFY(kids.indexOf(pause) > kids.indexOf(cont));
    QVERIFY(win.findChild<QFileDialog*>(QStringLiteral("odFile")));
    QVERIFY(win.findChild<QFileDialog*>(QStringLiteral("SaveDialog")));
}

void TestPauseWindow::controlsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sizesToText");
    const auto row = [](const char* name, QRect r, const QString& text, bool sizesToText = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << r << text << sizesToText;
    };
    row("lbFileName", {8, 8, 70, 12}, "lbFileName", true);
    row("Label9", {8, 24, 72, 12}, "当前文件进度");
    row("Label10", {8, 48, 72, 12}, "所有文件进度");
    row("Label3", {368, 8, 65, 12}, "当前位置：");
    row("lbPos", {432, 8, 7, 12}, "0", true);
    row("Label2", {8, 144, 117, 12}, "你要选择什么操作？");
    row("Label4", {136, 80, 138, 12}, "速度：             KB/s");
    row("lbSpeed", {168, 80, 78, 13}, "0");
    row("Label5", {8, 112, 143, 12}, "本次操作因下列原因暂停");
    row("lbReason", {16, 128, 156, 12}, "");
    row("bnContinue", {16, 70, 105, 33}, "继续");
    row("bnPause", {16, 70, 105, 33}, "暂停(&S)");
    row("bnQuit", {416, 70, 107, 33}, "退出程序(&X)");
    row("pbCurrentFile", {80, 23, 441, 15}, "");
    row("pbAllFiles", {80, 47, 441, 15}, "");
    row("rbIgnoreFile", {16, 232, 129, 17}, "略过当前文件操作");
    row("rbStopAll", {192, 232, 121, 17}, "停止所有文件操作");
    row("rbChangePath", {16, 208, 153, 17}, "更换当前文件路径并继续");
    row("edSource", {192, 208, 329, 20}, "");
    row("rbContinue", {16, 184, 145, 16}, "按照当前设置继续拷贝");
    row("bnSelectFile", {168, 208, 25, 20}, "");
    row("Panel1", {16, 160, 209, 17}, "");
    row("rbAutoPause", {0, 0, 95, 17}, "继续自动暂停");
    row("rbStopPause", {96, 0, 97, 17}, "不再自动暂停");
    row("bnSaveTask", {280, 152, 129, 33}, "保存当前文件进度");
    row("pnRetry", {288, 74, 121, 25}, "");
    row("imWarn", {8, 6, 16, 16}, "");
    row("label1", {32, 8, 72, 12}, "第    次尝试");
    row("lbTryTimes", {48, 8, 17, 12}, "");
}

void TestPauseWindow::controlsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, designed);
    QFETCH(QString, text);
    QFETCH(bool, sizesToText);
    CopyRun run;
    TfmPauseWindow win(run, nullptr);
    auto* w = win.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    const QRect g = w->geometry();
    // The folder button and the path box follow the caption of "更换当前文件路径并继续" where a
    // wider stand-in font makes it longer than designed; the box keeps its right edge.
    const auto* changePath = win.findChild<QWidget*>(QStringLiteral("rbChangePath"));
    const int wider = std::max(0, changePath->x() + changePath->sizeHint().width() - 168);
    if (name == QLatin1String("bnSelectFile") || name == QLatin1String("edSource"))
        designed.adjust(wider, 0, name == QLatin1String("bnSelectFile") ? wider : 0, 0);
    // So does "不再自动暂停" after "继续自动暂停".
    const auto* autoPause = win.findChild<QWidget*>(QStringLiteral("rbAutoPause"));
    if (name == QLatin1String("rbStopPause"))
        designed.translate(std::max(0, autoPause->sizeHint().width() - 96), 0);
    QCOMPARE(g.x(), designed.x());
    // Left-aligned captions may grow to the right for a wider stand-in font, never shrink.
    const bool leftCaption =
        (qobject_cast<QLabel*>(w) && !(qobject_cast<QLabel*>(w)->alignment() & Qt::AlignRight)) ||
        qobject_cast<QRadioButton*>(w);
    if (leftCaption)
        QVERIFY(g.width() >= std::min(designed.width(), w->sizeHint().width()));
    else if (!sizesToText)
        QCOMPARE(g.width(), designed.width());
    // Text controls may be taller than designed for a tall fallback font, but keep the centre line.
    QVERIFY2(std::abs((g.top() + g.bottom()) - (designed.top() + designed.bottom())) <= 1,
             qPrintable(QStringLiteral("%1: %2..%3").arg(name).arg(g.top()).arg(g.bottom())));
    if (auto* label = qobject_cast<QLabel*>(w)) QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) QCOMPARE(button->text(), text);
}

// No choice's caption is cut: the radio button is as wide as its caption, and no control lies
// over the caption (the folder button stands right of "更换当前文件路径并继续", "不再自动暂停"
// right of "继续自动暂停").
void TestPauseWindow::choicesShowTheirWholeCaption() {
    CopyRun run;
    TfmPauseWindow win(run, nullptr);
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win));
    for (QRadioButton* radio : win.findChildren<QRadioButton*>()) {
        const QRect caption(radio->mapTo(&win, QPoint(0, 0)), radio->sizeHint());
        QVERIFY2(radio->width() >= radio->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(radio->objectName())
                                .arg(radio->width())
                                .arg(radio->sizeHint().width())));
        for (QWidget* other : win.findChildren<QWidget*>()) {
            if (other == radio || other->isAncestorOf(radio) || radio->isAncestorOf(other) ||
                !other->isVisible() || other->parentWidget() != radio->parentWidget())
                continue;
            const QRect at(other->mapTo(&win, QPoint(0, 0)), other->size());
            QVERIFY2(
                !at.intersects(caption),
                qPrintable(radio->objectName() + QStringLiteral(" under ") + other->objectName()));
        }
    }
}

void TestPauseWindow::radioGroupsAndKeyboardOrder() {
    Rig r;
    r.win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&r.win));
    QTest::mouseClick(r.radio("rbStopPause"), Qt::LeftButton);
    QVERIFY(r.radio("rbStopPause")->isChecked());
    QVERIFY(!r.radio("rbAutoPause")->isChecked());
    QVERIFY(r.radio("rbContinue")->isChecked());  // the other group is untouched
    QTest::mouseClick(r.radio("rbStopAll"), Qt::LeftButton);
    QVERIFY(r.radio("rbStopAll")->isChecked());
    QVERIFY(!r.radio("rbContinue")->isChecked());
    QVERIFY(r.radio("rbStopPause")->isChecked());
    QTest::mouseClick(r.radio("rbChangePath"), Qt::LeftButton);
    QVERIFY(!r.radio("rbStopAll")->isChecked());
    // A click on the checked button of either group keeps it checked and leaves the other group.
    QTest::mouseClick(r.radio("rbChangePath"), Qt::LeftButton);
    QVERIFY(r.radio("rbChangePath")->isChecked());
    QTest::mouseClick(r.radio("rbStopPause"), Qt::LeftButton);
    QVERIFY(r.radio("rbStopPause")->isChecked());
    QVERIFY(r.radio("rbChangePath")->isChecked());
    QTest::mouseClick(r.radio("rbAutoPause"), Qt::LeftButton);
    QTest::mouseClick(r.radio("rbContinue"), Qt::LeftButton);
    QVERIFY(r.radio("rbAutoPause")->isChecked());
    QVERIFY(r.radio("rbContinue")->isChecked());
    int checked = 0;
    for (const char* name : {"rbContinue", "rbChangePath", "rbIgnoreFile", "rbStopAll"})
        checked += r.radio(name)->isChecked();
    QCOMPARE(checked, 1);

    const QStringList expected = {"bnContinue", "bnPause",      "rbAutoPause",  "rbStopPause",
                                  "bnSaveTask", "rbContinue",   "rbChangePath", "bnSelectFile",
                                  "edSource",   "rbIgnoreFile", "rbStopAll",    "bnQuit"};
    QStringList order;
    QWidget* w = r.button("bnContinue");
    for (int i = 0; i < 200 && order.size() < expected.size(); ++i, w = w->nextInFocusChain())
        if (expected.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
    QCOMPARE(order, expected);
}

void TestPauseWindow::progressViewOperations() {
    Rig r;
    r.win.showProgress();
    QVERIFY(r.win.isVisible());
    QVERIFY(!r.main.isEnabled());

    auto* bar = r.control<QProgressBar>("pbCurrentFile");
    r.win.setCurrentFileRange(5'000'000'000LL);  // beyond an int: shown scaled
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->maximum() > 1'000'000'000 && bar->maximum() <= INT_MAX);
    r.win.setCurrentFilePosition(2'500'000'000LL);
    QVERIFY(std::abs(bar->value() - bar->maximum() / 2) <= 1);
    r.win.setCurrentFilePosition(5'000'000'000LL);
    QCOMPARE(bar->value(), bar->maximum());
    r.win.setCurrentFileRange(1000);
    QCOMPARE(bar->maximum(), 1000);
    r.win.setCurrentFilePosition(400);
    QCOMPARE(bar->value(), 400);
    auto* all = r.control<QProgressBar>("pbAllFiles");
    r.win.setAllFilesRange(7);
    r.win.setAllFilesPosition(3);
    QCOMPARE(all->maximum(), 7);
    QCOMPARE(all->value(), 3);

    // The position and the retry count are painted at once, with no pump in between.
    int paints = 0;
    struct PaintCounter : QObject {
        int& n;
        explicit PaintCounter(int& count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++n;
            return false;
        }
    } counter(paints);
    QVERIFY(QTest::qWaitForWindowExposed(&r.win));
    QCoreApplication::processEvents();
    r.label("lbPos")->installEventFilter(&counter);
    r.win.setPosition(123456789, false);
    QCOMPARE(r.label("lbPos")->text(), QStringLiteral("123456789"));
    QCOMPARE(paints, 0);
    r.win.setPosition(987654321, true);
    QVERIFY(paints > 0);
    QVERIFY(r.label("lbPos")->width() >=
            r.label("lbPos")->sizeHint().width());  // sized to its text

    r.win.showRetry(3);
    QVERIFY(r.control<QWidget>("pnRetry")->isVisible());
    QCOMPARE(r.label("lbTryTimes")->text(), QStringLiteral("3"));
    r.win.hideRetry();
    QVERIFY(!r.control<QWidget>("pnRetry")->isVisible());

    r.win.setFileName("/media/disc/a.bin");
    QCOMPARE(r.label("lbFileName")->text(), QStringLiteral("/media/disc/a.bin"));

    r.win.hideProgress();
    QVERIFY(!r.win.isVisible());
    QVERIFY(r.main.isEnabled());
}

// The speed is sampled every 500 ms of the run's clock on the engine's thread, not while paused;
// after a pause the 500 ms start afresh, and the time paused does not count.
void TestPauseWindow::speedSampledByTheRunsClock() {
    Rig r;
    FakeClock clock;
    r.clock = &clock;
    r.tasks.add(r.file("src.bin", PatternBytes(20 * Block, 3)), r.dir.file("dst.bin"));
    r.options.values.partPause = true;
    r.options.values.pauseSize = "12";
    r.win.setSpeedText("123.45");  // what the last run showed
    QString speedAtStart = QStringLiteral("not read");
    int reads = 0;
    r.files.beforeRead = [&] {
        if (reads++ == 0) OnGui(&r.win, [&] { speedAtStart = r.label("lbSpeed")->text(); });
        clock.now += 100;  // every block takes 100 ms
    };
    QString speedAtPause;
    r.steps.push_back([&](Rig& rig) {
        speedAtPause = rig.label("lbSpeed")->text();
        clock.now += 60'000;
        rig.answer('n');
    });
    r.start();

    // A run starts with no speed shown, whatever the last run showed.
    QCOMPARE(speedAtStart, QString());
    // Samples after blocks 5 and 10; the pause after block 12 takes one of its own.
    QCOMPARE(speedAtPause, QString::fromStdString(SpeedText(Throughput::Speed(2 * Block, 200))));
    // The next one is 500 ms after the pause, after block 17; none after it.
    QCOMPARE(r.label("lbSpeed")->text(),
             QString::fromStdString(SpeedText(Throughput::Speed(5 * Block, 500))));
    QCOMPARE(r.run.ElapsedMs, 2000);
    QCOMPARE(r.modals.texts(QStringLiteral("MessageBox")),
             QStringList{QString::fromStdString(SummaryMessage(20.0 * Block, 2000))});
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
}

void TestPauseWindow::segmentPause_data() {
    QTest::addColumn<char>("decision");
    QTest::newRow("n continues") << 'n';
    QTest::newRow("p continues from the replacement") << 'p';
    QTest::newRow("i skips the file") << 'i';
    QTest::newRow("s stops the run") << 's';
}

void TestPauseWindow::segmentPause() {
    QFETCH(char, decision);
    Rig r;
    const std::string bytes = PatternBytes(3 * Block + 100, 1);
    const std::string copyBytes = PatternBytes(3 * Block + 100, 7);
    const std::string src = r.file("src.bin", bytes);
    const std::string copy = r.file("copy.bin", copyBytes);
    const std::string small = r.file("small.bin", PatternBytes(100, 3));
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.tasks.add(small, r.dir.file("small.out"));
    r.options.values.partPause = true;
    r.options.values.pauseSize = "2";
    r.steps.push_back([&](Rig& rig) {
        if (decision == 'p') rig.typeSource(copy);
        rig.answer(decision);
    });
    r.start();

    QCOMPARE(int(r.seen.size()), 1);
    const Seen& s = r.seen[0];
    QCOMPARE(s.reason, QStringLiteral("分段暂停"));
    QCOMPARE(s.position, 2 * Block);
    QCOMPARE(s.outerHeight, TfmPauseWindow::PausedHeight);
    QVERIFY(s.clientHeight >= 260);  // the whole decision area
    QVERIFY(s.quitEnabled);
    QVERIFY(!s.pauseVisible);
    QVERIFY(s.continueVisible);
    QVERIFY(!s.mainEnabled);
    QCOMPARE(QString(QChar(Code(r.win.lastAnswer()))), QString(QChar(decision)));
    QVERIFY(r.options.values.partPause);  // kept by "继续自动暂停"
    QVERIFY(!r.win.awaitingAnswer());

    const std::string target = ReadFileBytes(r.dir.file("dst.bin"));
    switch (decision) {
        case 'n':
            QCOMPARE(target, bytes);
            break;
        case 'p':
            QCOMPARE(target, bytes.substr(0, 2 * Block) + copyBytes.substr(2 * Block));
            break;
        default:
            QCOMPARE(target, bytes.substr(0, 2 * Block));
    }
    const std::string status = decision == 'i' ? "略过文件" : decision == 's' ? "用户停止" : "完成";
    QCOMPARE(r.tasks.rows[0].status, status);
    QCOMPARE(r.tasks.rows[1].status, std::string(decision == 's' ? "" : "完成"));
    const QStringList summaries = r.modals.texts(QStringLiteral("MessageBox"));
    QCOMPARE(summaries.size(), decision == 's' ? 0 : 1);
    if (decision != 's') QVERIFY(summaries[0].contains(QStringLiteral("任务完成！")));
    QVERIFY(r.modals.texts(QStringLiteral("ErrorBox")).isEmpty());
    QVERIFY(!r.win.isVisible());
    QVERIFY(r.main.isEnabled());
    QCOMPARE(OuterHeight(r.win), TfmPauseWindow::RunningHeight);
    QVERIFY(!r.button("bnQuit")->isEnabled());
    QVERIFY(!r.button("bnPause")->isHidden());
    QVERIFY(!r.win.findChild<QTimer*>(QStringLiteral("Refresh"))->isActive());  // the run is over
}

void TestPauseWindow::pausePress_data() {
    QTest::addColumn<bool>("partPause");
    QTest::addColumn<int>("pressAfterBlock");
    QTest::addColumn<int>("pausedRow");
    // With segments of 2 blocks: the first file has 3 whole blocks, the second 3 and a tail.
    QTest::newRow("taken at the next boundary") << false << 1 << 0;
    QTest::newRow("taken at the first boundary of the next file") << false << 3 << 1;
    QTest::newRow("a user pause leaves ckPartPause alone") << true << 1 << 0;
}

void TestPauseWindow::pausePress() {
    QFETCH(bool, partPause);
    QFETCH(int, pressAfterBlock);
    QFETCH(int, pausedRow);
    Rig r;
    const std::string a = r.file("a.bin", PatternBytes(3 * Block, 1));
    const std::string b = r.file("b.bin", PatternBytes(3 * Block + 50, 2));
    r.tasks.add(a, r.dir.file("a.out"));
    r.tasks.add(b, r.dir.file("b.out"));
    r.options.values.partPause = partPause;
    r.options.values.pauseSize = "2";
    bool quitWhileRunning = false;
    r.beforeEachRead([&](int blocksRead) {
        quitWhileRunning = quitWhileRunning || r.button("bnQuit")->isEnabled();
        if (blocksRead != pressAfterBlock) return;
        QVERIFY(r.button("bnPause")->isVisible());
        QTest::mouseClick(r.button("bnPause"), Qt::LeftButton);
        QVERIFY(r.run.PauseRequested);
    });
    // "不再自动暂停" at a user pause must not untick segment pausing.
    r.steps.push_back(Answer('n', false));
    if (partPause) r.steps.push_back(Answer('n', true));  // the second file's own segment pause
    r.start();

    QVERIFY(!r.seen.empty());
    const Seen& s = r.seen[0];
    QCOMPARE(s.reason, QStringLiteral("用户暂停"));
    QCOMPARE(s.source, r.tasks.rows[pausedRow].caption);
    QCOMPARE(s.position, 2 * Block);
    QCOMPARE(int(r.seen.size()), partPause ? 2 : 1);
    if (partPause) QCOMPARE(r.seen[1].reason, QStringLiteral("分段暂停"));
    QCOMPARE(r.options.values.partPause, partPause);
    QVERIFY(!quitWhileRunning);
    QVERIFY(s.quitEnabled);
    QVERIFY(!r.run.PauseRequested);
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
    QCOMPARE(r.tasks.rows[1].status, std::string("完成"));
    QCOMPARE(ReadFileBytes(r.dir.file("b.out")), ReadFileBytes(b));
}

void TestPauseWindow::badAreaReplacementFromSelectedFile() {
    Rig r;
    const std::string bytes = PatternBytes(4 * Block + 300, 5);
    const std::string src = r.file("bad.bin", bytes);
    const std::string good = r.file("good.bin", bytes);
    r.files.addBadRange(src, Block + 10, Block + 20);
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.options.values.pauseOnBad = true;
    r.modals.fileAnswer = [&](QFileDialog* d) {
        QCOMPARE(d->objectName(), QStringLiteral("odFile"));
        QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
        AnswerFileDialog(d, QString::fromStdString(good));
    };
    r.steps.push_back([&](Rig& rig) {
        QTest::mouseClick(rig.radio("rbChangePath"), Qt::LeftButton);
        QTest::mouseClick(rig.button("bnSelectFile"), Qt::LeftButton);
        QCOMPARE(rig.edSource()->text(), QString::fromStdString(good));
        QTest::mouseClick(rig.button("bnContinue"), Qt::LeftButton);
    });
    r.start();

    QCOMPARE(int(r.seen.size()), 1);
    QCOMPARE(r.seen[0].reason, QStringLiteral("遇到坏区暂停"));
    QCOMPARE(r.seen[0].position, Block);  // the unreadable block, not past it
    QVERIFY(r.seen[0].retryShown);
    QCOMPARE(r.seen[0].tryTimes, QStringLiteral("1"));
    QCOMPARE(Code(r.win.lastAnswer()), 'p');
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
    QCOMPARE(ReadFileBytes(r.dir.file("dst.bin")), bytes);
    QVERIFY(r.options.values.pauseOnBad);
    QVERIFY(!r.control<QWidget>("pnRetry")->isVisible());
    QVERIFY(r.modals.texts(QStringLiteral("ErrorBox")).isEmpty());

    // Cancelling the file dialog leaves edSource as it was.
    r.modals.fileAnswer = {};
    r.win.show();
    QTest::mouseClick(r.button("bnSelectFile"), Qt::LeftButton);
    QCOMPARE(r.edSource()->text(), QString::fromStdString(good));
    r.win.hide();
}

void TestPauseWindow::rejectedReplacement_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("boxKind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong size") << "short"
                                << "MessageBox"
                                << "";
    QTest::newRow("missing") << "missing"
                             << "ErrorBox"
                             << ": No such file or directory";
    QTest::newRow("the target itself") << "target"
                                       << "ErrorBox"
                                       << ": in use";
    QTest::newRow("the source itself") << "source"
                                       << "ErrorBox"
                                       << ": in use";
    QTest::newRow("empty path") << ""
                                << "ErrorBox"
                                << "";
}

void TestPauseWindow::rejectedReplacement() {
    QFETCH(QString, which);
    QFETCH(QString, boxKind);
    QFETCH(QString, reason);
    Rig r;
    const std::string bytes = PatternBytes(3 * Block, 9);
    const std::string src = r.file("bad.bin", bytes);
    const std::string dst = r.dir.file("dst.bin");
    r.file("short.bin", bytes.substr(1));
    r.files.addBadRange(src, Block, Block + 1);
    r.tasks.add(src, dst);
    r.options.values.pauseOnBad = true;
    const std::string path = which == "short"     ? r.dir.file("short.bin")
                             : which == "missing" ? r.dir.file("missing.bin")
                             : which == "target"  ? dst
                             : which == "source"  ? src
                                                  : std::string();
    r.steps.push_back([&](Rig& rig) {
        QTest::mouseClick(rig.radio("rbChangePath"), Qt::LeftButton);
        QTest::mouseClick(rig.radio("rbStopPause"), Qt::LeftButton);
        rig.typeSource(path);
        QTest::mouseClick(rig.button("bnContinue"), Qt::LeftButton);
        // Rejected: the box was shown and the run is still paused, with nothing decided.
        QCOMPARE(int(rig.modals.boxes.size()), 1);
        QCOMPARE(rig.modals.boxes[0].kind, boxKind);
        const QString expected = boxKind == "MessageBox"
                                     ? QStringLiteral("所选文件大小必须与源文件大小一致！")
                                     : ErrorBoxText(QStringLiteral("Cannot open file ") +
                                                    QString::fromStdString(path) + reason);
        QCOMPARE(rig.modals.boxes[0].text, expected);
        QVERIFY(rig.win.awaitingAnswer());
        QVERIFY(!rig.win.lastAnswer());  // nothing was answered
        QVERIFY(!rig.button("bnPause")->isVisible());
        QCOMPARE(OuterHeight(rig.win), TfmPauseWindow::PausedHeight);
        // Another choice then ends the pause normally.
        rig.answer('n');
    });
    r.start();

    QCOMPARE(int(r.seen.size()), 1);
    QCOMPARE(Code(r.win.lastAnswer()), 'n');
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
    // The unreadable block was filled with the fill byte 0.
    QCOMPARE(ReadFileBytes(dst),
             bytes.substr(0, Block) + std::string(Block, '\0') + bytes.substr(2 * Block));
    QCOMPARE(ReadFileBytes(src), bytes);
}

void TestPauseWindow::stopAutoPauseOnBadArea() {
    Rig r;
    const std::string bytes = PatternBytes(5 * Block, 4);
    const std::string src = r.file("bad.bin", bytes);
    r.files.addBadRange(src, Block + 5, Block + 6);
    r.files.addBadRange(src, 3 * Block + 5, 3 * Block + 6);
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.options.values.pauseOnBad = true;
    r.steps.push_back(Answer('n', false));
    // The control shows the engine's change once the pause is over, not only when the run ends.
    bool shownAfterPause = true;
    r.beforeEachRead([&](int) {
        if (r.run.CurrentPos == 2 * Block) shownAfterPause = r.options.values.pauseOnBad;
    });
    r.start();

    QCOMPARE(int(r.seen.size()), 1);  // the second bad block did not pause
    QCOMPARE(r.seen[0].position, Block);
    QVERIFY(!shownAfterPause);
    QVERIFY(!r.options.values.pauseOnBad);
    QVERIFY(!r.win.lastAnswer()->keepPausing);
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
    const std::string zeros(Block, '\0');
    QCOMPARE(ReadFileBytes(r.dir.file("dst.bin")), bytes.substr(0, Block) + zeros +
                                                       bytes.substr(2 * Block, Block) + zeros +
                                                       bytes.substr(4 * Block));
    // The choice stays for the next pause.
    QVERIFY(r.radio("rbStopPause")->isChecked());
}

void TestPauseWindow::continueDuringOpeningDoesNotEndTheWait() {
    Rig r;
    const std::string src = r.file("src.bin", PatternBytes(2 * Block, 2));
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.options.values.partPause = true;
    r.options.values.pauseSize = "1";

    // Press Continue once while the window is growing.
    struct EarlyPress : QObject {
        Rig& rig;
        int presses = 0;
        bool answeredEarly = true;
        bool awaitingAfter = true;
        explicit EarlyPress(Rig& r) : rig(r) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize && presses == 0 && rig.button("bnPause")->isHidden() &&
                rig.win.height() > 150 && rig.win.height() < 250) {
                ++presses;
                QTimer::singleShot(0, [this] {
                    QTest::mouseClick(rig.radio("rbIgnoreFile"), Qt::LeftButton);
                    QTest::mouseClick(rig.button("bnContinue"), Qt::LeftButton);
                    answeredEarly = rig.win.lastAnswer().has_value();
                    awaitingAfter = rig.win.awaitingAnswer();
                });
            }
            return false;
        }
    } early(r);
    r.win.installEventFilter(&early);
    // The wait must still begin after the animation; then Continue is pressed for real.
    r.steps.push_back([&](Rig& rig) {
        QCOMPARE(early.presses, 1);
        QVERIFY(!early.answeredEarly);  // the press answered nothing
        QVERIFY(!early.awaitingAfter);
        early.presses = 2;  // no more early presses
        rig.answer('n');
    });
    r.steps.push_back(Answer('n'));  // block 2 is a boundary too
    r.start();
    QCOMPARE(int(r.seen.size()), 2);
    QCOMPARE(r.seen[0].outerHeight, TfmPauseWindow::PausedHeight);
    QCOMPARE(Code(r.win.lastAnswer()), 'n');
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
}

void TestPauseWindow::noCpuWhilePaused() {
    Rig r;
    const std::string src = r.file("src.bin", PatternBytes(2 * Block, 2));
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.options.values.partPause = true;
    r.options.values.pauseSize = "1";
    double cpu = -1, wall = -1;
    QString speedBefore, speedAfter;
    int64_t elapsedBefore = -1, elapsedAfter = -2;
    r.steps.push_back([&](Rig& rig) {
        rig.poller.stop();
        speedBefore = rig.label("lbSpeed")->text();
        elapsedBefore = rig.run.ElapsedMs;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        QTimer::singleShot(1000, [&, cpu0, t0] {
            cpu = CpuSeconds() - cpu0;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            speedAfter = rig.label("lbSpeed")->text();
            elapsedAfter = rig.run.ElapsedMs;
            QVERIFY(rig.win.awaitingAnswer());
            rig.answer('n', false);
            rig.poller.start();
        });
    });
    r.start();
    qInfo("paused %.3f s wall, %.4f s CPU", wall, cpu);
    QVERIFY(wall >= 0.9);
    QVERIFY2(cpu < 0.2 * wall,
             qPrintable(QStringLiteral("cpu %1 s over %2 s paused").arg(cpu).arg(wall)));
    // No speed sample and no counted time while paused: the sample of the pause's start stays.
    QVERIFY(speedBefore != QStringLiteral("0"));
    QCOMPARE(speedAfter, speedBefore);
    QCOMPARE(elapsedAfter, elapsedBefore);
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
}

void TestPauseWindow::placementHeightsAndMainWindow() {
    Rig r;
    const std::string src = r.file("src.bin", PatternBytes(3 * Block, 6));
    r.tasks.add(src, r.dir.file("dst.bin"));
    std::vector<int> heightAtFirstBlock, clientAtFirstBlock;
    std::vector<QPoint> posAtFirstBlock;
    std::vector<bool> mainEnabledAtFirstBlock;
    // Looks at the window after the first block of each run.
    const auto watchFirstBlock = [&] {
        r.beforeEachRead([&](int blocksRead) {
            if (blocksRead != 1) return;
            heightAtFirstBlock.push_back(OuterHeight(r.win));
            clientAtFirstBlock.push_back(r.win.height());
            posAtFirstBlock.push_back(r.win.pos());
            mainEnabledAtFirstBlock.push_back(r.main.isEnabled());
        });
    };
    watchFirstBlock();

    // First run without a pause: the designed size, decision area included.
    r.start();
    QCOMPARE(clientAtFirstBlock.back(), 260);
    QCOMPARE(posAtFirstBlock.back(), r.main.pos() + QPoint(10, 168));
    QVERIFY(!mainEnabledAtFirstBlock.back());
    QVERIFY(r.main.isEnabled());

    // A run with a pause, with the main window moved: placed anew, 136 after the pause.
    r.main.move(220, 90);
    watchFirstBlock();
    r.options.values.partPause = true;
    r.options.values.pauseSize = "2";
    r.steps.push_back(Answer('n'));
    r.start();
    QCOMPARE(clientAtFirstBlock.back(), 260);
    QCOMPARE(posAtFirstBlock.back(), QPoint(230, 258));
    QCOMPARE(r.seen.back().pos, QPoint(230, 258));
    QVERIFY(!r.seen.back().mainEnabled);
    QCOMPARE(OuterHeight(r.win), TfmPauseWindow::RunningHeight);

    // Every later run: 136 from its start.
    r.main.move(40, 30);
    watchFirstBlock();
    r.options.values.partPause = false;
    r.start();
    QCOMPARE(heightAtFirstBlock.back(), TfmPauseWindow::RunningHeight);
    QCOMPARE(posAtFirstBlock.back(), QPoint(50, 198));
    QVERIFY(r.main.isEnabled());
    QCOMPARE(int(r.seen.size()), 1);
}

void TestPauseWindow::saveProgressWhilePaused() {
    Rig r;
    const std::string src = r.file("src.bin", PatternBytes(3 * Block, 8));
    const std::string dst = r.dir.file("dst.bin");
    r.tasks.add(src, dst);
    r.options.values.partPause = true;
    r.options.values.pauseSize = "2";
    r.win.endPosText = [] { return std::string("9999"); };
    const std::string saved = r.dir.file("saved.scd");
    QString target = QString::fromStdString(saved);
    r.modals.fileAnswer = [&](QFileDialog* d) {
        QCOMPARE(d->objectName(), QStringLiteral("SaveDialog"));
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
        QVERIFY(d->defaultSuffix().isEmpty());
        QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("进度文件 (*.scd)")});
        QCOMPARE(QDir(d->directory()).canonicalPath(),
                 QDir(QCoreApplication::applicationDirPath()).canonicalPath());
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QCOMPARE(edit->text(), QStringLiteral("src.bin.scd"));
        AnswerFileDialog(d, target);
    };
    bool pausedAfterSave = false;
    r.steps.push_back([&](Rig& rig) {
        QTest::mouseClick(rig.button("bnSaveTask"), Qt::LeftButton);
        QCOMPARE(rig.modals.texts("MessageBox"),
                 QStringList{QStringLiteral("已保存当前文件进度！")});
        // A file that cannot be created: the error report, no confirmation.
        target = QString::fromStdString(rig.dir.file("no-such-folder/saved.scd"));
        QTest::mouseClick(rig.button("bnSaveTask"), Qt::LeftButton);
        QCOMPARE(rig.modals.texts("ErrorBox").size(), 1);
        QCOMPARE(rig.modals.texts("MessageBox").size(), 1);
        // Cancelling writes nothing and shows nothing.
        rig.modals.fileAnswer = {};
        QTest::mouseClick(rig.button("bnSaveTask"), Qt::LeftButton);
        QCOMPARE(int(rig.modals.boxes.size()), 2);
        pausedAfterSave = rig.win.awaitingAnswer();
        rig.answer('n');
    });
    r.start();
    QVERIFY(pausedAfterSave);
    const std::string expected = "Source=" + src + "\r\nTarget=" + dst +
                                 "\r\nRangeFrom=" + std::to_string(2 * Block + 1) +
                                 "\r\nRangeTo=9999\r\n";
    QCOMPARE(ReadFileBytes(saved), expected);
    QCOMPARE(r.tasks.rows[0].status, std::string("完成"));
}

// A pause after the last block of a file leaves nothing to resume; a progress file saved there
// would make the next run append the whole source to the finished target again.
void TestPauseWindow::noProgressToSaveAfterTheLastBlock() {
    Rig r;
    const std::string src = r.file("src.bin", PatternBytes(2 * Block, 8));
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.options.values.partPause = true;
    r.options.values.pauseSize = "2";
    bool dialogShown = false;
    r.modals.fileAnswer = [&](QFileDialog* d) {
        dialogShown = true;
        d->reject();
    };
    r.steps.push_back([&](Rig& rig) {
        QTest::mouseClick(rig.button("bnSaveTask"), Qt::LeftButton);
        rig.answer('n');
    });
    r.start();
    QCOMPARE(int(r.seen.size()), 1);
    QVERIFY(!dialogShown);
    QCOMPARE(
        r.modals.texts("MessageBox"),
        (QStringList{QStringLiteral("当前文件已全部处理完毕，无需保存进度！"),
                     QString::fromStdString(SummaryMessage(r.run.TotalBytes, r.run.ElapsedMs))}));
    QCOMPARE(ReadFileBytes(r.dir.file("dst.bin")), PatternBytes(2 * Block, 8));
}

// The visible controls of the window that lie over `line`, by name.
static QStringList ControlsOver(TfmPauseWindow& win, const QWidget* line) {
    QStringList names;
    for (QWidget* w : win.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w != line && !w->isWindow() && w->isVisible() &&
            w->geometry().intersects(line->geometry()))
            names << w->objectName();
    }
    return names;
}

// A rescue's figures take a line of their own below the running window's controls, painted from
// the snapshot on the refresh; the decision area moves down under it.
void TestPauseWindow::rescueLine() {
    Rig r;
    RunSnapshot now;
    r.win.follow([&] { return now; });
    r.win.showProgress();
    QLabel* line = r.label("lbRescue");
    r.win.paintLatest();
    QVERIFY(line->isHidden());
    const int designed = r.win.height();
    QCOMPARE(designed, TfmPauseWindow::DesignedClientHeight);
    const int label5Top = r.label("Label5")->y();

    now.rescue = true;
    now.phase = RescuePhase::CopyBackward;
    now.rescued = 13'107'200;
    now.bad = 4096;
    now.toTry = 512;
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 1000);
    QCOMPARE(line->text(),
             QStringLiteral("反向复制  已抢救 12.5 MiB  无法读取 4.0 KiB  待尝试 512 B"));
    QCOMPARE(r.win.height(), designed + TfmPauseWindow::RescueLineHeight);
    QVERIFY2(ControlsOver(r.win, line).isEmpty(), qPrintable(ControlsOver(r.win, line).join(' ')));
    QVERIFY(line->geometry().right() < r.win.width());
    QVERIFY(line->width() >= line->sizeHint().width());

    // In a pause the decision area lies below the line, all of it inside the window.
    bool looked = false;
    r.steps.push_back([&](Rig& rig) {
        looked = true;
        QCOMPARE(rig.win.height(),
                 TfmPauseWindow::DesignedClientHeight + TfmPauseWindow::RescueLineHeight);
        QVERIFY(line->isVisible());
        QVERIFY2(ControlsOver(rig.win, line).isEmpty(),
                 qPrintable(ControlsOver(rig.win, line).join(' ')));
        QVERIFY(rig.label("Label5")->geometry().top() > line->geometry().bottom());
        for (QWidget* w : rig.win.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!w->isWindow() && w->isVisible())
                QVERIFY2(w->geometry().bottom() < rig.win.height(), qPrintable(w->objectName()));
        rig.answer('n');
    });
    AskAndWait(r.win);
    QVERIFY(looked);

    // Running: the line ends the window, clear of a notice and the retry panel.
    QCOMPARE(r.win.height(),
             TfmPauseWindow::RunningClientHeight + TfmPauseWindow::RescueLineHeight);
    r.win.subBlockRaised(64, 512);
    r.win.showRetry(2);
    QVERIFY(line->geometry().bottom() < r.win.height());
    QVERIFY2(ControlsOver(r.win, line).isEmpty(), qPrintable(ControlsOver(r.win, line).join(' ')));
    r.win.hideRetry();

    now.phase = RescuePhase::Retry;
    now.pass = 2;
    now.bad = 1'610'612'736;         // 1.5 GiB
    now.toTry = 1023 * 1024 + 1000;  // rounds up to the next unit
    QTRY_COMPARE_WITH_TIMEOUT(
        line->text(), QStringLiteral("重试 2  已抢救 12.5 MiB  无法读取 1.5 GiB  待尝试 1.0 MiB"),
        1000);

    // A row that is not rescued: no line, the running height as designed.
    now.rescue = false;
    QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), 1000);
    QCOMPARE(r.win.height(), TfmPauseWindow::RunningClientHeight);
    QCOMPARE(r.label("Label5")->y(), label5Top);
    r.win.follow({});
    r.win.hideProgress();
}

// A rescue goes on from the map beside its target, which the pause saved; a progress file would
// resume it as a plain copy. The save button says where the map is and writes nothing.
void TestPauseWindow::saveInARescueNamesItsMap() {
    Rig r;
    RunSnapshot now;
    now.rescue = true;
    now.phase = RescuePhase::Scrape;
    now.source = r.dir.file("src.bin");
    now.target = r.dir.file("dst.bin");
    now.rangeBytes = 4 * Block;
    now.position = Block;
    r.win.follow([&] { return now; });
    r.win.showProgress();
    bool dialogShown = false;
    r.modals.fileAnswer = [&](QFileDialog* d) {
        dialogShown = true;
        d->reject();
    };
    r.steps.push_back([](Rig& rig) {
        QTest::mouseClick(rig.button("bnSaveTask"), Qt::LeftButton);
        rig.answer('n');
    });
    AskAndWait(r.win);
    QCOMPARE(int(r.seen.size()), 1);
    QVERIFY(!dialogShown);
    QCOMPARE(r.modals.texts("MessageBox"),
             QStringList{QStringLiteral("抢救进度已保存在坏区图中：") +
                         QString::fromStdString(now.target) + QStringLiteral(".map")});
    QCOMPARE(Code(r.win.lastAnswer()), 'n');
    r.win.follow({});
    r.win.hideProgress();
}

// Run in a child process: Quit pressed during a pause ends the program at once with code 0.
static int QuitChild(const std::string& folder) {
    int argc = 1;
    char name[] = "quit-child";
    char* argv[] = {name, nullptr};
    VelmoraApplication app(argc, argv);
    Rig r;
    const std::string src = folder + "/src.bin";
    r.tasks.add(src, folder + "/dst.bin");
    r.options.values.partPause = true;
    // GCC 12 at -O3 takes this one-character assignment, inlined here, for an overlapping copy
    // (its bug 105329): a false -Wrestrict, silenced for this line only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    r.options.values.pauseSize = "2";
#pragma GCC diagnostic pop
    r.steps.push_back([](Rig& rig) { QTest::mouseClick(rig.button("bnQuit"), Qt::LeftButton); });
    r.start();
    return 3;  // not reached when Quit works
}

void TestPauseWindow::quitEndsTheProgramWithCodeZero() {
    TempDir dir;
    const std::string bytes = PatternBytes(4 * Block, 3);
    QVERIFY(WriteFileBytes(dir.file("src.bin"), bytes));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--quit-child"), QString::fromStdString(dir.path())});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The target keeps what was written before the pause.
    QCOMPARE(ReadFileBytes(dir.file("dst.bin")), bytes.substr(0, 2 * Block));
}

// Counts the pixels of a button's picture in the window's navy text colour.
static int NavyPixels(QWidget* button) {
    const QImage image = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(0, 0, 128)) ++count;
    return count;
}

void TestPauseWindow::disabledQuitLooksDisabled() {
    Rig r;
    r.win.show();
    QPushButton* quit = r.button("bnQuit");
    QPushButton* pause = r.button("bnPause");
    QVERIFY(!quit->isEnabled());
    // Enabled buttons write their caption in navy; the disabled Quit shows none of it.
    QVERIFY(NavyPixels(pause) > 0);
    QCOMPARE(NavyPixels(quit), 0);
    QCOMPARE(quit->palette().color(QPalette::Disabled, QPalette::ButtonText),
             QApplication::palette(quit).color(QPalette::Disabled, QPalette::ButtonText));

    // During a pause it is enabled, and navy.
    const std::string src = r.file("src.bin", PatternBytes(3 * Block, 2));
    r.tasks.add(src, r.dir.file("dst.bin"));
    r.options.values.partPause = true;
    r.options.values.pauseSize = "2";
    int navyWhilePaused = 0;
    r.steps.push_back([&](Rig& rig) {
        navyWhilePaused = NavyPixels(rig.button("bnQuit"));
        rig.answer('n');
    });
    r.start();
    QVERIFY(navyWhilePaused > 0);
    QCOMPARE(NavyPixels(quit), 0);
}

void TestPauseWindow::selectFileDialogListsEveryFileUnderStarDotStar() {
    Rig r;
    r.file("plain", "x");
    r.file("image.iso", "x");
    QString filter;
    QStringList listed;
    bool answering = false;  // the watcher polls again while this waits for the listing
    r.modals.fileAnswer = [&](QFileDialog* d) {
        if (std::exchange(answering, true)) return;
        filter = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
        auto* model = d->findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex folder = model->index(QString::fromStdString(r.dir.path()));
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(folder) == 2; }, 5000));
        for (int row = 0; row < model->rowCount(folder); ++row)
            listed << model->index(row, 0, folder).data().toString();
        d->reject();
    };
    r.win.findChild<QFileDialog*>(QStringLiteral("odFile"))
        ->setDirectory(QString::fromStdString(r.dir.path()));
    r.win.show();
    QTest::mouseClick(r.button("bnSelectFile"), Qt::LeftButton);
    QCOMPARE(filter, QStringLiteral("*.*"));
    listed.sort();
    QCOMPARE(listed, (QStringList{"image.iso", "plain"}));
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "60000");
    if (argc == 3 && std::string(argv[1]) == "--quit-child") return QuitChild(argv[2]);
    // Handler exceptions must reach the error box, as in the program.
    VelmoraApplication app(argc, argv);
    TestPauseWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "PauseWindowTest.moc"
