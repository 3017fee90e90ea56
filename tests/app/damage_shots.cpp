// Screenshots of what the windows tell of a damaged copy, for looking at by eye; run by hand under
// a display with a window manager:
//   Xvfb :95 -screen 0 1280x1024x24 & DISPLAY=:95 openbox & DISPLAY=:95 ./damage_shots /work/shots
// Writes damage_tasklist.png (the screen after a damaged run, the damage tooltip shown) and
// damage_blockmap.png / damage_blockmap_screen.png (the block map during a paused run).
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "BlockMapWindow.h"
#include "Fakes.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "Shots.h"
#include "TaskListView.h"
#include "TempDir.h"
#include "VelmoraApplication.h"

using velmora::test::BadKind;

// Copies three rows from a fake file system and photographs the task list with its damage tooltip,
// then runs the first row again so that it pauses, and photographs the block map. Nobody sits at
// the screen: operatorTimer answers the boxes and the pause while the main flow clicks and waits,
// so it must be running before the first click on bnStart.
int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString folder = PrepareShots(argc, argv);

    velmora::test::FakeFileSystem files;
    files.addFolder("/home/op/rescue/");
    const std::string vob = "/media/cdrom/VIDEO_TS/VTS_01_1.VOB";
    files.addFile(vob, velmora::test::PatternBytes(4 << 20));
    // The starts 1,500,000 and 1,502,000 are closer together than the 9,000 added to each, so
    // those two ranges overlap, while 300,000 and 310,000 leave a gap of 1,000 bytes.
    for (int64_t at : {300'000, 310'000, 1'500'000, 1'502'000, 2'900'000, 3'700'000})
        files.addBadRange(vob, at, at + 9000, BadKind::Error);
    files.addFile("/media/cdrom/VIDEO_TS/VTS_01_0.IFO", velmora::test::PatternBytes(30'000));
    const std::string scratched = "/media/cdrom/VIDEO_TS/VTS_02_1.VOB";
    files.addFile(scratched, velmora::test::PatternBytes(1 << 20));
    // The starts run from 4,096 to 1,044,096 in steps of 40,000, which makes 27 bad spots spread
    // over the whole 1 MiB file.
    for (int64_t at = 4096; at < (1 << 20); at += 40'000)
        files.addBadRange(scratched, at, at + 1, BadKind::Error);

    fmMain = new TfmMain(folder + QStringLiteral("/setting.ini"));
    // The pause window takes the copy run and its parent from fmMain, so the main window has to
    // exist first.
    fmPauseWindow = new TfmPauseWindow(fmMain->copyRun(), fmMain);
    fmPauseWindow->endPosText = [] { return fmMain->options().values().endPos; };
    fmPauseWindow->openBlockMap = [](const QRect& keepClear) {
        fmMain->openRunBlockMap(keepClear);
    };
    fmMain->attachProgress(*fmPauseWindow);
    fmMain->setFileSystem(&files);
    fmMain->show();
    TaskListView* list = fmMain->lvTask;
    // The order fixes the row numbers used below: 0 is the large VOB, 1 the IFO and 2 the
    // scratched VOB.
    for (const std::string& s :
         {vob, std::string("/media/cdrom/VIDEO_TS/VTS_01_0.IFO"), scratched}) {
        const int row = list->appendRow(QString::fromStdString(s));
        list->setTargetText(row, QStringLiteral("/home/op/rescue/"));
    }
    fmMain->tbBufferSize->setValue(3);  // 8 KiB
    fmMain->ckJiggle->setChecked(true);
    fmMain->tbJiggleSize->setValue(9);  // 512 bytes

    // A nested event loop rather than a sleep, so painting, timers and queued calls go on during
    // the wait.
    const auto wait = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const auto screen = [&](const char* name) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("%s\n", qPrintable(path));
    };

    // Every box (the summary) is confirmed; a pause opens the block map and is photographed.
    bool paused = false;
    QTimer operatorTimer;
    // The timer also ticks inside nested event loops, so it can answer a modal box while the code
    // that opened the box is still waiting for it. A box is dealt with before any pause.
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (!fmPauseWindow->awaitingAnswer() || paused) return;
        // Set before the work is queued and never reset: the waits below let this timer tick
        // again, and without the flag each tick would queue another round for the same pause.
        paused = true;
        // Queued, so that this slot returns at once and the timer can go on ticking during the
        // waits.
        QTimer::singleShot(0, [&] {
            fmPauseWindow->findChild<QAction*>(QStringLiteral("miBlockMap"))->trigger();
            wait(800);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* map = qobject_cast<TfmBlockMap*>(w); map && map->isVisible()) {
                    map->move(660, 40);
                    wait(400);
                    // This grab renders the widget alone, without its window frame; the screen
                    // shot below shows the map among the other windows.
                    map->grab().save(folder + QStringLiteral("/damage_blockmap.png"));
                }
            screen("damage_blockmap_screen.png");
            fmPauseWindow->findChild<QRadioButton*>(QStringLiteral("rbStopAll"))->click();
            fmPauseWindow->findChild<QPushButton*>(QStringLiteral("bnContinue"))->click();
        });
    });
    operatorTimer.start(20);

    wait(500);
    fmMain->bnStart->click();
    wait(500);
    // The rectangle is in the viewport's coordinates, so it is the viewport, not the list, that
    // maps it to the screen.
    const QRect cell = list->visualRect(list->model()->index(2, TaskListView::DamageColumn));
    QToolTip::showText(list->viewport()->mapToGlobal(cell.center()),
                       list->topLevelItem(2)->toolTip(TaskListView::DamageColumn), list);
    wait(500);
    screen("damage_tasklist.png");
    QToolTip::hideText();

    // A second run of the first row that pauses part-way.
    delete list->takeTopLevelItem(2);
    // Row 2 went first, so row 1 still has its number here. A taken item belongs to the caller,
    // hence the delete.
    delete list->takeTopLevelItem(1);
    fmMain->ckPartPause->setChecked(true);
    fmMain->edPauseSize->setText(QStringLiteral("300"));
    fmMain->bnStart->click();
    // If the pause is handled inside this wait, its own 800 and 400 ms waits are nested in it, so
    // this one returns only after they have ended, although it asks for 300 ms.
    wait(300);
    return 0;
}
