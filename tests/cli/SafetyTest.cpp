// velmora-cli as a process on real files, where a mistake would destroy a file or report a failure
// as success: rows that meet, sources that are not files, a failing flush, a stop inside a long
// recovery, progress files that would not read back, and error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include "CliProcess.h"
#include "MapFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string Conflict = "目标错误-与其他任务冲突";

class SafetyTest : public ::testing::Test {
protected:
    TempDir dir;

    std::string source(const std::string& name, size_t size, unsigned seed = 7) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteFileBytes(path, PatternBytes(size, seed)));
        return path;
    }
    // Returns each row's status, in order, from the rows printed on stdout.
    static std::vector<std::string> Statuses(const std::string& out) {
        std::vector<std::string> statuses;
        size_t at = 0;
        while (at < out.size()) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (line.find('\t') != std::string::npos && line[0] != '\t')
                statuses.push_back(line.substr(0, line.find('\t')));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return statuses;
    }
};

struct ConflictCase {
    const char* name;
    std::vector<std::string> args;         // relative to the test folder, which is the cwd
    std::vector<std::string> statuses;     // of the rows, in order
    std::map<std::string, unsigned> kept;  // file -> seed of the pattern it must still hold
};

void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name;
}

class ConflictTest : public SafetyTest, public ::testing::WithParamInterface<ConflictCase> {};

// A row that would write over a file that a row reads, or over what an earlier row wrote, is not
// opened; the others run. Every file named in `kept` holds its bytes afterwards.
TEST_P(ConflictTest, NoRowWritesOverAnotherRowsFile) {
    const ConflictCase& c = GetParam();
    source("a.bin", 70'000, 1);
    source("d/a.bin", 80'000, 2);
    source("x/a.bin", 90'000, 3);
    source("y/a.bin", 60'000, 4);
    fs::create_directory(dir.file("out"));
    ASSERT_EQ(::link(dir.file("a.bin").c_str(), dir.file("hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink("d", dir.file("dlink").c_str()), 0);

    const CliResult r = RunCli(c.args, {.cwd = dir.path()});
    EXPECT_EQ(Statuses(r.out), c.statuses) << r.out << r.err;
    EXPECT_EQ(r.status, 1);
    for (const auto& [file, seed] : c.kept) {
        const std::string bytes = ReadFileBytes(dir.file(file));
        EXPECT_TRUE(bytes == PatternBytes(bytes.size(), seed) && !bytes.empty()) << file;
    }
    if (std::find(c.statuses.begin(), c.statuses.end(), Conflict) != c.statuses.end()) {
        EXPECT_NE(r.err.find("is a source of this run or an earlier row's target"),
                  std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ConflictTest,
    ::testing::Values(
        // Row 1 would replace row 2's source before it is read; row 2 is its own target.
        ConflictCase{"TargetIsALaterSource",
                     {"a.bin", "d/a.bin", "d/"},
                     {Conflict, Conflict},
                     {{"a.bin", 1}, {"d/a.bin", 2}}},
        // Two sources of one name into one folder: the second would replace the first's copy.
        ConflictCase{"SameTargetTwice",
                     {"x/a.bin", "y/a.bin", "out/"},
                     {"完成", Conflict},
                     {{"out/a.bin", 3}, {"y/a.bin", 4}}},
        // Other spellings of one file count: a symbolic link to the folder, "." and "//".
        ConflictCase{"TargetThroughALinkedFolder",
                     {"x/a.bin", "dlink/./a.bin", "d/"},
                     {Conflict, Conflict},
                     {{"d/a.bin", 2}}},
        ConflictCase{
            "TargetIsAHardLinkOfTheSource", {"a.bin", "hard.bin"}, {Conflict}, {{"a.bin", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A map of --maps replaces no file of the run: here row 1's map would be row 2's target.
TEST_F(SafetyTest, AMapReplacesNoTargetOfTheRun) {
    source("in/a.bin", 70'000, 1);
    source("in/a.bin.map", 50'000, 2);
    fs::create_directory(dir.file("out"));
    const CliResult r = RunCli({"--maps", "in/a.bin", "in/a.bin.map", "out/"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Statuses(r.out), (std::vector<std::string>{"完成", "完成"}));
    EXPECT_EQ(r.err, "velmora-cli: not writing " + dir.file("out/a.bin.map") +
                         ": it is a source or target of this run\n");
    EXPECT_TRUE(ReadFileBytes(dir.file("out/a.bin.map")) == PatternBytes(50'000, 2));
    EXPECT_TRUE(ReadFileBytes(dir.file("out/a.bin")) == PatternBytes(70'000, 1));
}

// With append ticked, rows may add to one target one after another: that is how a file is
// resumed in pieces.
TEST_F(SafetyTest, AppendMayAddTwiceToOneTarget) {
    const std::string a = source("x/a.bin", 5000, 3), b = source("y/a.bin", 7000, 4);
    fs::create_directory(dir.file("out"));
    ASSERT_TRUE(WriteFileBytes(dir.file("out/a.bin"), "head"));
    const CliResult r = RunCli({"--append", a, b, dir.file("out/")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir.file("out/a.bin")) ==
                "head" + PatternBytes(5000, 3) + PatternBytes(7000, 4));
}

// The same source into the same target again would append it twice, as a progress file resumed
// while its row is listed does: the repeated row is not opened, under another spelling either.
TEST_F(SafetyTest, AppendTakesTheSameRowOnlyOnce) {
    const std::string a = source("x/a.bin", 5000, 3), b = source("y/a.bin", 7000, 4);
    fs::create_directory(dir.file("out"));
    ASSERT_TRUE(WriteFileBytes(dir.file("out/a.bin"), "head"));
    const CliResult r = RunCli({"--append", a, b, dir.file("x/./a.bin"), dir.file("out/")});
    EXPECT_EQ(Statuses(r.out), (std::vector<std::string>{"完成", "完成", Conflict})) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadFileBytes(dir.file("out/a.bin")) ==
                "head" + PatternBytes(5000, 3) + PatternBytes(7000, 4));
    EXPECT_NE(r.err.find("an earlier row's target: not copied"), std::string::npos) << r.err;
}

// A FIFO would block the open for ever without a writer; a character device copies as empty or
// without end. Both end as a missing source does, and stderr says why. Nothing is created.
TEST_F(SafetyTest, OnlyFilesAndBlockDevicesAreSources) {
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path, kind;
    } cases[] = {{dir.file("fifo"), "a FIFO"}, {"/dev/zero", "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CliResult r =
            RunCli({"--range", "1:100000", c.path, dir.file("t.bin")}, {.timeLimitSeconds = 20});
        EXPECT_EQ(Statuses(r.out), std::vector<std::string>{"无源文件"}) << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velmora-cli: " + c.path + " is " + c.kind +
                             ", not a file or block device: not copied\n");
        EXPECT_FALSE(fs::exists(dir.file("t.bin")));
    }
}

// "完成" means the bytes reached the disk: a flush or a close that reports a write-back error
// ends the row as a failed write, with the system's reason.
TEST_F(SafetyTest, AFailingFlushOrCloseIsAFailedWrite) {
    const std::string src = source("src.bin", 300'000);
    for (const char* fault : {"sync", "close"}) {
        SCOPED_TRACE(fault);
        const std::string dst = dir.file(std::string(fault) + ".bin");
        const CliResult r = RunCli({src, dst}, {.env = {{"LD_PRELOAD", VELMORA_FAULT_LIB},
                                                        {"VELMORA_FAULT_FLUSH_FILE", dst},
                                                        {"VELMORA_FAULT_FLUSH", fault}}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Statuses(r.out), std::vector<std::string>{"目标错误-写入失败"}) << r.out;
        EXPECT_EQ(r.err, "velmora-cli: Cannot write file " + dst + ": Input/output error\n");
    }
}

// A stop arrives while the second 256 KiB block is being recovered, one read at a time. It ends
// the run after that read, and the progress file resumes at the block's first byte.
TEST_F(SafetyTest, AStopIsHeardInsideARecovery) {
    const std::string src = source("src.bin", 700'000, 1);
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {{"SubBlockPass", {"--sub-block", "1"}}, {"RetryLoop", {"--retries", "999"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dst = dir.file(std::string(c.name) + ".bin");
        const std::string scd = dst + ".scd";
        auto env = FaultEnv(src, "300000+100000:e");
        env["VELMORA_FAULT_SIGNAL"] = "300000:" + std::to_string(SIGTERM);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--progress-file", scd, src, dst});
        const CliResult r = RunCli(args, {.env = env});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(Statuses(r.out), std::vector<std::string>{"用户停止"}) << r.out;
        EXPECT_EQ(r.out.find("unreadable"), std::string::npos) << r.out;  // nothing of it counted
        EXPECT_EQ(ReadFileBytes(scd),
                  "Source=" + src + "\r\nTarget=" + dst + "\r\nRangeFrom=262145\r\nRangeTo=\r\n");
        EXPECT_TRUE(ReadFileBytes(dst) == PatternBytes(700'000).substr(0, 262'144));
    }
}

// A progress file that would resume another file is refused before anything is copied.
TEST_F(SafetyTest, ProgressFilesThatWouldNotReadBackAreRefused) {
    const std::string longName = std::string(240, 'n') + ".bin";
    const struct {
        const char* name;
        std::string source, why;
    } cases[] = {
        {"KeyWord", "Source=x.bin", "the source path holds \"SOURCE=\""},
        {"KeyWordInTheFolder", "rangeto=/x.bin", "the source path holds \"RANGETO=\""},
        {"CarriageReturn", "a\rb.bin", "the source path holds a line break"},
        {"Long", "long/" + longName, "the source path is longer than 250 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = source(c.source, 1000);
        const std::string scd = dir.file("p.scd");
        const CliResult r = RunCli({"--progress-file", scd, src, dir.file("t.bin")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(scd));
        EXPECT_FALSE(fs::exists(dir.file("t.bin")));
    }
}

// RangeFrom is where the partial target ends; anything but a whole number from 1 would make the
// resumed run append the wrong bytes to it.
TEST_F(SafetyTest, AResumeWithoutAWholeStartIsRefused) {
    const std::string src = source("src.bin", 5000);
    ASSERT_TRUE(WriteFileBytes(dir.file("t.bin"), "partial"));
    for (const char* from : {"abc", "0", "-5", "12abc", "", "99999999999999999999"}) {
        SCOPED_TRACE(from);
        const std::string scd = dir.file("p.scd");
        WriteFileBytes(scd, "Source=" + src + "\r\nTarget=" + dir.file("t.bin") +
                                "\r\nRangeFrom=" + from + "\r\nRangeTo=\r\n");
        const CliResult r = RunCli({"--resume", scd});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is not a whole number of at least 1"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir.file("t.bin")), "partial");
    }
}

// A target that cannot be made names the file and the system's reason.
TEST_F(SafetyTest, ATargetThatCannotBeCreatedSaysWhy) {
    const std::string src = source("src.bin", 5000);
    fs::create_directories(dir.file("out/src.bin"));  // a folder where the copy would go
    const CliResult r = RunCli({src, dir.file("out/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "velmora-cli: Cannot create file " + dir.file("out/src.bin") + ": Is a directory\n");
}

struct RescueConflictCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // hard links made first: file, link
    std::vector<std::string> args;                           // after --rescue, from the test folder
    int runs;                                                // the same command, once or twice
    std::vector<std::string> statuses;
    int status;
};

void PrintTo(const RescueConflictCase& c, std::ostream* os) {
    *os << c.name;
}

class RescueConflictTest : public SafetyTest,
                           public ::testing::WithParamInterface<RescueConflictCase> {};

// In a rescue every row also replaces its map, TARGET.map, again and again: a row whose target or
// map is a file that the run reads, or that an earlier row writes, is not opened; the others run.
// No source changes, a row that ends "完成" holds its source's bytes with a whole map beside it,
// and a refused row leaves every file as it was.
TEST_P(RescueConflictTest, NoRowWritesOverAnotherRowsFile) {
    const RescueConflictCase& c = GetParam();
    unsigned seed = 1;
    for (const char* name : {"a/x.img", "b/x.img", "b/z.img", "a/x.img.map", "s/a.img",
                             "s/a.img.map.tmp", "out/a.img.map.tmp"}) {
        source(name, 50'000 + 1'000 * seed, seed);
        ++seed;
    }
    fs::create_directory(dir.file("dest"));
    for (const auto& [file, link] : c.links)
        ASSERT_EQ(::link(dir.file(file).c_str(), dir.file(link).c_str()), 0) << link;
    const auto bytesOf = [](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files[entry.path()] = ReadFileBytes(entry.path());
        return files;
    };
    const auto before = bytesOf(dir.path());
    std::vector<std::string> args = {"--rescue"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    for (int run = 1; run <= c.runs; ++run) {
        SCOPED_TRACE(run);
        const CliResult r = RunCli(args, {.cwd = dir.path()});
        EXPECT_EQ(Statuses(r.out), c.statuses) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        if (std::count(c.statuses.begin(), c.statuses.end(), Conflict) > 0)
            EXPECT_NE(r.err.find(" or its map is a source of this run or an earlier row's target "
                                 "or map: not copied\n"),
                      std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err, "");

        // What the rows that ran made: their targets and maps. Everything else is as it was.
        std::map<std::string, std::string> expected = before;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("完成\t")) continue;
            const auto at = line.find('\t') + 1, tab = line.find('\t', at);
            const std::string source = line.substr(at, tab - at), target = line.substr(tab + 1);
            expected[target] = before.at(source);
            expected[target + ".map"] = ReadFileBytes(target + ".map");
            const MapFile map = ParseMapFile(expected[target + ".map"]);
            EXPECT_EQ(map.map.count(MapState::Finished, 0, map.map.size()),
                      int64_t(expected[target].size()))
                << target;
        }
        EXPECT_TRUE(bytesOf(dir.path()) == expected) << "a file changed, or one was left behind";
    }
}

const std::string Done = "完成";

INSTANTIATE_TEST_SUITE_P(
    Cli, RescueConflictTest,
    ::testing::Values(
        // Row 1 would replace row 2's source, through a hard link, before it is read.
        RescueConflictCase{"TargetIsALaterSource",
                           {{"b/z.img", "dest/x.img"}},
                           {"a/x.img", "b/z.img", "dest/"},
                           1,
                           {Conflict, Done},
                           1},
        // Row 2 would replace row 1's copy, and a map that calls it read.
        RescueConflictCase{
            "SameTargetTwice", {}, {"a/x.img", "b/x.img", "dest/"}, 1, {Done, Conflict}, 1},
        RescueConflictCase{
            "SameRowTwice", {}, {"a/x.img", "a/x.img", "dest/"}, 1, {Done, Conflict}, 1},
        RescueConflictCase{"MapIsTheSource",
                           {{"a/x.img", "dest/x.img.map"}},
                           {"a/x.img", "dest/"},
                           1,
                           {Conflict},
                           1},
        RescueConflictCase{"MapIsAnEarlierTarget",
                           {},
                           {"a/x.img.map", "b/x.img", "dest/"},
                           1,
                           {Done, Conflict},
                           1},
        RescueConflictCase{"TargetIsAnEarlierMap",
                           {},
                           {"b/x.img", "a/x.img.map", "dest/"},
                           1,
                           {Done, Conflict},
                           1},
        // Files under the name that the journal's temporary file once had are files like any
        // other: a source, a target, a link to a source. Nothing is emptied or renamed over the
        // map, also when the run is repeated over finished rows.
        RescueConflictCase{"OldTemporaryNameAsTarget",
                           {},
                           {"s/a.img", "s/a.img.map.tmp", "dest/"},
                           2,
                           {Done, Done},
                           0},
        RescueConflictCase{"OldTemporaryNameAsSource",
                           {},
                           {"s/a.img", "out/a.img.map.tmp", "out/"},
                           2,
                           {Done, Conflict},
                           1},
        // A map named with --map is a file the row writes as TARGET.map is: never its own target,
        // nor a source, under any name.
        RescueConflictCase{"NamedMapIsItsOwnTarget",
                           {},
                           {"--map", "dest/x.img", "a/x.img", "dest/"},
                           1,
                           {Conflict},
                           1},
        RescueConflictCase{"NamedMapIsTheSource",
                           {{"a/x.img", "dest/m.map"}},
                           {"--map", "dest/m.map", "a/x.img", "dest/"},
                           1,
                           {Conflict},
                           1},
        RescueConflictCase{"OldTemporaryNameLinkedToTheSource",
                           {{"s/a.img", "dest/a.img.map.tmp"}},
                           {"s/a.img", "dest/"},
                           2,
                           {Done},
                           0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
