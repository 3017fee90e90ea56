// Screenshots of the rescue mode's controls in the main window and of the block map of a rescue,
// for looking at by eye; run by hand under a display with a window manager:
//   tests/app/under_wm.sh build/tests/app/rescue_shots /work/shots
// Writes rescue_main.png (the screen: the main window with "抢救模式" ticked and its tooltip),
// rescue_group.png (the group box it stands in, at twice the size), blockmap_rescue.png (a rescue's
// map in all five states, a cell's tooltip shown) and blockmap_plain.png (a plain copy's map).
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "BlockMapWindow.h"
#include "DamageReport.h"
#include "MainWindow.h"
#include "Shots.h"
#include "VelmoraApplication.h"

using velmora::MapState;

namespace {

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A rescue of a 700 MiB disc part-way through its scrape: most of it rescued, a scratch of
// failed areas in the middle (trimmed, to scrape, unreadable sectors), and the tail that the
// backward pass has not reached yet.
velmora::BlockMap RescueMap(int64_t size) {
    constexpr int64_t MiB = 1 << 20;
    velmora::BlockMap map(size, MapState::Finished);
    for (int64_t at = 200 * MiB; at < 320 * MiB; at += 9 * MiB) {
        map.mark(at, 3 * MiB, MapState::NotScraped);
        map.mark(at + MiB, 64 * 1024, MapState::BadSector);
    }
    for (int64_t at = 410 * MiB; at < 470 * MiB; at += 7 * MiB)
        map.mark(at, 2 * MiB, MapState::NotTrimmed);
    map.mark(480 * MiB, 512 * 1024, MapState::BadSector);
    map.mark(600 * MiB, size - 600 * MiB, MapState::NotTried);
    return map;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString folder = PrepareShots(argc, argv);
    const auto screen = [&](const char* name) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("%s\n", qPrintable(path));
    };
    const auto save = [&](const QPixmap& shot, const char* name) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        shot.save(path);
        std::printf("%s\n", qPrintable(path));
    };

    TfmMain main(folder + QStringLiteral("/setting.ini"));
    main.show();
    main.ckRescue->setChecked(true);
    Wait(800);
    QToolTip::showText(main.ckRescue->mapToGlobal(main.ckRescue->rect().center()),
                       main.ckRescue->toolTip(), main.ckRescue);
    Wait(500);
    screen("rescue_main.png");
    QToolTip::hideText();
    const QPixmap group = main.GroupBox2->grab();
    save(group.scaled(group.size() * 2), "rescue_group.png");

    constexpr int64_t Size = 700LL << 20;
    velmora::DamageReport report;
    velmora::RowRange range;
    range.source = "/dev/sr0";
    range.target = "/home/op/rescue/disc.iso";
    range.sourceSize = range.length = Size;
    report.rowBegins(0, range);
    report.rescuing(RescueMap(Size), {(230LL << 20) + 4096, 512});
    auto* map = new TfmBlockMap(report, [] { return 0; });
    map->move(660, 40);
    map->show();
    Wait(800);
    BlockGrid* grid = map->pnBlocks;
    const int scraped = static_cast<int>((200LL << 20) / grid->cellBytes());
    QToolTip::showText(grid->mapToGlobal(grid->cellRect(scraped).center()), grid->cellText(scraped),
                       grid);
    Wait(500);
    save(map->grab(), "blockmap_rescue.png");
    screen("blockmap_rescue_screen.png");
    QToolTip::hideText();

    // A plain copy half-way with two unreadable areas: its map as it always looked.
    velmora::DamageReport plain;
    range.source = "/media/cdrom/VIDEO_TS/VTS_01_1.VOB";
    range.sourceSize = range.length = 64LL << 20;
    plain.rowBegins(0, range);
    plain.unreadable(10LL << 20, 300'000, true);
    plain.handledTo(20LL << 20);
    plain.unreadable(20LL << 20, 70'000, false);
    plain.handledTo(40LL << 20);
    auto* plainMap = new TfmBlockMap(plain, [] { return 0; });
    plainMap->show();
    Wait(800);
    save(plainMap->grab(), "blockmap_plain.png");
    delete plainMap;
    delete map;
    return 0;
}
