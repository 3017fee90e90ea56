// Screenshots of the progress window, for looking at by eye; run by hand under a display:
//   Xvfb :98 -screen 0 1024x768x24 & DISPLAY=:98 ./progress_shots /work/shots
// Writes progress_first_run.png (designed size, before any pause), progress_paused.png (the
// decision area of a bad-area pause) and progress_running.png (the running window after a pause);
// then the same window in a rescue: progress_rescue_running.png and progress_rescue_paused.png.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "PauseWindow.h"
#include "VelmoraApplication.h"

// Asks a bad-area pause of the window, as a run does, and returns once it is answered.
static void AskAndWait(TfmPauseWindow& win) {
    bool answered = false;
    win.beginAsk(velmora::PauseReason::BadArea,
                 [&](const velmora::PauseAnswer&) { answered = true; });
    while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    velmora::CopyRun run;
    QWidget main;
    main.setWindowTitle(QStringLiteral("Velmora"));
    main.setGeometry(20, 20, 640, 560);
    main.show();
    TfmPauseWindow win(run, &main);

    const auto shoot = [&](const char* name) {
        QApplication::processEvents();
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        win.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };

    win.showProgress();
    win.setFileName("/media/cdrom/VIDEO_TS/VTS_01_1.VOB");
    win.setAllFilesRange(3);
    win.setAllFilesPosition(1);
    win.setCurrentFileRange(1073741824);
    win.setCurrentFilePosition(402653184);
    win.setPosition(402653185, true);
    win.setSpeedText("2048.00");
    win.showRetry(3);
    shoot("progress_first_run.png");

    win.findChild<QLineEdit*>(QStringLiteral("edSource"))
        ->setText(QStringLiteral("/media/backup/VTS_01_1.VOB"));
    // Answered once the wait has begun, as an operator would after the window has grown.
    const char* pausedShot = "progress_paused.png";
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!win.awaitingAnswer()) return;
        answer.stop();
        shoot(pausedShot);
        // The whole screen, to see the window's place in front of the main window.
        const QString screen =
            folder + QLatin1Char('/') + QLatin1String(pausedShot).chopped(4) + "_screen.png";
        QGuiApplication::primaryScreen()->grabWindow(0).save(screen);
        std::printf("%s\n", qPrintable(screen));
        win.findChild<QPushButton*>(QStringLiteral("bnContinue"))->click();
    });
    answer.start(50);
    QElapsedTimer opening;
    opening.start();
    AskAndWait(win);
    std::printf("pause with both animations: %lld ms\n", static_cast<long long>(opening.elapsed()));
    win.hideRetry();
    shoot("progress_running.png");

    // A rescue in its backward pass, with a notice standing: the figures' line under the rest.
    velmora::RunSnapshot rescue;
    rescue.rescue = true;
    rescue.phase = velmora::RescuePhase::CopyBackward;
    rescue.rescued = 734'003'200;
    rescue.bad = 1'572'864;
    rescue.toTry = 338'690'048;
    rescue.rangeBytes = 1073741824;
    rescue.fileDone = rescue.rescued + rescue.bad;
    rescue.shownPosition = 402653185;
    rescue.speed = "2048.00";
    win.follow([&] { return rescue; });
    win.subBlockRaised(64, 2048);
    win.paintLatest();
    shoot("progress_rescue_running.png");
    pausedShot = "progress_rescue_paused.png";
    answer.start(50);
    AskAndWait(win);
    rescue.phase = velmora::RescuePhase::Retry;
    rescue.pass = 1;
    win.paintLatest();
    shoot("progress_rescue_after_pause.png");
    win.follow({});
    return 0;
}
