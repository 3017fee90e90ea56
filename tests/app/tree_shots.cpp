// Screenshots of a folder row, for looking at by eye; run by hand under a display with a window
// manager:
//   tests/app/under_wm.sh build/tests/app/tree_shots /work/shots
// Copies a small tree with a damaged file and a folder that cannot be listed (made up over the
// real disk) and writes tree_running.png (the row counting its files), tree_summary.png (the
// summary box), tree_row.png (the row's outcome and menu) and tree_hurt.png (the list of hurt
// files).
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "Fakes.h"
#include "HurtFilesWindow.h"
#include "MainWindow.h"
#include "PauseWindow.h"
#include "Shots.h"
#include "TaskListView.h"
#include "TempDir.h"
#include "VelmoraApplication.h"

namespace {

// The real disk with chosen byte ranges unreadable and chosen folders that cannot be listed, as
// a directory block on a damaged medium.
using TreeFaults = velmora::test::PatchyFileSystem;

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString folder = PrepareShots(argc, argv);
    QTemporaryDir dir;
    const QString disc = dir.filePath(QStringLiteral("照片"));
    for (const char* sub : {"2019/春节", "2019/旅行", "2020", "空文件夹"})
        QDir().mkpath(disc + "/" + QString::fromUtf8(sub));
    for (int i = 0; i < 60; ++i)
        velmora::test::WriteFileBytes(
            (disc + QStringLiteral("/2019/旅行/IMG_%1.jpg").arg(1000 + i)).toStdString(),
            velmora::test::PatternBytes(20'000 + 700 * i, i));
    for (int i = 0; i < 5; ++i)
        velmora::test::WriteFileBytes(
            (disc + QStringLiteral("/2019/春节/IMG_%1.jpg").arg(2000 + i)).toStdString(),
            velmora::test::PatternBytes(30'000, i));
    velmora::test::WriteFileBytes((disc + QStringLiteral("/2020/视频.mp4")).toStdString(),
                                  velmora::test::PatternBytes(900'000));
    ::mkfifo((disc + QStringLiteral("/2020/管道")).toLocal8Bit().constData(), 0644);
    const QString out = dir.filePath(QStringLiteral("备份"));
    QDir().mkpath(out);

    TreeFaults files;
    files.addBadRange((disc + QStringLiteral("/2020/视频.mp4")).toStdString(), 100'000, 140'000);
    files.addBadRange((disc + QStringLiteral("/2019/旅行/IMG_1007.jpg")).toStdString(), 3000, 3001);
    files.unlisted.insert((disc + QStringLiteral("/2019/春节")).toStdString());
    // Slow enough for the row's count to be seen.
    files.beforeRead = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };

    fmMain = new TfmMain(folder + QStringLiteral("/setting.ini"));
    fmPauseWindow = new TfmPauseWindow(fmMain->copyRun(), fmMain);
    fmPauseWindow->endPosText = [] { return fmMain->options().values().endPos; };
    fmMain->attachProgress(*fmPauseWindow);
    fmMain->setFileSystem(&files);
    fmMain->tbBufferSize->setValue(3);  // 8 KiB
    fmMain->show();
    TaskListView* list = fmMain->lvTask;
    list->appendRow(disc);
    list->setTargetText(0, out + QLatin1Char('/'));

    const auto screen = [&](const char* name) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("%s\n", qPrintable(path));
    };

    bool running = false;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            operatorTimer.stop();
            QTimer::singleShot(0, [&, box] {
                Wait(600);
                screen("tree_summary.png");
                box->button(QMessageBox::Ok)->click();
            });
            return;
        }
        if (!running && list->statusText(0).contains(QStringLiteral("个文件"))) {
            running = true;
            QTimer::singleShot(0, [&] {
                fmPauseWindow->move(fmMain->frameGeometry().bottomLeft() + QPoint(0, 10));
                Wait(900);
                screen("tree_running.png");
            });
        }
    });
    operatorTimer.start(20);

    Wait(500);
    fmMain->bnStart->click();
    Wait(500);
    list->topLevelItem(0)->setSelected(true);
    fmMain->PopupMenu->popup(list->viewport()->mapToGlobal(QPoint(60, 30)));
    Wait(600);
    screen("tree_row.png");
    fmMain->PopupMenu->hide();
    fmMain->miHurtFiles->trigger();
    Wait(800);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* hurt = qobject_cast<TfmHurtFiles*>(w); hurt && hurt->isVisible()) {
            hurt->move(fmMain->frameGeometry().left() - 40, fmMain->frameGeometry().top() + 160);
            Wait(400);
            hurt->grab().save(folder + QStringLiteral("/tree_hurt.png"));
        }
    screen("tree_hurt_screen.png");
    return 0;
}
