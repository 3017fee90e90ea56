/*
 * Runs the copy engine over fake in-memory files with planted unreadable ranges and checks what
 * reaches the target, the damage log, the progress view and the row's status. A test plants the
 * range, sets options on the rig, calls start() and then reads back what the fakes recorded. The
 * engine reads block by block, and the options decide what becomes of a bad block: retry it,
 * re-read it in 64-byte pieces, fill the missing bytes, or leave it out. The fakes keep their
 * records between starts, so a test that starts one rig repeatedly clears the records it compares.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// One file of three 2 KiB blocks; the middle block is where the damage goes.
struct BadAreaTest : ::testing::Test {
    EngineRig rig;
    std::string source = PatternBytes(6144);

    void SetUp() override {
        rig.files.addFolder("/in/");
        rig.files.addFolder("/out/");
        rig.files.addFile("/in/a.bin", source);
        // Position 1 gives the 2048-byte blocks that the offsets in these tests rest on: the
        // middle block is [2048, 4096).
        rig.options.values.bufferSizePosition = 1;
        rig.tasks.add("/in/a.bin", "/out/a.bin");
    }
    std::string target() { return rig.files.contents("/out/a.bin"); }
    // The source with [begin, end) replaced by `fill`.
    std::string filled(int64_t begin, int64_t end, char fill) {
        std::string s = source;
        // The range is half-open and must lie within the source, as nothing here checks the index.
        for (int64_t i = begin; i < end; ++i) s[i] = fill;
        return s;
    }
};

TEST_F(BadAreaTest, FillsAnUnreadableBlockWithTheFillByte) {
    struct Case {
        const char* text;
        char byte;
    };
    // The number is cut to its low byte, so 256 becomes 0 and -1 becomes 0xff; text that is no
    // number gives 0.
    const Case cases[] = {{"00", 0},      {"255", '\xff'}, {"256", 0},
                          {"-1", '\xff'}, {"abc", 0},      {"65", 'A'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EngineRig& r = rig;
        r.files.addFile("/in/a.bin", source);
        // One bad byte costs the whole block, because a read that ends in an error delivers
        // nothing.
        r.files.addBadRange("/in/a.bin", 3000, 3001, BadKind::Error);
        r.options.values.fillByte = c.text;
        r.damage.entries.clear();
        r.start();
        EXPECT_EQ(target(), filled(2048, 4096, c.byte));
        EXPECT_EQ(r.tasks.rows[0].status, "完成");
        EXPECT_EQ(r.damage.entries, (std::vector<DamageLog::Entry>{{2048, 2048, true}}));
    }
}

TEST_F(BadAreaTest, KeepsTheBytesThatAShortReadDelivered) {
    // The short read delivers 3000 - 2048 = 952 bytes, so only the other 1096 are filled and
    // logged.
    rig.files.addBadRange("/in/a.bin", 3000, 3001, BadKind::Short);
    rig.options.values.fillByte = "7";
    rig.start();
    EXPECT_EQ(target(), filled(3000, 4096, 7));
    EXPECT_EQ(rig.damage.entries, (std::vector<DamageLog::Entry>{{3000, 1096, true}}));
}

TEST_F(BadAreaTest, SubBlockPassKeepsTheReadableFirstPart) {
    // Only the second part of the middle block is unreadable, from an offset inside a sub-block.
    for (BadKind kind : {BadKind::Error, BadKind::Short}) {
        SCOPED_TRACE(kind == BadKind::Error ? "errors" : "short reads");
        EngineRig& r = rig;
        r.files.addFile("/in/a.bin", source);
        r.files.addBadRange("/in/a.bin", 2048 + 1100, 4096, kind);
        r.options.values.jiggle = true;  // 64-byte sub-blocks
        r.options.values.fillByte = "170";
        // Without this the second round would still see the first round's positions at the front.
        r.view.repaintedPositions.clear();
        r.start();
        if (kind == BadKind::Error) {
            // Whole sub-blocks: 1100 lies in the sub-block starting at 1088.
            EXPECT_EQ(target(), filled(2048 + 1088, 4096, '\xaa'));
            // 2048 / 64 = 32 pieces; the positions shown count from 1, so the second piece shows
            // as 2048 + 64 + 1.
            EXPECT_EQ(r.view.repaintedPositions.size(), 32u);  // every sub-block read once
            EXPECT_EQ(r.view.repaintedPositions[1], 2048 + 65);
        } else {
            // The block read delivered 1100 bytes: they are kept, the rest re-read and filled.
            EXPECT_EQ(target(), filled(2048 + 1100, 4096, '\xaa'));
            EXPECT_EQ(r.view.repaintedPositions.front(), 2048 + 1100 + 1);
        }
    }
}

TEST_F(BadAreaTest, SubBlockPassCoversATailShorterThanASubBlock) {
    rig.files.addFile("/in/a.bin", source.substr(0, 4096 + 10));
    rig.files.addBadRange("/in/a.bin", 4096, 4106, BadKind::Error);
    rig.options.values.jiggle = true;
    rig.options.values.fillByte = "1";
    rig.start();
    EXPECT_EQ(target(), source.substr(0, 4096) + std::string(10, '\1'));
    const auto& reads = rig.files.reads("/in/a.bin");
    EXPECT_EQ(reads.back().position, 4096);
    // The last piece is cut to the 10 bytes that the file still has, not a full 64.
    EXPECT_EQ(reads.back().count, 10);
}

TEST_F(BadAreaTest, DiscardLeavesTheBlockOutAndLaterBlocksFollowWithoutAGap) {
    // The block's first byte is bad, so even a short read has nothing to keep.
    rig.files.addBadRange("/in/a.bin", 2048, 2049, BadKind::Short);
    rig.options.values.fillBad = false;
    rig.start();
    EXPECT_EQ(target(), source.substr(0, 2048) + source.substr(4096));
    // Progress counts source bytes passed, the dropped block included, though the target holds
    // only 4096.
    EXPECT_EQ(rig.run.TotalBytes, 6144.0);
    EXPECT_EQ(rig.view.currentPos, 6144);
    // The false marks a block that was left out; filled ones are logged with true.
    EXPECT_EQ(rig.damage.entries, (std::vector<DamageLog::Entry>{{2048, 2048, false}}));
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
}

TEST_F(BadAreaTest, RetryRule) {
    struct Case {
        const char* name;
        bool retry;
        const char* times;
        int failures;  // reads that fail before the range heals (-1: never)
        size_t attempts;
        bool healed;
    };
    const Case cases[] = {
        {"count box empty", true, "", -1, 1, false},
        {"box unticked ignores the count", false, "3", 2, 1, false},
        {"three attempts, never heals", true, "3", -1, 3, false},
        {"heals on the third attempt", true, "3", 2, 3, true},
        {"heals on the second attempt", true, "5", 1, 2, true},
        {"negative count", true, "-2", -1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps reads and shown attempts from adding up across cases.
        EngineRig r;
        r.files.addFolder("/in/");
        r.files.addFolder("/out/");
        r.files.addFile("/in/a.bin", source);
        r.files.addBadRange("/in/a.bin", 2048, 2100, BadKind::Error, c.failures);
        r.options.values.bufferSizePosition = 1;
        r.options.values.retry = c.retry;
        r.options.values.retryTimes = c.times;
        r.tasks.add("/in/a.bin", "/out/a.bin");
        r.start();
        // The two healthy blocks take one read each; the rest are attempts on the middle one.
        EXPECT_EQ(r.files.reads("/in/a.bin").size(), 2 + c.attempts);
        std::vector<int> shown;
        // Only failed attempts are shown: healing on the third read shows 1 and 2, while three
        // failures show 1, 2 and 3.
        for (size_t i = 1; i <= (c.healed ? c.attempts - 1 : c.attempts); ++i)
            shown.push_back(static_cast<int>(i));
        EXPECT_EQ(r.view.attempts, shown);
        EXPECT_EQ(r.files.contents("/out/a.bin"), c.healed ? source : filled(2048, 4096, 0));
        EXPECT_FALSE(r.view.retryShown);  // the last block read whole
    }
}

TEST_F(BadAreaTest, RetryPanelStaysUntilAWholeRead) {
    // The cut makes the damaged block the last one, so no whole read follows to hide the panel.
    rig.files.addFile("/in/a.bin", source.substr(0, 4096));
    rig.files.addBadRange("/in/a.bin", 2048, 4096, BadKind::Error);
    rig.start();
    EXPECT_TRUE(rig.view.retryShown);
    EXPECT_EQ(rig.view.lastAttempt, 1);
}

}  // namespace
}  // namespace velmora::test
