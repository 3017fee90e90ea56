// velmora-cli run as a process on real files, with unreadable ranges made by the fault harness.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "CliProcess.h"
#include "Expected.h"
#include "FileStream.h"
#include "Summary.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// One row as the program prints it on stdout: three fields parted by tabs. The names go in
// unescaped, so it suits only names without control characters.
std::string Row(const std::string& status, const std::string& source, const std::string& target) {
    return status + "\t" + source + "\t" + target + "\n";
}

// Every name, size and change time under a folder, to show that a run touched nothing.
std::map<std::string, std::pair<uintmax_t, int64_t>> Snapshot(const std::string& folder) {
    std::map<std::string, std::pair<uintmax_t, int64_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // lstat describes a symbolic link itself rather than the file it points to, so a replaced
        // link would show as well.
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // The time is kept in nanoseconds, so that a rewrite to the same size within the same
        // second still changes the snapshot.
        files[entry.path().string()] = {static_cast<uintmax_t>(st.st_size),
                                        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return files;
}

// Each test gets a temporary folder of its own, in which its sources, targets, maps and progress
// files live side by side.
class CliTest : public ::testing::Test {
protected:
    TempDir dir;

    // Returns the full path of the new file. Tests with two sources pass different seeds, so that
    // bytes copied to the wrong target would be noticed.
    std::string makeSource(const std::string& name, size_t size, unsigned seed = 7) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(WriteFileBytes(path, PatternBytes(size, seed)));
        return path;
    }
};

TEST_F(CliTest, CopiesAFileWholeAndReportsDone) {
    // The size is odd and so no multiple of any block size; the copy has to end with a short
    // block.
    const std::string src = makeSource("a.bin", 1'000'003), dst = dir.file("b.bin");
    const CliResult r = RunCli({src, dst});
    EXPECT_EQ(r.status, 0);
    std::string rows;
    // Checks that the summary closes the output and hands back the rows printed before it.
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, Row("完成", src, dst));
    EXPECT_EQ(r.err, "");  // no progress line when stderr is not a terminal
    EXPECT_EQ(ReadFileBytes(dst), ReadFileBytes(src));
}

// One command line and the same choices again in the form Expect takes. The two must agree: a
// changed option needs its mode, block, subBlock or fill changed with it, or the test compares
// with the wrong bytes.
struct BadAreaCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<Unreadable> bad;
    Mode mode;
    // Both in bytes, while --block-size counts in KiB: "4" goes with 4096. subBlock is 1 in the
    // cases that do not split their blocks.
    int64_t block, subBlock;
    char fill;
};

// googletest finds this by argument lookup and prints the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const BadAreaCase& c, std::ostream* os) {
    *os << c.name;
}

class BadAreaTest : public CliTest, public ::testing::WithParamInterface<BadAreaCase> {};

// Every outcome of a block given up, byte for byte, with the ranges the program reports.
TEST_P(BadAreaTest, TargetAndReportMatchTheSourceAndItsUnreadableRanges) {
    const BadAreaCase& c = GetParam();
    const std::string src = makeSource("src.bin", 100'000), dst = dir.file("dst.bin");
    std::vector<std::string> args = c.options;
    args.push_back(src);
    args.push_back(dst);
    // The ranges are handed to the child through its environment; the source itself is a plain
    // file, which the test can read whole for comparison.
    const CliResult r = RunCli(args, {.env = FaultEnv(src, RangeText(c.bad))});

    // The expected target and damage are worked out from the source's bytes and the ranges alone,
    // without anything the program printed or wrote.
    const Expectation e = Expect(ReadFileBytes(src), c.bad, c.mode, c.block, c.subBlock, c.fill);
    // Guards the table: a case whose ranges fall on nothing would not exercise a block given up.
    ASSERT_FALSE(e.damage.empty());
    // Status 3 is a copy that reached its end with damage; 0 is kept for one without any.
    EXPECT_EQ(r.status, 3) << r.err;
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, Row("完成", src, dst) + DamageLines(e));
    const std::string got = ReadFileBytes(dst);
    // The sizes come first, as Discard shortens the target. The bytes are then compared as a plain
    // bool, so that a mismatch does not print 100,000 bytes of binary data.
    ASSERT_EQ(got.size(), e.target.size());
    EXPECT_TRUE(got == e.target) << "target differs from the expected bytes";
}

// The ranges sit on the edges of blocks. With 4096-byte blocks, 5000+100 lies inside block 1,
// 12000+5000 reaches over blocks 2, 3 and 4, and 99990+10 ends the file in block 24, which holds
// only 1696 bytes. With 64-byte sub-blocks, 98310+1650 touches the sub-blocks from 98304 to 99967
// and leaves a readable tail of 32 bytes. With 2048-byte blocks, 6143+2 has one byte on each side
// of the edge at 6144.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadAreaTest,
    ::testing::Values(BadAreaCase{"FillZeroErrorsInsideAndAcrossBlocks",
                                  {"--block-size", "4"},
                                  {{5000, 100, 'e'}, {12000, 5000, 'e'}, {99990, 10, 'e'}},
                                  Mode::Fill,
                                  4096,
                                  1,
                                  0},
                      BadAreaCase{"FillByteWithShortReads",
                                  {"--block-size", "4", "--fill", "171"},
                                  {{4096, 10, 's'}, {30000, 1, 's'}},
                                  Mode::Fill,
                                  4096,
                                  1,
                                  char(171)},
                      BadAreaCase{"RetriesGiveTheSameFill",
                                  {"--block-size", "4", "--retries", "3", "--fill", "9"},
                                  {{5000, 100, 'e'}, {40000, 7, 's'}},
                                  Mode::Fill,
                                  4096,
                                  1,
                                  9},
                      BadAreaCase{"SubBlocksSecondHalfAndTail",
                                  {"--block-size", "4", "--sub-block", "64"},
                                  {{8192 + 2048, 2048, 'e'}, {20000, 1, 'e'}, {98310, 1650, 'e'}},
                                  Mode::SubBlocks,
                                  4096,
                                  64,
                                  0},
                      BadAreaCase{"SingleByteSubBlocksMixedKinds",
                                  {"--block-size", "2", "--sub-block", "1", "--fill", "255"},
                                  {{4100, 3, 'e'}, {4200, 1, 's'}, {6143, 2, 'e'}},
                                  Mode::SubBlocks,
                                  2048,
                                  1,
                                  char(255)},
                      BadAreaCase{"DiscardDropsWholeBlocks",
                                  {"--block-size", "4", "--discard"},
                                  {{5000, 100, 'e'}, {12000, 5000, 's'}, {99990, 10, 'e'}},
                                  Mode::Discard,
                                  4096,
                                  1,
                                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Splits at line feeds: "a\n\nb" gives "a", "" and "b". A final line feed adds no empty line, and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // Without a further line feed `end` is npos, and the huge length is cut by substr to the
        // rest of the text.
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Returns the position and status line of a mapfile and its block lines, comments left out.
std::pair<std::string, std::string> MapData(const std::string& path) {
    // The first line that is no comment is the status line, whatever it holds; the later ones are
    // put together again with their line feeds, to be compared as one text with what MapBlocks
    // returns.
    std::string status, blocks;
    bool statusSeen = false;
    for (const std::string& line : Lines(ReadFileBytes(path))) {
        if (line.starts_with("#")) continue;
        if (!statusSeen) {
            status = line;
            statusSeen = true;
        } else {
            blocks += line + "\n";
        }
    }
    return {status, blocks};
}

// The mapfile: comments, the position and status line, then blocks in source positions.
TEST_F(CliTest, MapFileCoversTheSourceInDdrescueFormat) {
    const std::string src = makeSource("src.bin", 100'000), dst = dir.file("dst.bin");
    // The last range crosses the end of the copied part: of 89990 to 90009 only the ten bytes up
    // to 89999 are in it.
    const std::vector<Unreadable> bad{{8192 + 2048, 2048, 'e'}, {30001, 5, 's'}, {89990, 20, 'e'}};
    const CliResult r = RunCli(
        {"--maps", "--block-size", "4", "--sub-block", "64", "--range", "1001:90000", src, dst},
        {.env = FaultEnv(src, RangeText(bad))});
    EXPECT_EQ(r.status, 3) << r.err;
    // --range counts from 1 and includes its end, while Expect takes a start counted from 0 and an
    // end left out: 1001:90000 becomes 1000 and 90000.
    const Expectation e =
        Expect(ReadFileBytes(src), bad, Mode::SubBlocks, 4096, 64, 0, 1000, 90000);
    EXPECT_TRUE(ReadFileBytes(dst) == e.target);

    EXPECT_TRUE(ReadFileBytes(dst + ".map").starts_with("# Mapfile. Created by velmora-cli"));
    EXPECT_EQ(MapData(dst + ".map"),
              std::make_pair(std::string("0x00015F90     +               1"),  // 90000: all handled
                             MapBlocks(e, 100'000, 1000, 90000)));
}

// A source whose file system takes direct reads is read in whole units (512 bytes on ext4):
// smaller sub-blocks are raised to the unit, which is said once on stderr, and only the bad
// units are lost, by the plain copy and by --rescue.
TEST_F(CliTest, DirectSourceLosesOnlyItsBadUnits) {
    const std::string src = makeSource("src.bin", 100'000);
    // The unit is asked of the file system under the temporary folder, so the test holds for any
    // unit that divides the ranges below. A unit of 1 means that direct reads are not to be had.
    const int64_t unit = FileStream(src, OpenMode::ReadDirect).alignment();
    if (unit == 1) GTEST_SKIP() << "the temporary folder's file system takes no direct reads";
    // Starts and lengths are multiples of 4096, so with units of 512 as well as 4096 bytes exactly
    // these ranges are lost and nothing beside them.
    const std::vector<Unreadable> bad{{8192, 4096, 'e'}, {49'152, 8192, 'e'}, {90'112, 4096, 'e'}};
    auto env = FaultEnv(src, RangeText(bad));
    env["VELMORA_FAULT_DIRECT"] = "1";
    // One expectation serves both cases: the loss is counted in units, so the way the program gets
    // there makes no difference to the target or the damage lines.
    const Expectation e = Expect(ReadFileBytes(src), bad, Mode::SubBlocks, 4096, unit);
    const struct {
        std::vector<std::string> options;
        // The size given on the command line, which the message on stderr has to repeat.
        int asked;
    } cases[] = {{{"--block-size", "4", "--sub-block", "1"}, 1},
                 {{"--rescue", "--sub-block", "64"}, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        const std::string dst = dir.file("dst" + c.options[0]);
        std::vector<std::string> args = c.options;
        args.push_back(src);
        args.push_back(dst);
        const CliResult r = RunCli(args, {.env = env});
        EXPECT_EQ(r.status, 3) << r.err;
        // Compared whole, so a message repeated for each of the three bad ranges would fail the
        // test.
        EXPECT_EQ(r.err, "velmora-cli: sub-block size raised from " + std::to_string(c.asked) +
                             " to " + std::to_string(unit) + " bytes: " + src +
                             " is read directly, in units of " + std::to_string(unit) + " bytes\n");
        // Only the damage lines are looked for here; the other lines of stdout are left to other
        // tests.
        EXPECT_NE(r.out.find(DamageLines(e)), std::string::npos) << r.out;
        EXPECT_TRUE(ReadFileBytes(dst) == e.target) << "target differs";
    }
}

TEST_F(CliTest, MapOfACleanCopyIsOneReadBlock) {
    // 5000 is 0x1388, which stands in the map twice: as the position in the status line and as the
    // size of the single block that starts at 0.
    const std::string src = makeSource("src.bin", 5000), dst = dir.file("dst.bin");
    ASSERT_EQ(RunCli({"--maps", src, dst}).status, 0);
    const std::string map = ReadFileBytes(dst + ".map");
    EXPECT_TRUE(
        map.ends_with("\n0x00001388     +               1\n#      pos        size  status\n"
                      "0x00000000  0x00001388  +\n"))
        << map;
}

// GNU ddrescue's own tool reads the map, when it is installed (Debian package gddrescue).
TEST_F(CliTest, DdrescuelogReadsTheMap) {
    if (::access("/usr/bin/ddrescuelog", X_OK) != 0) GTEST_SKIP() << "ddrescuelog not installed";
    const std::string src = makeSource("src.bin", 100'000), dst = dir.file("dst.bin");
    // With 256-byte sub-blocks the first range touches three of them, 9984 to 10751, and the
    // second lies within one far from it, hence the two areas expected below.
    const std::vector<Unreadable> bad{{10'000, 700, 'e'}, {50'001, 3, 's'}};
    ASSERT_EQ(RunCli({"--maps", "--block-size", "4", "--sub-block", "256", src, dst},
                     {.env = FaultEnv(src, RangeText(bad))})
                  .status,
              3);
    const Expectation e = Expect(ReadFileBytes(src), bad, Mode::SubBlocks, 4096, 256);
    int64_t total = 0;
    // A damage entry holds its start and the position after its last byte, so the difference is
    // its length.
    for (const auto& [b, end] : e.damage) total += end - b;

    // stderr is joined to the pipe so that a complaint of the tool shows up in the failure
    // message.
    FILE* pipe = ::popen(("/usr/bin/ddrescuelog -t " + dst + ".map 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) report += buffer;
    // pclose waits for the tool and returns its status; 0 means that it accepted the map.
    EXPECT_EQ(::pclose(pipe), 0) << report;
    EXPECT_NE(report.find("current status: finished"), std::string::npos) << report;
    const auto line = report.find("bad-sector:");
    ASSERT_NE(line, std::string::npos) << report;
    long long bytes = -1;
    int areas = -1;
    // Both numbers must be parsed before they are compared; -1 in either would only mean that the
    // tool words its report differently.
    ASSERT_EQ(std::sscanf(report.c_str() + line, "bad-sector: %lld B, in %d", &bytes, &areas), 2);
    EXPECT_EQ(bytes, total);
    EXPECT_EQ(areas, 2);
    // No byte is left untried, so the map's blocks account for the whole source.
    EXPECT_NE(report.find("non-tried:        0 B"), std::string::npos) << report;
}

// A range into a new target, then the rest appended to it.
TEST_F(CliTest, RangeThenAppendBuildTheWholeTail) {
    const std::string src = makeSource("src.bin", 300'000), dst = dir.file("dst.bin");
    const std::string bytes = ReadFileBytes(src);
    // Bytes 1001 to 5000, both included, make 4000 bytes, and the target starts with them rather
    // than with a gap of 1000.
    CliResult r = RunCli({"--block-size", "8", "--range", "1001:5000", src, dst});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dst) == bytes.substr(1000, 4000));
    // Without an end the range runs to the end of the file. It starts one byte after the first
    // run's end, so the target has neither a gap nor a byte twice.
    r = RunCli({"--append", "--range", "5001", src, dst});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dst) == bytes.substr(1000));
    // A start beyond the file means the first byte, as in the range boxes; the end still holds.
    r = RunCli({"--range", "300001:7", src, dir.file("head.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.file("head.bin")), bytes.substr(0, 7));
}

TEST_F(CliTest, DestFolderTakesTheSourceNames) {
    const std::string a = makeSource("a.bin", 10'000, 1), b = makeSource("b.bin", 7000, 2);
    std::filesystem::create_directory(dir.file("out"));
    // Several sources into an existing folder named without its "/".
    CliResult r = RunCli({a, b, dir.file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, Row("完成", a, dir.file("out/a.bin")) + Row("完成", b, dir.file("out/b.bin")));
    EXPECT_TRUE(ReadFileBytes(dir.file("out/a.bin")) == ReadFileBytes(a));
    EXPECT_TRUE(ReadFileBytes(dir.file("out/b.bin")) == ReadFileBytes(b));

    // Relative paths are taken from the current folder; a trailing "/" makes DEST a folder.
    std::filesystem::create_directory(dir.file("rel"));
    // The child changes to the temporary folder before it starts; the test's own current folder
    // stays as it is.
    r = RunCli({"./a.bin", "rel/"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectSummaryLast(r.out, &rows);
    // The row shows full paths, with "./" gone, although both arguments were relative.
    EXPECT_EQ(rows, Row("完成", a, dir.file("rel/a.bin")));
    EXPECT_TRUE(ReadFileBytes(dir.file("rel/a.bin")) == ReadFileBytes(a));
}

// Holds a file the way the program does, so that the program's own open of it fails.
class Held {
public:
    // O_CREAT also makes a target that is not there yet, as t5.bin below. The lock belongs to this
    // open of the file, so it stands against a second open in the child even though the child
    // inherits the descriptor.
    explicit Held(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the last descriptor gives the lock up. The object therefore has to live until RunCli
    // has returned.
    ~Held() { ::close(fd_); }

private:
    int fd_;
};

// Each block has a scope of its own, so that a Held ends with it; src has to be free again for the
// blocks that follow. The first four outcomes still close with a summary, while the two in which
// the target fails print the bare row and a message on stderr.
TEST_F(CliTest, EachRowStatusAndExitOne) {
    const std::string src = makeSource("src.bin", 9000);
    std::string rows;
    {
        const CliResult r = RunCli({dir.file("missing.bin"), dir.file("t1.bin")});
        EXPECT_EQ(r.status, 1);
        ExpectSummaryLast(r.out, &rows);
        EXPECT_EQ(rows, Row("无源文件", dir.file("missing.bin"), dir.file("t1.bin")));
    }
    {
        const CliResult r = RunCli({src, dir.file("none/t2.bin")});
        EXPECT_EQ(r.status, 1);
        ExpectSummaryLast(r.out, &rows);
        EXPECT_EQ(rows, Row("目标错误-文件夹不存在", src, dir.file("none/t2.bin")));
    }
    {
        // Appending needs a target that exists already; it is not created.
        const CliResult r = RunCli({"--append", src, dir.file("t3.bin")});
        EXPECT_EQ(r.status, 1);
        ExpectSummaryLast(r.out, &rows);
        EXPECT_EQ(rows, Row("目标错误-文件不存在", src, dir.file("t3.bin")));
    }
    {
        // Here the source is the file held, so its row fails before any target matters.
        Held held(src);
        const CliResult r = RunCli({src, dir.file("t4.bin")});
        EXPECT_EQ(r.status, 1);
        ExpectSummaryLast(r.out, &rows);
        EXPECT_EQ(rows, Row("不能打开文件", src, dir.file("t4.bin")));
    }
    {
        // A target that cannot be created ends the run at that row.
        Held held(dir.file("t5.bin"));
        const CliResult r = RunCli({src, dir.file("t5.bin")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Row("不能打开文件", src, dir.file("t5.bin")));
        EXPECT_EQ(r.err, "velmora-cli: Cannot create file " + dir.file("t5.bin") + ": in use\n");
    }
    {
        // /dev/full can be opened, but each write to it fails with "no space left", which gives a
        // write error without filling a disk.
        const CliResult r = RunCli({"--append", src, "/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Row("目标错误-写入失败", src, "/dev/full"));
        EXPECT_EQ(r.err, "velmora-cli: Cannot write file /dev/full: No space left on device\n");
    }
}

TEST_F(CliTest, LaterRowsAreNotProcessedAfterATargetFails) {
    const std::string a = makeSource("a.bin", 9000, 1), b = makeSource("b.bin", 9000, 2);
    std::filesystem::create_directory(dir.file("out"));
    // Only the first row's target is held. The second row could be copied, so a missing b.bin
    // shows that the run ended before it.
    Held held(dir.file("out/a.bin"));
    const CliResult r = RunCli({a, b, dir.file("out/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Row("不能打开文件", a, dir.file("out/a.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/b.bin")));
}

// Bad input: one line on stderr, exit 2, and nothing created or changed.
TEST_F(CliTest, BadCommandLinesTouchNothing) {
    const std::string src = makeSource("src.bin", 9000), dst = dir.file("dst.bin");
    makeSource("other.bin", 100);
    WriteFileBytes(dir.file("empty.scd"), "RangeFrom=5\r\n");
    const std::vector<std::vector<std::string>> cases{
        {"--bogus", src, dst},
        {"-x", src, dst},
        {"--block-size", "3", src, dst},
        {"--block-size", "1", src, dst},
        {"--block-size", "8192", src, dst},
        {"--block-size", "abc", src, dst},
        {"--block-size=", src, dst},
        {"--sub-block", "2048", src, dst},
        {"--sub-block", "0", src, dst},
        {"--sub-block", "48", src, dst},
        {"--fill", "256", src, dst},
        {"--fill", "-1", src, dst},
        {"--fill", "x", src, dst},
        {"--fill", "1", "--discard", src, dst},
        {"--discard", "--fill=0", src, dst},
        {"--retries", "two", src, dst},
        {"--retries", "1000", src, dst},
        {"--rescue", "--hang-notice", "0", src, dst},
        {"--rescue", "--hang-notice", "86401", src, dst},
        {"--rescue", "--hang-notice", "1.5", src, dst},
        {"--rescue", "--reopen-on-error=yes", src, dst},
        {"--range", "x", src, dst},
        {"--range", "5:y", src, dst},
        {"--range", ":5", src, dst},
        {"--range", "-5", src, dst},
        {"--append=yes", src, dst},
        {src, dst, "--block-size"},
        {src},
        {},
        {src, dir.file("other.bin"), dst},
        {src, src, dir.file("other.bin")},
        {"--settings", dir.file("missing.ini"), src, dst},
        {"--settings", dir.path(), src, dst},
        {"--resume", dir.file("missing.scd")},
        {"--resume", dir.file("empty.scd")},
        {"--resume", dir.file("empty.scd"), "--range", "1:2"},
        {"--resume", dir.file("empty.scd"), "--resume", dir.file("empty.scd")},
        {"--resume", dir.file("empty.scd"), src},
        {"--progress-file", dir.file("none/p.scd"), src, dst},
        {"--progress-file", src, src, dst},
        {"--progress-file", dst, src, dst},
        {"", dst},
    };
    const auto before = Snapshot(dir.path());
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("velmora-cli: ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST_F(CliTest, HelpAndVersion) {
    // Help was asked for, so it comes on stdout with status 0, unlike the messages for bad input.
    CliResult r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: velmora-cli [options] SOURCE... DEST\n")) << r.out;
    r = RunCli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("velmora-cli ")) << r.out;
}

// A signal and the ranges that are unreadable in both the stopped and the resumed run; an empty
// list stands for a clean source.
struct StopCase {
    const char* name;
    int signal;
    std::vector<Unreadable> bad;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopTest : public CliTest, public ::testing::WithParamInterface<StopCase> {};

// Ctrl+C (or SIGTERM) ends the row after the block being copied and saves where it stood; the
// progress file then continues the copy to a target as the uninterrupted copy would have made.
TEST_P(StopTest, StopSavesProgressAndResumeFinishesTheCopy) {
    const StopCase& c = GetParam();
    const std::string src = makeSource("src.bin", 3'000'000), dst = dir.file("dst.bin");
    const std::string scd = dir.file("p.scd");
    auto env = FaultEnv(src, RangeText(c.bad));
    // The signal is tied to a source position instead of a time, so the run stops at the same
    // block however fast the machine is.
    env["VELMORA_FAULT_SIGNAL"] = "1500000:" + std::to_string(c.signal);
    CliResult r =
        RunCli({"--maps", "--block-size", "64", "--progress-file", scd, src, dst}, {.env = env});
    EXPECT_EQ(r.status, 1) << r.err;

    // The block that holds position 1,500,000 is still finished: 1,500,000 / 65,536 is 22, so the
    // copy stops after 23 blocks, at 1,507,328.
    const int64_t block = 65536, stopAt = (1'500'000 / block + 1) * block;
    const Expectation whole = Expect(ReadFileBytes(src), c.bad, Mode::Fill, block);
    // What the first run alone should leave: the same source and ranges, cut off at stopAt. Damage
    // beyond the stop is not yet reported.
    const Expectation first = Expect(ReadFileBytes(src), c.bad, Mode::Fill, block, 1, 0, 0, stopAt);
    EXPECT_EQ(r.out, Row("用户停止", src, dst) + DamageLines(first));  // no summary
    EXPECT_EQ(r.err, "velmora-cli: progress saved to " + scd + "\n");
    // Positions in the progress file count from 1, so the next byte to copy, 1,507,328 counted
    // from 0, is written as 1507329. An empty RangeTo means up to the end.
    EXPECT_EQ(ReadFileBytes(scd), "Source=" + src + "\r\nTarget=" + dst + "\r\nRangeFrom=" +
                                      std::to_string(stopAt + 1) + "\r\nRangeTo=\r\n");
    EXPECT_TRUE(ReadFileBytes(dst) == first.target);
    char status[64];
    // The status is "?" here, a copy still under way in ddrescue's terms, where a finished one has
    // "+". The position is the stop, 0x00170000.
    std::snprintf(status, sizeof status, "0x%08llX     ?               1",
                  static_cast<unsigned long long>(stopAt));
    EXPECT_EQ(MapData(dst + ".map"),
              std::make_pair(std::string(status), MapBlocks(first, 3'000'000, 0, stopAt)));

    // The unreadable ranges stay in force for the second run; only the signal is taken out, as
    // this run is to reach the end.
    env.erase("VELMORA_FAULT_SIGNAL");
    // The block size is not part of the progress file: the same one is given again.
    r = RunCli({"--maps", "--block-size", "64", "--resume", scd}, {.env = env});
    // In the case with unreadable ranges, the one at 1,600,000 lies after the stop, so the resumed
    // run meets damage itself and ends with 3.
    EXPECT_EQ(r.status, c.bad.empty() ? 0 : 3) << r.err;
    EXPECT_TRUE(ReadFileBytes(dst) == whole.target);
    // The resumed run's map carries over what the first run found below its start.
    EXPECT_EQ(MapData(dst + ".map").second, MapBlocks(whole, 3'000'000, 0, 3'000'000));
    if (c.bad.empty()) {
        EXPECT_TRUE(ReadFileBytes(dst) == ReadFileBytes(src));
    }
}

// The third case has one range on each side of the stop at 1,507,328, so its final map needs the
// findings of both runs. The names become parts of test names and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, StopTest,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, {}},
                                           StopCase{"Term", SIGTERM, {}},
                                           StopCase{"CtrlCWithUnreadableRanges",
                                                    SIGINT,
                                                    {{70000, 100, 'e'}, {1'600'000, 70000, 's'}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, StopDuringTheLastBlockLetsTheFileEndDone) {
    const std::string src = makeSource("src.bin", 200'000), dst = dir.file("dst.bin");
    auto env = FaultEnv(src, "");
    // Position 199,999 is the last byte, in the short block that starts at 196,608. Nothing is
    // left to copy after it, so the row counts as done and no progress file is written.
    env["VELMORA_FAULT_SIGNAL"] = "199999:" + std::to_string(SIGINT);
    const CliResult r = RunCli(
        {"--block-size", "64", "--progress-file", dir.file("p.scd"), src, dst}, {.env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, Row("完成", src, dst));
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.scd")));
    EXPECT_TRUE(ReadFileBytes(dst) == ReadFileBytes(src));
}

TEST_F(CliTest, StopWithoutProgressFileJustStops) {
    const std::string a = makeSource("a.bin", 500'000, 1), b = makeSource("b.bin", 500, 2);
    std::filesystem::create_directory(dir.file("out"));
    auto env = FaultEnv(a, "");
    // A signal at position 0 lets the first block of 64 KiB through, hence the 65,536 bytes
    // expected below, and the second row is never begun.
    env["VELMORA_FAULT_SIGNAL"] = "0:" + std::to_string(SIGINT);
    const CliResult r = RunCli({"--block-size", "64", a, b, dir.file("out")}, {.env = env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Row("用户停止", a, dir.file("out/a.bin")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(dir.file("out/a.bin")).size(), 65536u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/b.bin")));
}

// A progress file's row comes after the command line's, and its range and append apply to every
// row, as loading it in the window does.
TEST_F(CliTest, ResumeRowFollowsTheCommandLineRows) {
    const std::string a = makeSource("a.bin", 20'000, 1), b = makeSource("b.bin", 30'000, 2);
    // The text already in each target has to survive in front of the copied bytes, which shows
    // that both rows were appended.
    WriteFileBytes(dir.file("ta.bin"), "head-a");
    WriteFileBytes(dir.file("tb.bin"), "head-b");
    WriteFileBytes(dir.file("p.scd"), "Source=" + b + "\r\nTarget=" + dir.file("tb.bin") +
                                          "\r\nRangeFrom=1001\r\nRangeTo=\r\n");
    const CliResult r = RunCli({a, dir.file("ta.bin"), "--resume", dir.file("p.scd")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, Row("完成", a, dir.file("ta.bin")) + Row("完成", b, dir.file("tb.bin")));
    // This row came from the command line without a range, yet its copy starts at byte 1001, as
    // the progress file says.
    EXPECT_EQ(ReadFileBytes(dir.file("ta.bin")), "head-a" + ReadFileBytes(a).substr(1000));
    EXPECT_EQ(ReadFileBytes(dir.file("tb.bin")), "head-b" + ReadFileBytes(b).substr(1000));
}

// A progress file written by hand on Linux, its lines ending in LF alone, resumes as one with
// CR LF; one that mixes both in its key lines is refused in one line, nothing touched.
TEST_F(CliTest, AProgressFileWithLfLineEndsResumesAndAMixedOneIsRefused) {
    const std::string b = makeSource("b.bin", 30'000, 2);
    WriteFileBytes(dir.file("tb.bin"), "head-b");
    WriteFileBytes(dir.file("lf.scd"), "Source=" + b + "\nTarget=" + dir.file("tb.bin") +
                                           "\nRangeFrom=1001\nRangeTo=\n");
    CliResult r = RunCli({"--resume", dir.file("lf.scd")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.file("tb.bin")), "head-b" + ReadFileBytes(b).substr(1000));

    WriteFileBytes(dir.file("mixed.scd"), "Source=" + b + "\r\nTarget=" + dir.file("tb.bin") +
                                              "\nRangeFrom=1001\r\nRangeTo=\r\n");
    const auto before = Snapshot(dir.path());
    r = RunCli({"--resume", dir.file("mixed.scd")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velmora-cli: Cannot resume from " + dir.file("mixed.scd") +
                         ": its lines end in CR LF and in LF alone; save it with one kind of line "
                         "end throughout\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// File names are printed with control characters escaped, so that none can drive the terminal.
TEST_F(CliTest, ControlCharactersInNamesAreEscaped) {
    // The name holds a real escape character followed by "[2J", the sequence that clears a
    // terminal's screen.
    const std::string src = makeSource("a\x1b[2Jb.bin", 100);
    const CliResult r = RunCli({src, dir.file("out.bin")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // Only the escape character is rewritten, as the text \x1B, and the rest of the name stays as
    // it is. The tab after the name is the separator of the row.
    EXPECT_NE(r.out.find(dir.path() + "/a\\x1B[2Jb.bin\t"), std::string::npos) << r.out;
}

// Settings files give the defaults; the command line wins; pauses never apply.
TEST_F(CliTest, SettingsFileGivesDefaultsAndTheCommandLineWins) {
    const std::string src = makeSource("src.bin", 50'000);
    const std::vector<Unreadable> bad{{5000, 10, 'e'}};
    const std::string ini = dir.file("my.ini");
    // BufferSize=1 stands for blocks of 2048 bytes. A pause that took effect would leave the child
    // waiting for an answer, and this call sets no time limit.
    WriteFileBytes(ini, "PartPause\r\nPauseSize=1\r\nPauseOnBad\r\nDiscardBad\r\nBufferSize=1\r\n");
    const std::string bytes = ReadFileBytes(src);

    CliResult r = RunCli({"--settings", ini, src, dir.file("d1.bin")},
                         {.env = FaultEnv(src, RangeText(bad))});
    EXPECT_EQ(r.status, 3) << r.err;
    // The bad bytes 5000 to 5009 lie in the block from 4096 to 6143, so the target comes out 2048
    // bytes short, at 47,952.
    EXPECT_TRUE(ReadFileBytes(dir.file("d1.bin")) ==
                Expect(bytes, bad, Mode::Discard, 2048).target);

    // --fill puts DiscardBad out of force, but the block size still comes from the file: one block
    // of 2048 bytes is filled with 7.
    r = RunCli({"--settings", ini, "--fill", "7", src, dir.file("d2.bin")},
               {.env = FaultEnv(src, RangeText(bad))});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir.file("d2.bin")) ==
                Expect(bytes, bad, Mode::Fill, 2048, 1, 7).target);

    // Without --settings, the setting.ini beside the executable counts.
    std::filesystem::create_directory(dir.file("bin"));
    // A copy of the program is run from a folder of its own, so that setting.ini can be put beside
    // it without touching the built one.
    std::filesystem::copy_file(VELMORA_CLI, dir.file("bin/velmora-cli"));
    // The keys are in lower case here and have to work just as those above.
    WriteFileBytes(dir.file("bin/setting.ini"), "discardbad\r\nbuffersize=1\r\n");
    r = RunCli({src, dir.file("d3.bin")},
               {.env = FaultEnv(src, RangeText(bad)), .program = dir.file("bin/velmora-cli")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir.file("d3.bin")) ==
                Expect(bytes, bad, Mode::Discard, 2048).target);
}

// A settings file written by hand on Linux ends its lines in LF alone, and counts as one in CR LF;
// one saved as UTF-16 is refused before anything is written, in one line that says what to do.
TEST_F(CliTest, SettingsFileWithLfLineEndsCountsAndOneInUtf16IsRefused) {
    const std::string src = makeSource("src.bin", 50'000);
    const std::vector<Unreadable> bad{{5000, 10, 'e'}};
    const std::string bytes = ReadFileBytes(src);
    const std::string lf = dir.file("lf.ini");
    WriteFileBytes(lf, "RetryOnBad\nRetryTimes=0\nFillBad\nFillBadAscii=65\nBufferSize=1\n");
    CliResult r =
        RunCli({"--settings", lf, src, dir.file("lf.bin")}, {.env = FaultEnv(src, RangeText(bad))});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir.file("lf.bin")) ==
                Expect(bytes, bad, Mode::Fill, 2048, 1, 'A').target);

    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("FillBadAscii=65\r\nBufferSize=1\r\n")) utf16 += {c, '\0'};
    const std::string wide = dir.file("wide.ini");
    WriteFileBytes(wide, utf16);
    const auto before = Snapshot(dir.path());
    r = RunCli({"--settings", wide, src, dir.file("wide.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velmora-cli: settings file " + wide +
                         " is not plain text: it is UTF-16 (little-endian, with a byte order "
                         "mark); save it as UTF-8 or ASCII text, with CR LF or LF line ends\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// On a terminal the progress line is drawn on stderr and cleared before each stdout line.
TEST_F(CliTest, ProgressLineOnlyOnATerminal) {
    const std::string src = makeSource("src.bin", 300'000), dst = dir.file("dst.bin");
    // stdout still goes to a file in this run, so r.err holds nothing but what was drawn on the
    // terminal.
    const CliResult r = RunCli({"--block-size", "4", src, dst}, {.stderrOnTerminal = true});
    EXPECT_EQ(r.status, 0);
    // Carriage return and "erase to end of line" start each drawing, so a shorter line leaves no
    // rest of a longer one. The line shows the file's name without its folder.
    EXPECT_NE(r.err.find("\r\x1b[Ksrc.bin"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KB/s"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;  // cleared, nothing left behind
}

}  // namespace
}  // namespace velmora::test
