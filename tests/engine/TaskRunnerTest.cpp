/*
 * Runs task lists through the engine on an EngineRig, then compares the copied bytes, row
 * statuses, progress view, messages and open files. A test fills rig.files, sets rig.options and
 * rig.tasks, and calls start(), which returns or throws only when the run is over; faults and
 * changes during a run are therefore arranged beforehand, through hooks on pumps, reads, writes or
 * closes. A row that cannot start gets a status and the next one runs, while a target that cannot
 * be opened or written ends the run with a FileError.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Fakes.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// 2 KiB blocks keep the fixtures small.
constexpr int kSmallBlocks = 1;
constexpr int64_t kBlock = 2048;

// GoogleTest builds a new fixture for each test, so rig starts fresh there. Table tests that need
// a clean state per case create their own EngineRig and pass it to Stock, while source stays the
// shared expected content.
struct RunnerTest : ::testing::Test {
    EngineRig rig;
    std::string source = PatternBytes(5000);  // two whole blocks and a 904-byte tail

    void SetUp() override { Stock(rig); }
    // Folders /in/ and /out/, the source as /in/a.bin, 2 KiB blocks.
    void Stock(EngineRig& r) const {
        r.files.addFolder("/in/");
        r.files.addFolder("/out/");
        r.files.addFile("/in/a.bin", source);
        r.options.values.bufferSizePosition = kSmallBlocks;
    }
};

TEST_F(RunnerTest, CopiesEveryRowAndReportsTheAverageSpeed) {
    rig.files.addFile("/in/b.bin", PatternBytes(4096, 7));
    rig.tasks.add("/in/a.bin", "/out/", true);
    rig.tasks.add("/in/b.bin", "/out/copy.bin", true);
    // The keys are pump numbers: the clock moves 2 ms at the first and 2 ms at the second pump.
    // Both belong to the first row, yet the elapsed time and the average speed cover the whole
    // run.
    rig.host.onPump = {{1, [&] { rig.clock.now += 2; }}, {2, [&] { rig.clock.now += 2; }}};
    rig.start();

    EXPECT_EQ(rig.files.contents("/out/a.bin"), source);
    EXPECT_EQ(rig.files.contents("/out/copy.bin"), PatternBytes(4096, 7));
    // The log keeps the order of the status changes, which the final statuses cannot show: row 0
    // has to be finished before row 1 begins.
    const std::vector<std::pair<int, std::string>> log = {
        {0, "正在拷贝"}, {0, "完成"}, {1, "正在拷贝"}, {1, "完成"}};
    EXPECT_EQ(rig.tasks.statusLog, log);
    EXPECT_FALSE(rig.tasks.rows[0].selected);
    EXPECT_FALSE(rig.tasks.rows[1].selected);
    EXPECT_EQ(rig.run.TotalBytes, 9096.0);
    EXPECT_EQ(rig.run.ElapsedMs, 4);
    EXPECT_EQ(rig.host.pumps, 5);  // one per block
    ASSERT_EQ(rig.host.messages.size(), 1u);
    // 9096 bytes in 4 ms: 2220.703124... KiB/s.
    EXPECT_EQ(rig.host.messages[0], "         任务完成！         \r\n    平均速度：2220.70KB/s");
    EXPECT_FALSE(rig.view.shown);
    EXPECT_FALSE(rig.view.timerOn);
    // The view keeps its last values after it is hidden: the overall bar counts rows, 2 of 2, and
    // the current bar counts the bytes of the last row, 4096 of 4096.
    EXPECT_EQ(rig.view.allMax, 2);
    EXPECT_EQ(rig.view.allPos, 2);
    EXPECT_EQ(rig.view.currentMax, 4096);
    EXPECT_EQ(rig.view.currentPos, 4096);
    EXPECT_EQ(rig.view.fileName, "/in/b.bin");
    EXPECT_EQ(rig.files.openCount(), 0);
    EXPECT_EQ(rig.run.CurrentSource, "/in/b.bin");
    EXPECT_EQ(rig.run.CurrentTarget, "/out/copy.bin");
}

TEST_F(RunnerTest, AnEmptyListDoesNothing) {
    // Without rows there is neither a progress window nor a closing message, unlike a run in which
    // a row could not start, which still gets its one message.
    rig.start();
    EXPECT_EQ(rig.view.showCount, 0);
    EXPECT_TRUE(rig.host.messages.empty());
}

TEST_F(RunnerTest, ARunWithoutMeasurableTimeReportsAHugePositiveSpeed) {
    rig.tasks.add("/in/a.bin", "/out/");
    rig.start();
    EXPECT_EQ(rig.run.ElapsedMs, 0);
    ASSERT_EQ(rig.host.messages.size(), 1u);
    // Zero elapsed time must still give a finite number. 5000 bytes are 4.8828125 KiB, so the text
    // corresponds to an elapsed time of 1e-10 seconds, and a number this large is written with an
    // exponent.
    EXPECT_EQ(rig.host.messages[0],
              "         任务完成！         \r\n    平均速度：4.8828125E10KB/s");
}

TEST_F(RunnerTest, RowsThatCannotStartGetTheirStatusAndTheRunGoesOn) {
    struct Case {
        const char* name;
        std::string source, target;
        bool append;
        const char* status;
    };
    rig.files.addFile("/out/existing.bin", "old");
    // An empty target gets a different status in each mode: creating reports a missing folder,
    // appending a missing file. Only the last case writes existing.bin, so the check after the
    // loop can expect "old" followed by a single copy of the source.
    const Case cases[] = {
        {"missing source", "/in/none.bin", "/out/", false, "无源文件"},
        {"source held elsewhere", "/in/held.bin", "/out/", false, "不能打开文件"},
        {"target folder missing", "/in/a.bin", "/nowhere/", false, "目标错误-文件夹不存在"},
        {"target without a folder part", "/in/a.bin", "b.dat", false, "目标错误-文件夹不存在"},
        {"empty target, create", "/in/a.bin", "", false, "目标错误-文件夹不存在"},
        {"empty target, append", "/in/a.bin", "", true, "目标错误-文件不存在"},
        {"append to a missing file", "/in/a.bin", "/out/none.bin", true, "目标错误-文件不存在"},
        {"append to an existing file", "/in/a.bin", "/out/existing.bin", true, "完成"},
    };
    rig.files.addFile("/in/held.bin", "x");
    // The handle lives until the test ends, so the engine's own attempt to open this source fails
    // in its case.
    auto held = rig.files.open("/in/held.bin", OpenMode::Read);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig& r = rig;
        r.tasks.rows.clear();
        r.tasks.add(c.source, c.target);
        r.tasks.add("/in/a.bin", "/out/after.bin");
        r.options.values.append = c.append;
        // Appending refuses a missing file, so the second row's target has to be there before the
        // run for that row to finish.
        if (c.append) r.files.addFile("/out/after.bin", "");
        r.start();
        EXPECT_EQ(r.tasks.rows[0].status, c.status);
        EXPECT_EQ(r.tasks.rows[1].status, "完成");
        EXPECT_EQ(r.host.messages.size(), 1u);
        r.host.messages.clear();
    }
    EXPECT_EQ(rig.files.contents("/out/existing.bin"), "old" + source);
}

TEST_F(RunnerTest, ByteRangeRules) {
    struct Case {
        const char* name;
        const char *start, *end;
        int64_t from, to;  // expected 0-based [from, to)
        int reads;
    };
    // An unusable start becomes the first byte and an unusable end the last byte: 100 to 99 keeps
    // its start and copies offsets 99 to 4999, which is 4901 bytes in 3 reads. Blocks are counted
    // from the start of the range, so 2049 to 4100 is 2052 bytes, read as one full block and one
    // of 4 bytes.
    const Case cases[] = {
        {"start empty", "", "", 0, 5000, 3},
        {"start 0", "0", "", 0, 5000, 3},
        {"start beyond the file", "5001", "", 0, 5000, 3},
        {"start negative", "-4", "", 0, 5000, 3},
        {"end 0", "1", "0", 0, 5000, 3},
        {"end beyond the file", "1", "9999", 0, 5000, 3},
        {"end before the start", "100", "99", 99, 5000, 3},
        {"start equal to end", "100", "100", 99, 100, 1},
        {"exact block multiple", "1", "4096", 0, 4096, 2},
        {"tail block", "2049", "4100", 2048, 4100, 2},
        {"last byte only", "5000", "", 4999, 5000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Stock(r);
        r.options.values.range = true;
        r.options.values.startPos = c.start;
        r.options.values.endPos = c.end;
        r.tasks.add("/in/a.bin", "/out/");
        r.start();
        EXPECT_EQ(r.files.contents("/out/a.bin"), source.substr(c.from, c.to - c.from));
        EXPECT_EQ(static_cast<int>(r.files.reads("/in/a.bin").size()), c.reads);
        // ASSERT leaves the test when nothing was read, because the next check indexes the first
        // read.
        ASSERT_FALSE(r.files.reads("/in/a.bin").empty());
        EXPECT_EQ(r.files.reads("/in/a.bin")[0].position, c.from);
        // The bar and the byte total measure the range, whereas SpeedMarkPos and CurrentPos are
        // offsets in the source: for 2049 to 4100 the total is 2052 and the final position 4100.
        EXPECT_EQ(r.view.currentMax, c.to - c.from);
        EXPECT_EQ(r.run.TotalBytes, static_cast<double>(c.to - c.from));
        EXPECT_EQ(r.run.SpeedMarkPos, c.from);
        EXPECT_EQ(r.run.CurrentPos, c.to);
    }
}

// A source truncated, emptied or grown by someone else while it is copied: its row says so, the
// bytes past the new end are neither unreadable nor filled, the bytes copied stay, and the next
// row runs. No pause for a bad area comes and no read is retried: nothing there is damaged.
TEST_F(RunnerTest, ASourceWhoseSizeChangesEndsItsRowAsChanged) {
    struct Case {
        const char* name;
        int readsBefore;  // the source is resized just after these reads
        int64_t newSize;
        int64_t kept;  // bytes of the source on the target
        int reads;     // of the source in all
        bool fill;
    };
    // The read that meets the new end is counted too. Shrinking to 3000 after one read leaves 2048
    // bytes copied, and the second read yields the other 952; shrinking to 2048 leaves the second
    // read nothing. Growth is noticed as well, although the planned 5000 bytes are copied in the
    // usual three reads.
    const Case cases[] = {
        {"shrinks inside a block", 1, 3000, 3000, 2, true},
        {"shrinks to a block boundary", 1, 2048, 2048, 2, true},
        {"shrinks, discarding", 1, 3000, 3000, 2, false},
        {"is emptied", 0, 0, 0, 1, true},
        {"grows", 2, 6000, 5000, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Stock(r);
        r.files.addFile("/in/b.bin", PatternBytes(3000, 5));
        r.files.resizeAfterReads("/in/a.bin", c.readsBefore, c.newSize);
        r.options.values.fillBad = c.fill;
        // Pausing and retrying are switched on to give the checks below their meaning: if the
        // missing bytes were treated as damage, there would be damage entries, pauses or extra
        // reads.
        r.options.values.pauseOnBad = true;
        r.options.values.retry = true;
        r.options.values.retryTimes = "3";
        r.tasks.add("/in/a.bin", "/out/");
        r.tasks.add("/in/b.bin", "/out/");
        r.start();
        const std::vector<std::pair<int, std::string>> log = {
            {0, "正在拷贝"}, {0, "源文件大小已改变"}, {1, "正在拷贝"}, {1, "完成"}};
        EXPECT_EQ(r.tasks.statusLog, log);
        EXPECT_EQ(r.files.contents("/out/a.bin"), source.substr(0, c.kept));
        EXPECT_EQ(r.files.contents("/out/b.bin"), PatternBytes(3000, 5));
        EXPECT_EQ(static_cast<int>(r.files.reads("/in/a.bin").size()), c.reads);
        EXPECT_TRUE(r.damage.entries.empty());
        EXPECT_TRUE(r.pause.seen.empty());
        // For a changed source, the two numbers are the size the row was planned with and the size
        // found afterwards.
        ASSERT_EQ(r.view.cutShort.size(), 1u);
        EXPECT_EQ(r.view.cutShort[0],
                  (RowCut{RowCut::Kind::SourceChanged, "/in/a.bin", 5000, c.newSize}));
        EXPECT_EQ(r.run.TotalBytes, static_cast<double>(c.kept + 3000));
        EXPECT_EQ(r.host.messages.size(), 1u);
        EXPECT_EQ(r.files.openCount(), 0);
    }
}

// The plain copy writes its range from the device's first byte: a device shorter than the range
// ends the row before the source is read, and leaves the device as it was.
TEST_F(RunnerTest, ATargetDeviceTooSmallForTheRangeIsNotWritten) {
    struct Case {
        const char* name;
        int64_t device;
        const char* end;  // of the range, "" for the whole source
        const char* status;
    };
    // The length of the range decides, not the size of the source: 3000 of the 5000 bytes fit a
    // device of 3000, but 3001 do not.
    const Case cases[] = {
        {"one byte short", 4999, "", "目标错误-设备太小"},
        {"exactly the source", 5000, "", "完成"},
        {"a range that fits", 3000, "3000", "完成"},
        {"a range one byte too long", 3000, "3001", "目标错误-设备太小"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Stock(r);
        const std::string before = PatternBytes(static_cast<size_t>(c.device), 9);
        r.files.addFolder("/dev/");
        r.files.addFile("/dev/sdz", before);
        r.files.makeDevice("/dev/sdz");
        r.files.addFile("/in/b.bin", PatternBytes(100, 5));
        r.options.values.range = true;
        r.options.values.endPos = c.end;
        r.tasks.add("/in/a.bin", "/dev/sdz");
        r.tasks.add("/in/b.bin", "/out/");
        r.start();
        EXPECT_EQ(r.tasks.rows[0].status, c.status);
        EXPECT_EQ(r.tasks.rows[1].status, "完成");
        // An empty end stands for the whole source. Its first character is tested beforehand
        // because stoll throws on an empty string.
        const int64_t length = c.end[0] ? std::stoll(c.end) : 5000;
        if (std::string(c.status) == "完成") {
            // A device keeps its size, so the bytes behind the copied range must still be the old
            // ones. When 5000 of 5000 are written, substr(5000) gives an empty string rather than
            // an error.
            EXPECT_EQ(r.files.contents("/dev/sdz"),
                      source.substr(0, length) + before.substr(length));
            EXPECT_TRUE(r.view.cutShort.empty());
            continue;
        }
        EXPECT_TRUE(r.files.reads("/in/a.bin").empty());
        EXPECT_EQ(r.files.contents("/dev/sdz"), before);
        ASSERT_EQ(r.view.cutShort.size(), 1u);
        // Here the first number is what the device holds and the second what the range needs, 3000
        // and 3001 in the last case.
        EXPECT_EQ(r.view.cutShort[0],
                  (RowCut{RowCut::Kind::TargetTooSmall, "/dev/sdz", c.device, length}));
    }
}

TEST_F(RunnerTest, AnEmptySourceCreatesOrLeavesTheTargetAndCountsNothing) {
    rig.files.addFile("/in/empty", "");
    rig.tasks.add("/in/empty", "/out/");
    rig.start();
    EXPECT_TRUE(rig.files.fileExists("/out/empty"));
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
    EXPECT_EQ(rig.run.TotalBytes, 0.0);
    EXPECT_TRUE(rig.files.reads("/in/empty").empty());

    // The second run reuses the rig and its row with another target: appending an empty source
    // adds nothing to the file, and the row still counts as done.
    rig.options.values.append = true;
    rig.files.addFile("/out/kept", "keep");
    rig.tasks.rows[0].target = "/out/kept";
    rig.start();
    EXPECT_EQ(rig.files.contents("/out/kept"), "keep");
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
}

TEST_F(RunnerTest, ShowsEachReadPositionOneBased) {
    rig.tasks.add("/in/a.bin", "/out/");
    rig.start();
    // The reads start at offsets 0, 2048 and 4096. The view is given each one plus 1, in line with
    // the 1-based positions of the range boxes.
    EXPECT_EQ(rig.view.positions, (std::vector<int64_t>{1, 2049, 4097}));
}

TEST_F(RunnerTest, ScrollsFromTheNinthRowAndClearsEachRowsSelection) {
    for (int i = 0; i < 11; ++i) rig.tasks.add("/in/a.bin", "/out/x" + std::to_string(i), true);
    rig.tasks.add("/in/a.bin", "/out/last", true);
    rig.start();
    // With twelve rows listed, four of them scroll, so the total of 40 comes to 10 for each.
    EXPECT_EQ(rig.tasks.scrolled, 40);  // rows 9 to 12
    for (const auto& row : rig.tasks.rows) EXPECT_FALSE(row.selected);
}

TEST_F(RunnerTest, ReadsBlockSizeAndRangePerRowAndRetryCountOncePerRun) {
    rig.files.addFile("/in/b.bin", PatternBytes(8192, 3));
    rig.tasks.add("/in/a.bin", "/out/");
    rig.tasks.add("/in/b.bin", "/out/");
    rig.options.values.retryTimes = "1";
    // Between the rows the operator cannot touch the window, but the engine must still read these
    // controls afresh at each row: change them from the first row's last pump.
    rig.host.onPump[3] = [&] {
        // Pump 3 goes with the first row's third and last block, its 5000 bytes being split into
        // 2048, 2048 and 904.
        rig.options.values.bufferSizePosition = 2;  // 4 KiB
        rig.options.values.range = true;
        rig.options.values.startPos = "4097";
        rig.options.values.retryTimes = "9";
    };
    // The bad bytes lie at the very start of the second row's range, since position 4097 is offset
    // 4096. With 4 KiB blocks the rest of this 8192-byte file is a single read, so a second entry
    // in the list of reads would have to be a retry.
    rig.files.addBadRange("/in/b.bin", 4096, 4100, BadKind::Error, -1);
    rig.options.values.retry = true;
    rig.start();
    const auto& reads = rig.files.reads("/in/b.bin");
    ASSERT_EQ(reads.size(), 1u);  // one attempt: the retry count was read at run start
    EXPECT_EQ(reads[0].position, 4096);
    EXPECT_EQ(reads[0].count, 4096);
}

TEST_F(RunnerTest, AFailedTargetOpenWindsTheRunUpAndIsReported) {
    rig.files.addFile("/out/held", "kept");
    auto held = rig.files.open("/out/held", OpenMode::Read);  // another program holds it
    rig.tasks.add("/in/a.bin", "/out/first");
    rig.tasks.add("/in/a.bin", "/out/held");
    rig.tasks.add("/in/a.bin", "/out/never");
    rig.tasks.rows[2].status = "old";
    try {
        // The error has to leave start(), and FAIL is reached only if it does not. A source held
        // elsewhere behaves differently: it marks its row with the same status and the run goes
        // on.
        rig.start();
        FAIL() << "the open error must reach the error report";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file /out/held");
    }
    // The test gives up its own handle first, so that the count of open files below is about the
    // engine's handles alone.
    held.reset();
    EXPECT_EQ(rig.files.contents("/out/held"), "kept");
    EXPECT_EQ(rig.tasks.rows[1].status, "不能打开文件");
    // The third row keeps its earlier status because the run ended before reaching it; statuses
    // are not cleared up front.
    EXPECT_EQ(rig.tasks.rows[2].status, "old");
    EXPECT_EQ(rig.files.openCount(), 0);
    EXPECT_FALSE(rig.view.shown);
    EXPECT_FALSE(rig.view.timerOn);
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_FALSE(rig.files.fileExists("/out/never"));
}

TEST_F(RunnerTest, AFailedWriteIsReportedNotIgnored) {
    rig.files.addFile("/out/full", "");
    // The first block of 2048 bytes fits under the limit and the second would reach 4096, so the
    // failure comes in the middle of the row and not at its first write.
    rig.files.limitWrites("/out/full", 3000);
    rig.options.values.append = true;
    rig.tasks.add("/in/a.bin", "/out/full");
    rig.tasks.add("/in/a.bin", "/out/never");
    try {
        rig.start();
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write file /out/full: No space left on device");
    }
    EXPECT_EQ(rig.tasks.rows[0].status, "目标错误-写入失败");
    EXPECT_EQ(rig.tasks.rows[1].status, "");
    EXPECT_EQ(rig.files.openCount(), 0);
    EXPECT_FALSE(rig.view.shown);
    EXPECT_TRUE(rig.host.messages.empty());
}

// Rows are compared by file, before the first byte: a row whose target another row reads, that an
// earlier row wrote (unless appending), or whose source and target an earlier row has too, is not
// opened; the other rows run.
TEST_F(RunnerTest, RowsThatWouldDestroyEachOthersFilesAreNotOpened) {
    const std::string conflict = "目标错误-与其他任务冲突";
    // Rows are matched by the file they end up at, not by the typed text: "/out/" with /in/a.bin
    // is the same target as /out/a.bin, and the aliases /out/link and /in/again.bin count as
    // /in/a.bin. In the first case the earlier row is the one refused, since running it would
    // overwrite a source that is still to be read.
    const struct {
        const char* name;
        bool append;
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::string> statuses;
        // The default lets a case leave this out; an empty string then means that the content is
        // not compared.
        std::string appendedTo = {};  // what /out/a.bin holds afterwards, when checked
    } cases[] = {
        {"target read by a later row",
         false,
         {{"/in/a.bin", "/in/b.bin"}, {"/in/b.bin", "/out/"}},
         {conflict, "完成"}},
        {"one target twice",
         false,
         {{"/in/a.bin", "/out/"}, {"/in/b.bin", "/out/a.bin"}},
         {"完成", conflict}},
        {"one target twice, appending",
         true,
         {{"/in/a.bin", "/out/a.bin"}, {"/in/b.bin", "/out/a.bin"}},
         {"完成", "完成"},
         source + "bee"},
        {"a link to the source", false, {{"/in/a.bin", "/out/link"}}, {conflict}},
        {"a link to the source, appending", true, {{"/in/a.bin", "/out/link"}}, {conflict}},
        // A progress file loaded while its row is still listed: the rest would go on twice.
        {"one row twice, appending",
         true,
         {{"/in/a.bin", "/out/"}, {"/in/a.bin", "/out/a.bin"}},
         {"完成", conflict},
         source},
        {"one row twice under another name, appending",
         true,
         {{"/in/a.bin", "/out/a.bin"},
          {"/in/b.bin", "/out/a.bin"},
          {"/in/again.bin", "/out/a.bin"}},
         {"完成", "完成", conflict},
         source + "bee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Stock(r);
        r.files.addFile("/in/b.bin", "bee");
        r.files.addFile("/out/a.bin", "");
        r.files.addAlias("/out/link", "/in/a.bin");
        r.files.addAlias("/in/again.bin", "/in/a.bin");
        r.options.values.append = c.append;
        for (const auto& [from, to] : c.rows) r.tasks.add(from, to);
        r.start();
        std::vector<std::string> statuses;
        for (const auto& row : r.tasks.rows) statuses.push_back(row.status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(r.files.contents("/in/a.bin"), source);
        EXPECT_EQ(r.files.contents("/in/b.bin"), "bee");
        if (!c.appendedTo.empty()) {
            EXPECT_EQ(r.files.contents("/out/a.bin"), c.appendedTo);
        }
        // Both sides are booleans: the sources must have been read if, and only if, some row
        // finished. In the two link cases no row does, so the refusal has to come before the first
        // read.
        EXPECT_EQ(r.files.reads("/in/a.bin").size() + r.files.reads("/in/b.bin").size() > 0,
                  std::find(c.statuses.begin(), c.statuses.end(), "完成") != c.statuses.end());
    }
}

// "完成" is written only once the target's bytes are flushed and it is closed; a failure there is
// a failed write, reported with the reason, and ends the run as one.
TEST_F(RunnerTest, TheTargetIsFlushedAndClosedBeforeTheRowIsDone) {
    rig.files.addFile("/in/b.bin", "bee");
    rig.tasks.add("/in/b.bin", "/out/b.bin");
    rig.tasks.add("/in/a.bin", "/out/a.bin");
    rig.tasks.add("/in/b.bin", "/out/never");
    // The fault comes at closing, after the row's blocks have been written. It must still give the
    // row the status of a failed write and the same form of error text, with the reason at the
    // end.
    rig.files.failClose("/out/a.bin");
    try {
        rig.start();
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write file /out/a.bin: Input/output error");
    }
    // Exactly one close is expected: winding up after the second row's failure must not close the
    // first row's target again.
    EXPECT_EQ(rig.files.closes("/out/b.bin"), 1);
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
    EXPECT_EQ(rig.tasks.rows[1].status, "目标错误-写入失败");
    // A failed close ends the run just as a failed write does, so the third row is never started
    // and its status stays empty.
    EXPECT_EQ(rig.tasks.rows[2].status, "");
    EXPECT_EQ(rig.files.openCount(), 0);
    EXPECT_FALSE(rig.view.shown);
    EXPECT_TRUE(rig.host.messages.empty());
}

}  // namespace
}  // namespace velmora::test
