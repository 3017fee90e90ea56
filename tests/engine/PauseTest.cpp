/*
 * Runs whole copies on a fake rig to check what happens when a copy stops at a segment boundary,
 * at a user's request or on a bad area. Each test sets the options, queues scripted decisions and
 * then calls rig.start(), so the answers must be in place before the run. Afterwards it compares
 * the target's bytes, the row statuses and the pauses recorded in rig.pause.seen. Positions there
 * are byte offsets in the current file, multiples of the 2048-byte block. The second fixture
 * reuses the first with one row and an unreadable range.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// Three whole 2 KiB blocks and a tail, segment pauses after every block.
struct PauseTest : ::testing::Test {
    EngineRig rig;
    // 7000 bytes are 3 * 2048 = 6144 plus a tail of 856, so the block boundaries lie at 2048, 4096
    // and 6144.
    std::string source = PatternBytes(7000);
    // Same length as the source but from another seed, so the target's bytes show which file each
    // part was read from.
    std::string replacement = PatternBytes(7000, 9);

    void SetUp() override {
        rig.files.addFolder("/in/");
        rig.files.addFolder("/out/");
        rig.files.addFile("/in/a.bin", source);
        rig.files.addFile("/in/copy.bin", replacement);
        rig.options.values.bufferSizePosition = 1;
        // The path that a ChangePath answer switches to.
        rig.view.replacement = "/in/copy.bin";
        rig.tasks.add("/in/a.bin", "/out/a.bin");
        // Both rows read the same source into different targets, so a test can tell what carries
        // over from one file to the next.
        rig.tasks.add("/in/a.bin", "/out/b.bin");
    }
    std::string target(const char* name = "/out/a.bin") { return rig.files.contents(name); }
};

TEST_F(PauseTest, SegmentPauseAnsweredWithEachDecision) {
    rig.options.values.partPause = true;
    rig.options.values.pauseSize = "2";

    SCOPED_TRACE("n: the copy goes on");
    // One answer for each file: with two blocks to a segment, each file pauses once, at 4096.
    rig.pause.answer(ScriptedPause::Choice::Continue);
    rig.pause.answer(ScriptedPause::Choice::Continue);
    rig.start();
    EXPECT_EQ(target(), source);
    ASSERT_EQ(rig.pause.seen.size(), 2u);  // after block 2 of each file; never after the tail
    EXPECT_EQ(rig.pause.seen[0].reason, PauseReason::Segment);
    EXPECT_EQ(rig.pause.seen[0].position, 4096);
    EXPECT_FALSE(rig.pause.seen[0].timerOn);
    EXPECT_TRUE(rig.options.values.partPause);
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
    // One message for the whole run, not one for each file.
    EXPECT_EQ(rig.host.messages.size(), 1u);
}

TEST_F(PauseTest, ChangePathAtASegmentPauseTakesTheRestFromTheReplacement) {
    rig.options.values.partPause = true;
    rig.options.values.pauseSize = "2";
    // With one row left, the single scripted answer covers the whole run.
    rig.tasks.rows.pop_back();
    rig.pause.answer(ScriptedPause::Choice::ChangePath);
    rig.start();
    // The switch keeps the position: the first 4096 bytes stay as copied and the replacement is
    // read from offset 4096, not from its start.
    EXPECT_EQ(target(), source.substr(0, 4096) + replacement.substr(4096));
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
    // Neither the abandoned source nor the replacement may stay open after the run.
    EXPECT_EQ(rig.files.openCount(), 0);
}

TEST_F(PauseTest, SkipAtASegmentPauseEndsTheFileAndCountsItsRange) {
    rig.options.values.partPause = true;
    rig.pause.answer(ScriptedPause::Choice::SkipFile);
    rig.pause.answer(ScriptedPause::Choice::Continue,
                     false);  // second file: stop pausing from here on
    rig.start();
    // pauseSize is left as the rig has it, which gives a pause after the first block: the skipped
    // target keeps those 2048 bytes.
    EXPECT_EQ(target(), source.substr(0, 2048));
    EXPECT_EQ(rig.tasks.rows[0].status, "略过文件");
    EXPECT_EQ(rig.tasks.rows[1].status, "完成");
    EXPECT_EQ(target("/out/b.bin"), source);
    // 2 * 7000: the skipped file counts with its full length, though only 2048 bytes of it were
    // copied.
    EXPECT_EQ(rig.run.TotalBytes, 14000.0);
    EXPECT_FALSE(rig.options.values.partPause);
    EXPECT_EQ(rig.pause.seen.size(), 2u);
}

TEST_F(PauseTest, StopAtASegmentPauseEndsTheRunWithoutASummary) {
    rig.options.values.partPause = true;
    rig.tasks.rows[1].status = "earlier";
    rig.pause.answer(ScriptedPause::Choice::StopAll);
    rig.start();
    EXPECT_EQ(rig.tasks.rows[0].status, "用户停止");
    // The second row is not reached, so the status it had before the run must survive.
    EXPECT_EQ(rig.tasks.rows[1].status, "earlier");
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_FALSE(rig.view.shown);
    EXPECT_EQ(rig.view.allPos, 1);
    EXPECT_EQ(rig.files.openCount(), 0);
    EXPECT_EQ(target(), source.substr(0, 2048));
}

TEST_F(PauseTest, APauseRequestWithoutABoundaryLeftIsTakenInTheNextFile) {
    rig.files.addFile("/in/small.bin", source.substr(0, 1000));  // a tail block only
    rig.tasks.rows[0].caption = "/in/small.bin";
    rig.options.values.partPause = false;
    rig.options.values.pauseSize = "3";
    // The request is raised while the small file is being copied; having no whole block, that file
    // offers no boundary to take it at, and the request must outlive it.
    rig.host.onPump[1] = [&] { rig.run.PauseRequested = true; };
    rig.pause.answer(ScriptedPause::Choice::Continue, false);
    rig.start();
    ASSERT_EQ(rig.pause.seen.size(), 1u);
    EXPECT_EQ(rig.pause.seen[0].reason, PauseReason::User);
    // The request waits for the end of a segment, three blocks here, even with segment pauses
    // switched off.
    EXPECT_EQ(rig.pause.seen[0].position, 3 * 2048);  // the second file's third block
    EXPECT_FALSE(rig.run.PauseRequested);
    EXPECT_FALSE(rig.options.values.partPause);  // a user pause leaves the box alone
    // A new run clears a request left over from an earlier one.
    rig.run.PauseRequested = true;
    rig.start();
    EXPECT_EQ(rig.pause.seen.size(), 1u);
}

TEST_F(PauseTest, APressWhileAPauseEndsIsKeptForTheNextBoundary) {
    rig.tasks.rows.pop_back();
    rig.options.values.partPause = true;
    rig.options.values.pauseSize = "1";
    // Pressed while the segment pause after block 1 closes, then while the user pause after block
    // 2 closes: each press is honoured at the following block.
    const auto press = [&] { rig.run.PauseRequested = true; };
    // The callback runs as the pause is being answered, so clearing the request after the pause
    // instead of before it would lose this press.
    rig.pause.answer(ScriptedPause::Choice::Continue, false, press);
    rig.pause.answer(ScriptedPause::Choice::Continue, false, press);
    rig.pause.answer(ScriptedPause::Choice::Continue);
    rig.start();
    ASSERT_EQ(rig.pause.seen.size(), 3u);
    EXPECT_EQ(rig.pause.seen[0].reason, PauseReason::Segment);
    EXPECT_EQ(rig.pause.seen[1].reason, PauseReason::User);
    EXPECT_EQ(rig.pause.seen[1].position, 2 * 2048);
    EXPECT_EQ(rig.pause.seen[2].reason, PauseReason::User);
    EXPECT_EQ(rig.pause.seen[2].position, 3 * 2048);
    EXPECT_FALSE(rig.run.PauseRequested);
    EXPECT_FALSE(rig.options.values.partPause);  // set by the segment pause only
    EXPECT_EQ(target(), source);
}

TEST_F(PauseTest, ASegmentSizeOfZeroNeverPausesButHonoursAPress) {
    rig.options.values.partPause = true;
    rig.options.values.pauseSize = "";
    // Raised during the second block and taken at its end, 4096, with no full segment to wait for.
    // Neither file adds a segment pause, though the option is on.
    rig.host.onPump[2] = [&] { rig.run.PauseRequested = true; };
    rig.pause.answer(ScriptedPause::Choice::Continue);
    rig.start();
    ASSERT_EQ(rig.pause.seen.size(), 1u);
    EXPECT_EQ(rig.pause.seen[0].reason, PauseReason::User);
    EXPECT_EQ(rig.pause.seen[0].position, 2 * 2048);
}

TEST_F(PauseTest, PausedTimeIsLeftOutOfTheCopyingTime) {
    rig.tasks.rows.pop_back();
    rig.options.values.partPause = true;
    rig.options.values.pauseSize = "3";
    rig.host.onPump[1] = [&] { rig.clock.now += 100; };
    // The clock moves 100 ms before the pause, 60000 ms within it and 7 ms after it; only 100 + 7
    // = 107 may count as copying time.
    rig.pause.answer(ScriptedPause::Choice::Continue, true, [&] {
        EXPECT_FALSE(rig.view.timerOn);
        EXPECT_EQ(rig.run.ElapsedMs, 100);  // the slice was closed when the pause began
        rig.clock.now += 60000;
    });
    rig.host.onPump[4] = [&] { rig.clock.now += 7; };
    rig.start();
    EXPECT_EQ(rig.run.ElapsedMs, 107);
    EXPECT_FALSE(rig.view.timerOn);
}

TEST_F(PauseTest, AnAnswerOfAnEarlierRunHasNoEffect) {
    rig.options.values.partPause = true;
    rig.pause.answer(ScriptedPause::Choice::SkipFile);
    rig.tasks.rows.pop_back();
    rig.start();
    EXPECT_EQ(rig.tasks.rows[0].status, "略过文件");
    // Without a pause in the second run, a leftover SkipFile decision would show as a skipped row.
    rig.options.values.partPause = false;
    rig.start();
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
}

struct BadAreaPauseTest : PauseTest {
    void SetUp() override {
        // The base set-up comes first: it adds the rows and the file that the next lines change.
        PauseTest::SetUp();
        rig.tasks.rows.pop_back();
        // Two bad bytes at the start of the second block are enough to fail the read of that
        // block, 2048 to 4096.
        rig.files.addBadRange("/in/a.bin", 2048, 2050, BadKind::Error);
        rig.options.values.pauseOnBad = true;
    }
};

TEST_F(BadAreaPauseTest, ChangePathReadsTheSameBlockAgainFromTheReplacement) {
    // A replacement with the source's own bytes, so that a complete target proves the failed block
    // was read again and not filled or passed over.
    rig.view.replacement = "/in/good.bin";
    rig.files.addFile("/in/good.bin", source);
    rig.pause.answer(ScriptedPause::Choice::ChangePath);
    rig.start();
    EXPECT_EQ(target(), source);
    ASSERT_EQ(rig.pause.seen.size(), 1u);
    EXPECT_EQ(rig.pause.seen[0].reason, PauseReason::BadArea);
    EXPECT_EQ(rig.pause.seen[0].position, 2048);  // before the position moves past the block
    EXPECT_EQ(rig.files.reads("/in/good.bin").front().position, 2048);
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
}

TEST_F(BadAreaPauseTest, ChangePathRestartsTheAttemptCount) {
    // The copy is bad at the same place, so the switch does not end the failures and the count can
    // be followed on both files.
    rig.files.addBadRange("/in/copy.bin", 2048, 2050, BadKind::Error);
    rig.options.values.retry = true;
    rig.options.values.retryTimes = "2";
    rig.pause.answer(
        ScriptedPause::Choice::Continue);  // attempt 1 failed: go on with the retry rule
    rig.pause.answer(ScriptedPause::Choice::ChangePath);  // attempt 2 failed: switch to the copy,
                                                          // which fails too
    rig.pause.answer(ScriptedPause::Choice::Continue);
    rig.pause.answer(ScriptedPause::Choice::Continue);
    rig.start();
    // Two attempts on the source, then two on the copy: without the restart, the copy would begin
    // at attempt 3, past the limit of 2.
    EXPECT_EQ(rig.view.attempts, (std::vector<int>{1, 2, 1, 2}));
    // Once the copy's attempts are used up the block is written as zeros, which keeps later bytes
    // at their offsets, and the rest still comes from the copy.
    EXPECT_EQ(target(),
              source.substr(0, 2048) + std::string(2048, '\0') + replacement.substr(4096));
}

TEST_F(BadAreaPauseTest, SkipEndsTheFileWithTheBlocksBefore) {
    rig.pause.answer(ScriptedPause::Choice::SkipFile);
    rig.start();
    EXPECT_EQ(target(), source.substr(0, 2048));
    EXPECT_EQ(rig.tasks.rows[0].status, "略过文件");
    // A skip ends only the file: the run still finishes with its message, unlike a stop.
    EXPECT_EQ(rig.host.messages.size(), 1u);
}

TEST_F(BadAreaPauseTest, StopEndsTheRun) {
    rig.pause.answer(ScriptedPause::Choice::StopAll);
    rig.start();
    EXPECT_EQ(rig.tasks.rows[0].status, "用户停止");
    EXPECT_FALSE(rig.view.shown);
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_EQ(rig.files.openCount(), 0);
}

TEST_F(BadAreaPauseTest, StopPausingSwitchesBadAreaPausesOffForTheRun) {
    // A second bad area, in the third block (4096 to 6144), which would pause again if the answer
    // did not switch the option off.
    rig.files.addBadRange("/in/a.bin", 5000, 5001, BadKind::Error);
    rig.pause.answer(ScriptedPause::Choice::Continue, false);
    rig.start();
    EXPECT_EQ(rig.pause.seen.size(), 1u);
    EXPECT_FALSE(rig.options.values.pauseOnBad);
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
}

}  // namespace
}  // namespace velmora::test
