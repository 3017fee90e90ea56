// The cost of the block map of a rescue whose map has 100,000 blocks, run by hand (timed as a
// whole process against the same program doing no rounds; see the README's benchmark):
//   QT_QPA_PLATFORM=offscreen blockmap_speed cells 1000    the cells of 2,048, computed 1,000 times
//   QT_QPA_PLATFORM=offscreen blockmap_speed refresh 1000  the window's refresh, 1,000 times: the
//                                                          record copied from the report, the
//                                                          cells, the totals
//   QT_QPA_PLATFORM=offscreen blockmap_speed copy 1000     the record copied from the report only
//   QT_QPA_PLATFORM=offscreen blockmap_speed cells 0       the map built, nothing else
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BlockMapWindow.h"
#include "DamageReport.h"

using velmora::MapState;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool refresh = argc > 1 && std::strcmp(argv[1], "refresh") == 0;
    const bool copy = argc > 1 && std::strcmp(argv[1], "copy") == 0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;

    // 100,000 blocks over 4 GiB: the five states in turn, blocks of 40 KiB and 2 KiB.
    constexpr int64_t Size = 4LL << 30;
    velmora::BlockMap map(Size, MapState::Finished);
    const MapState states[] = {MapState::NotTried, MapState::NotTrimmed, MapState::NotScraped,
                               MapState::BadSector};
    int64_t at = 0;
    for (int i = 0; i < 50'000 && at < Size; ++i, at += 42 * 1024)
        map.mark(at, 2048, states[i % 4]);
    std::printf("blocks: %zu\n", map.blockCount());

    velmora::DamageReport report;
    velmora::RowRange range;
    range.source = "/dev/sdb";
    range.sourceSize = range.length = Size;
    report.rowBegins(0, range);
    report.rescuing(map, {0, 65536});
    const std::optional<velmora::RowDamage> row = report.record(0);

    size_t bad = 0;
    if (refresh) {
        TfmBlockMap window(report, [] { return 0; });
        for (int i = 0; i < rounds; ++i) {
            // Any change makes the next look read the record again.
            report.reading(int64_t(i) * 65536, 65536, int64_t(i) * 65536, false);
            window.TimerTimer();
        }
        bad = static_cast<size_t>(window.pnBlocks->currentCell());
    } else if (copy) {
        for (int i = 0; i < rounds; ++i) bad += report.record(0)->map.blockCount();
    } else {
        const int64_t cellBytes = (Size + BlockGrid::MaxCells - 1) / BlockGrid::MaxCells;
        for (int i = 0; i < rounds; ++i) {
            StateBytes bytes;
            bad += RescueCellStates(*row, cellBytes, &bytes).size();
        }
    }
    std::printf("rounds: %d (%zu)\n", rounds, bad);
    return 0;
}
