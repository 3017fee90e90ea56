// The pause's two animations in the real progress window, for looking at their cost on a real X
// display with a window manager (bench/pause_animation.sh runs it under Xvfb with openbox). Each
// pause is answered by clicking 继续 as soon as the wait has begun. Run by hand, never from the
// test suite.
//
//   velmora-pause-bench PAUSES
//
// Prints the median and the longest opening and closing animation in milliseconds; the first
// pause, which also snaps the window from its designed size, is not counted.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "PauseWindow.h"
#include "VelmoraApplication.h"
#include "WindowFont.h"

namespace {

// Counts the paint events of a window and its controls.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setFont(velmora::WindowFont());
    const int pauses = argc > 1 ? std::max(0, std::atoi(argv[1])) : 10;

    velmora::CopyRun run;
    QWidget main;
    main.setWindowTitle(QStringLiteral("Velmora"));
    main.setGeometry(100, 100, 640, 480);
    main.show();
    TfmPauseWindow win(run, &main);
    win.showProgress();
    win.setFileName("/media/cdrom/VIDEO_TS/VTS_01_1.VOB");
    win.setCurrentFileRange(1 << 30);
    win.setCurrentFilePosition(1 << 28);
    if (!QTest::qWaitForWindowExposed(&win)) return 1;
    QTest::qWait(500);  // the window manager has framed it

    auto* bnContinue = win.findChild<QPushButton*>(QStringLiteral("bnContinue"));
    QElapsedTimer watch;
    double openedMs = 0;
    QTimer answer;
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!win.awaitingAnswer()) return;
        openedMs = watch.nsecsElapsed() / 1e6;
        QTest::mouseClick(bnContinue, Qt::LeftButton);
        watch.start();  // the closing animation begins with the click
    });
    answer.start();

    PaintCounter counter;
    win.installEventFilter(&counter);
    for (QWidget* child : win.findChildren<QWidget*>()) child->installEventFilter(&counter);

    std::vector<double> opening, closing, cpu;
    int paints = 0;
    for (int i = 0; i <= pauses; ++i) {
        counter.paints = 0;
        const double cpuBefore = CpuMs();
        watch.start();
        bool answered = false;
        win.beginAsk(velmora::PauseReason::Segment,
                     [&](const velmora::PauseAnswer&) { answered = true; });
        while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double closedMs = watch.nsecsElapsed() / 1e6;
        if (i == 0) continue;
        opening.push_back(openedMs);
        closing.push_back(closedMs);
        cpu.push_back(CpuMs() - cpuBefore);
        paints += counter.paints;
    }
    if (!opening.empty()) {
        std::printf("opening ms: median %.1f max %.1f\n", Median(opening),
                    *std::max_element(opening.begin(), opening.end()));
        std::printf("closing ms: median %.1f max %.1f\n", Median(closing),
                    *std::max_element(closing.begin(), closing.end()));
        std::printf(
            "cpu ms per pause (both animations): median %.1f; paint events per pause: %.0f\n",
            Median(cpu), double(paints) / double(opening.size()));
    }
    return 0;
}
