// Screenshots of a rescue row's files, for looking at by eye; run by hand under a display with a
// window manager:
//   tests/app/under_wm.sh build/tests/app/files_shots /work/shots
// Builds a small ext4 image (mkfs.ext4 -d, debugfs, dumpe2fs) with a map that holds bad sectors
// in two files, a folder's block and the inode table, and a not-tried area, then writes
// files_table.png (the list of hit files), files_blockmap.png (the same beside a rescue's block
// map) and files_extract.png (the extraction's progress window, slowed down).
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BlockMapWindow.h"
#include "DamageReport.h"
#include "DiskFileSystem.h"
#include "ExtractWindow.h"
#include "FakeFsReader.h"
#include "FsReaderLoader.h"
#include "HurtFilesWindow.h"
#include "Shots.h"
#include "TempDir.h"
#include "VelmoraApplication.h"

using velmora::MapState;

namespace {

// Runs a nested event loop for the given time, so windows paint and queued results are delivered
// meanwhile, which a plain sleep would hold up.
void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Blocks for at most 30 seconds and returns standard output only. The exit code is not looked at:
// a program that cannot be started gives an empty string, which the callers below turn into offset
// 0.
QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Asks debugfs for the file's block numbers and turns the one at the zero-based index into a byte
// offset in the image. Number 1500 gives 1500 * 1024 = 1,536,000. The factor must match the block
// size given to mkfs.ext4 in main. An index past the end of the list gives 0.
int64_t BlockOf(const QString& image, const QString& path, int index) {
    const QStringList blocks = Run(QStringLiteral("debugfs"),
                                   {QStringLiteral("-R"), QStringLiteral("blocks ") + path, image})
                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return index < blocks.size() ? blocks[index].trimmed().toLongLong() * 1024 : 0;
}

}  // namespace

// Takes the three pictures in turn. The first two read a real ext4 image whose map is marked at
// places looked up in that image, once through a feed that stays the same and once through a feed
// that follows a damage report. The third runs an extraction over a slowed fake reader, so that it
// can be caught under way.
int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    const QString folder = PrepareShots(argc, argv);
    const auto save = [&](QWidget* window, const char* name) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        // Cut from the screen by the outer frame, so the window manager's border is in the
        // picture, and so is anything lying over the window at that moment.
        const QRect frame = window->frameGeometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(path);
        std::printf("%s\n", qPrintable(path));
    };

    QTemporaryDir dir;
    const auto at = [&](const QString& name) { return dir.filePath(name); };
    QDir().mkpath(at(QStringLiteral("tree/文档/报告")));
    QDir().mkpath(at(QStringLiteral("tree/photos")));
    // The photos grow from 30,000 to 41,000 bytes. IMG_1003 has 33,000 and so fills 33 blocks of 1
    // KiB, enough for the block index 5 used below.
    for (int i = 0; i < 12; ++i)
        velmora::test::WriteFileBytes(
            at(QStringLiteral("tree/photos/IMG_%1.jpg").arg(1000 + i)).toStdString(),
            velmora::test::PatternBytes(30000 + i * 1000, i));
    velmora::test::WriteFileBytes(at(QStringLiteral("tree/文档/报告/年度报告.odt")).toStdString(),
                                  velmora::test::PatternBytes(50000, 40));
    velmora::test::WriteFileBytes(at(QStringLiteral("tree/文档/清单.txt")).toStdString(),
                                  velmora::test::PatternBytes(9000, 41));
    const QString image = at(QStringLiteral("disk.img"));
    // The tree is written into the image without mounting it. The block size of 1024 and the size
    // of 8M are relied on below, by the offset sums and by Size.
    Run(QStringLiteral("mkfs.ext4"),
        {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("1024"),
         QStringLiteral("-d"), at(QStringLiteral("tree")), image, QStringLiteral("8M")});
    const QRegularExpression table(QStringLiteral("Inode table at (\\d+)"));
    // The first match is used, and its block number becomes a byte offset in the same way as in
    // BlockOf.
    const int64_t inodes =
        table.match(Run(QStringLiteral("dumpe2fs"), {image})).captured(1).toLongLong() * 1024;

    constexpr int64_t Size = 8 << 20;
    velmora::BlockMap map(Size, MapState::Finished);
    // Starts in the middle of the photo's sixth block and is 1,024 bytes long, so it covers that
    // block's second half and the first half of the block that follows on the disk.
    map.mark(BlockOf(image, QStringLiteral("/photos/IMG_1003.jpg"), 5) + 512, 1024,
             MapState::BadSector);
    map.mark(BlockOf(image, QStringLiteral("/文档/报告/年度报告.odt"), 20), 4096,
             MapState::BadSector);
    map.mark(inodes + 3 * 1024, 512, MapState::BadSector);
    map.mark(BlockOf(image, QStringLiteral("/photos/IMG_1009.jpg"), 0), 20 * 1024,
             MapState::NotTried);
    // The last 2 MiB, from 6 MiB up to the end of the 8 MiB image.
    map.mark(6 << 20, 2 << 20, MapState::NotTried);

    velmora::FsReaderLoader tsk;
    QThreadPool pool;
    RescueSource source{"/dev/sdb", image.toStdString(), map};
    RescueFilesFeed feed;
    // A constant version tells the window that the source does not change; the live feed below
    // passes on the report's change count instead.
    feed.version = [] { return uint64_t{0}; };
    feed.take = [&]() -> std::optional<RescueSource> { return source; };
    auto* files = new TfmRescueFiles(image, tsk, pool, feed);
    files->move(40, 40);
    files->show();
    Wait(1500);
    save(files, "files_table.png");
    delete files;

    velmora::DamageReport report;
    velmora::RowRange range;
    range.source = "/dev/sdb";
    range.target = image.toStdString();
    range.sourceSize = range.length = Size;
    report.rowBegins(0, range);
    report.rescuing(map, {6 << 20, 65536});
    auto* blocks = new TfmBlockMap(report, [] { return 0; });
    RescueFilesFeed live;
    live.version = [&] { return report.changes(); };
    // Each call builds the source from the report's current record. The record is used without a
    // test for empty, which relies on rowBegins having been called for row 0 above.
    live.take = [&]() -> std::optional<RescueSource> {
        std::optional<velmora::RowDamage> row = report.record(0);
        return RescueSource{row->range.source, row->range.target, row->map};
    };
    blocks->setFilesPanel(new RescueFilesPanel(tsk, pool, live));
    blocks->move(40, 40);
    blocks->show();
    Wait(1500);
    save(blocks, "files_blockmap.png");
    delete blocks;

    // The extraction slowed down over a fake reader, caught part-way.
    velmora::test::FakeFsLayout layout;
    layout.fileSystems = {{"ext4", 0, Size, ""}};
    // Forty files of 64 KiB lie end to end from offset 0, the last ending at 2,621,440, well below
    // the not-tried area at 6 MiB.
    for (int i = 0; i < 40; ++i)
        layout.files.push_back({"/photos/IMG_" + std::to_string(1000 + i) + ".jpg",
                                static_cast<uint64_t>(20 + i),
                                velmora::FsEntryKind::File,
                                {{int64_t(i) * 65536, 65536}}});
    velmora::test::FakeFsReaderFactory slow(layout);
    // Called once for each file, the pause would add up to 40 * 60 = 2,400 ms, so the picture at
    // 1,400 ms finds the extraction unfinished.
    slow.beforeContents = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    velmora::DiskFileSystem disk;
    QDir().mkpath(at(QStringLiteral("out")));
    TfmExtract extract(slow, disk, pool, source, at(QStringLiteral("out")), 0);
    extract.move(40, 40);
    // Set up before exec, which does not return until the dialog closes. The picture has to come
    // before the stop.
    QTimer::singleShot(1400, &extract, [&] {
        save(&extract, "files_extract.png");
        extract.bnStopClick();
    });
    extract.exec();
    std::printf("%s\n", qPrintable(extract.SummaryText()));
    // Jobs may still use the reader, the disk and the window, which are declared after the pool
    // and so destroyed before it; the pool has to be idle before main returns.
    pool.waitForDone();
    return 0;
}
