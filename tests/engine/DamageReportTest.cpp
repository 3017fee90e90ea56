#include <gtest/gtest.h>

#include <thread>

#include "DamageReport.h"
#include "Fakes.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// A task list that looks at the report when a row ends, as a window does.
class ReportingTaskList : public FakeTaskList {
public:
    explicit ReportingTaskList(DamageReport& report) : report_(report) {}
    std::vector<std::optional<RowDamage>> seenAtStatus;
    void rowEnds(int row, RowOutcome outcome) override {
        FakeTaskList::rowEnds(row, outcome);
        seenAtStatus.push_back(report_.record(report_.recordOf(row)));
    }

private:
    DamageReport& report_;
};

// Runs over three rows: a damaged source, a missing one and a clean one, in 2 KiB blocks.
struct DamageReportTest : ::testing::Test {
    EngineRig rig;
    DamageReport report;
    ReportingTaskList tasks{report};

    void SetUp() override {
        rig.files.addFolder("/in/");
        rig.files.addFolder("/out/");
        rig.files.addFile("/in/bad.bin", PatternBytes(10000));
        rig.files.addFile("/in/good.bin", PatternBytes(3000));
        rig.options.values.bufferSizePosition = 1;
        tasks.add("/in/bad.bin", "/out/");
        tasks.add("/in/missing.bin", "/out/");
        tasks.add("/in/good.bin", "/out/good.bin");
    }
    void start() {
        TaskRunner({rig.run, tasks, rig.options, rig.view, rig.pause, rig.host, rig.files,
                    rig.clock, rig.throughput, &report})
            .run();
    }
};

TEST_F(DamageReportTest, EachRowGetsItsRangesComplete) {
    rig.files.addBadRange("/in/bad.bin", 3000, 3100, BadKind::Short);  // block 2: kept to 3000
    rig.files.addBadRange("/in/bad.bin", 9000, 9001, BadKind::Error);  // the tail block
    start();

    ASSERT_EQ(tasks.seenAtStatus.size(), 3u);
    const std::optional<RowDamage>& bad = tasks.seenAtStatus[0];
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->ended);
    EXPECT_TRUE(bad->finished());
    EXPECT_EQ(bad->range.target, "/out/bad.bin");
    EXPECT_EQ(bad->range.sourceSize, 10000);
    EXPECT_EQ(bad->unreadable(), (std::vector<ByteRange>{{3000, 1096}, {8192, 1808}}));
    EXPECT_EQ(bad->unreadableBytes(), 1096 + 1808);
    EXPECT_FALSE(tasks.seenAtStatus[1]) << "a missing source never began copying";
    ASSERT_TRUE(tasks.seenAtStatus[2]);
    EXPECT_EQ(tasks.seenAtStatus[2]->unreadableBytes(), 0);
    EXPECT_EQ(tasks.seenAtStatus[2]->handledEnd, 3000);
    EXPECT_EQ(report.currentRecord(), report.recordOf(2));
}

TEST_F(DamageReportTest, ARangeAndAStopShowHowFarTheCopyCame) {
    rig.options.values.range = true;
    rig.options.values.startPos = "1001";
    rig.options.values.endPos = "9000";
    rig.files.addBadRange("/in/bad.bin", 1500, 1600, BadKind::Error);
    rig.options.values.fillBad = false;
    rig.host.stopAtPump = 2;  // after the second block of the first row
    start();

    const std::optional<RowDamage> r = report.record(report.recordOf(0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->range.start, 1000);
    EXPECT_EQ(r->rangeEnd(), 9000);
    EXPECT_EQ(r->handledEnd, 1000 + 2 * 2048);
    EXPECT_FALSE(r->finished());
    EXPECT_TRUE(r->ended);
    EXPECT_EQ(r->unreadable(), (std::vector<ByteRange>{{1000, 2048}}));  // dropped whole
    // The record is a map of the whole source, as a map file holds it.
    using enum MapState;
    EXPECT_EQ(r->map.blocks(), (std::vector<MapBlock>{{0, 1000, NotTried},
                                                      {1000, 2048, BadSector},
                                                      {3048, 2048, Finished},
                                                      {5096, 4904, NotTried}}));
    EXPECT_EQ(report.recordOf(2), -1) << "the stop left the last row untouched";
}

// A report that notes where its record says the copy reads, at every read.
class ReadingLog : public DamageReport {
public:
    std::vector<ReadingAt> seen;
    void reading(int64_t blockStart, int64_t blockLength, int64_t position,
                 bool subBlock) override {
        DamageReport::reading(blockStart, blockLength, position, subBlock);
        seen.push_back(record(currentRecord())->reading);
    }
};

TEST(DamageReportReading, ASubBlockPassMovesThroughItsBlockAndTheRowsEndClearsIt) {
    EngineRig rig;
    ReadingLog report;
    rig.files.addFolder("/out/");
    rig.files.addFile("/in.bin", PatternBytes(3 * 2048));
    rig.files.addBadRange("/in.bin", 2048 + 1100, 4096, BadKind::Error);
    rig.options.values.bufferSizePosition = 1;
    rig.options.values.jiggle = true;  // 64-byte sub-blocks
    rig.tasks.add("/in.bin", "/out/a.bin");
    ReadingAt afterPass;  // after block 2, where a pause would show it
    rig.host.onPump[2] = [&] { afterPass = report.record(report.currentRecord())->reading; };
    TaskRunner({rig.run, rig.tasks, rig.options, rig.view, rig.pause, rig.host, rig.files,
                rig.clock, rig.throughput, &report})
        .run();
    EXPECT_EQ(afterPass.position, 4096) << "the copy stands at the next block";
    EXPECT_FALSE(afterPass.subBlock);

    // Block 1, block 2 and its 32 sub-blocks, block 3.
    ASSERT_EQ(report.seen.size(), 1u + 1u + 32u + 1u);
    const auto at = [&](size_t i) { return report.seen[i]; };
    EXPECT_EQ(at(0).block, (ByteRange{0, 2048}));
    EXPECT_FALSE(at(1).subBlock);
    for (size_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        const ReadingAt r = at(2 + k);
        EXPECT_TRUE(r.subBlock);
        EXPECT_EQ(r.block, (ByteRange{2048, 2048}));
        EXPECT_EQ(r.doneInBlock(), int64_t(k) * 64);
    }
    EXPECT_EQ(at(34).block, (ByteRange{4096, 2048}));
    EXPECT_FALSE(at(34).subBlock);
    const std::optional<RowDamage> ended = report.record(report.recordOf(0));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->reading.active()) << "no position once the row's copy is over";
}

TEST_F(DamageReportTest, ANewRunKeepsEarlierRecordsButMapsOnlyItsOwnRows) {
    start();
    const int first = report.recordOf(0);
    ASSERT_GE(first, 0);
    tasks.rows.erase(tasks.rows.begin());  // good.bin is now row 1
    start();
    EXPECT_EQ(report.recordOf(0), -1);
    EXPECT_NE(report.recordOf(1), -1);
    EXPECT_EQ(report.record(first)->range.source, "/in/bad.bin");
}

// The summary box's count: rows of the latest run with bytes filled, and with bytes dropped, with
// the bytes their damage column shows.
TEST_F(DamageReportTest, RunLossCountsTheLatestRunsFilledAndDroppedBytes) {
    rig.files.addBadRange("/in/bad.bin", 3000, 3100, BadKind::Short);   // 1096 bytes filled
    rig.files.addBadRange("/in/good.bin", 2500, 2600, BadKind::Error);  // the 952-byte tail
    // Dropped from the third row on: the options are read at every failed read.
    rig.host.onPump = {{5, [&] { rig.options.values.fillBad = false; }}};
    start();
    const RunLoss loss = report.runLoss();
    EXPECT_EQ(loss.filledRows, 1);
    EXPECT_EQ(loss.filledBytes, 1096);
    EXPECT_EQ(loss.droppedRows, 1);
    EXPECT_EQ(loss.droppedBytes, 952);
    EXPECT_EQ(loss.filledBytes + loss.droppedBytes,
              report.record(report.recordOf(0))->unreadableBytes() +
                  report.record(report.recordOf(2))->unreadableBytes());
    EXPECT_EQ(LossLines(loss),
              "\r\n    其中 1 个文件有无法读取的数据，共 1096 字节（已填充）"
              "\r\n    其中 1 个文件有无法读取的数据，共 952 字节（已丢弃）");

    // The next run reads everything: its summary adds nothing.
    tasks.rows = {{"/in/bad.bin", "", "/out/again.bin"}};
    rig.options.values.range = true;
    rig.options.values.startPos = "4097";
    start();
    EXPECT_EQ(report.runLoss().filledRows + report.runLoss().droppedRows, 0);
    EXPECT_EQ(LossLines(report.runLoss()), "");
}

TEST(CellStates, MarkEveryCellByItsWorstByte) {
    struct Case {
        const char* name;
        int64_t start, length, handled, cellBytes;
        std::vector<ByteRange> damage;
        std::string cells;  // r read, x unreadable, . not yet
    };
    const Case cases[] = {
        {"clean and done", 0, 40, 40, 10, {}, "rrrr"},
        {"nothing handled", 0, 40, 0, 10, {}, "...."},
        {"half a cell handled is not yet", 0, 40, 15, 10, {}, "r..."},
        {"one bad byte spoils its cell", 0, 40, 40, 10, {{19, 1}}, "rxrr"},
        {"a range over a cell border", 0, 40, 40, 10, {{9, 2}}, "xxrr"},
        {"a shorter last cell", 0, 35, 35, 10, {{34, 1}}, "rrrx"},
        {"ranges outside the range count not", 100, 30, 130, 10, {{90, 10}, {130, 5}}, "rrr"},
        {"a range start inside the cells", 100, 30, 130, 10, {{105, 1}}, "xrr"},
        {"damage beyond the handled end", 0, 40, 20, 10, {{20, 5}}, "rrx."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamageReport report;
        report.rowBegins(0, {"/s", "/t", 200, c.start, c.length, false});
        for (const ByteRange& r : c.damage) report.unreadable(r.pos, r.size, true);
        report.handledTo(c.handled);
        std::string cells;
        for (SpanState s : CellStates(*report.record(0), c.cellBytes))
            cells += s == SpanState::Read ? 'r' : s == SpanState::Unreadable ? 'x' : '.';
        EXPECT_EQ(cells, c.cells);
    }
}

// A reader on another thread sees whole, consistent records while the copy feeds the report.
TEST(DamageReportThreads, ReaderSeesConsistentRecordsWhileTheCopyWrites) {
    DamageReport report;
    constexpr int64_t Blocks = 20000;
    std::thread copy([&] {
        report.runBegins();
        report.rowBegins(0, {"/s", "/t", Blocks * 4, 0, Blocks * 4, false});
        for (int64_t b = 0; b < Blocks; ++b) {
            if (b % 3 == 0) report.unreadable(b * 4, 2, true);
            report.handledTo((b + 1) * 4);
        }
        report.rowEnds(0);
    });
    uint64_t seen = 0;
    bool ended = false;
    while (!ended) {
        if (report.changes() == seen) continue;
        seen = report.changes();
        const std::optional<RowDamage> r = report.record(report.currentRecord());
        if (!r) continue;
        ended = r->ended;
        const int64_t blocksDone = r->handledEnd / 4;
        // Every third handled block holds one range; the block being worked on may add one more.
        const auto n = static_cast<int64_t>(r->unreadable().size());
        ASSERT_GE(n, (blocksDone + 2) / 3);
        ASSERT_LE(n, (blocksDone + 2) / 3 + 1);
    }
    copy.join();
    EXPECT_EQ(report.record(report.recordOf(0))->unreadableBytes(), (Blocks + 2) / 3 * 2);
}

}  // namespace
}  // namespace velmora::test
