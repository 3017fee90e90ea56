// velmora-cli --rescue run as a process on real files, with damage made by the fault harness.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "CliProcess.h"
#include "DamageList.h"
#include "Expected.h"
#include "MapFile.h"
#include "Summary.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// Not a multiple of 512: 5,859 whole sectors end at 2,999,808, so the last sector has only 192
// bytes and the clipping to the end of the range is exercised. The same size stands written out
// below as 0x002DC6C0 and in the hand-written maps, which must change with it.
constexpr int64_t Size = 3'000'000;

// The result of a complete rescue worked out from the source and the ranges alone: a read that
// starts in a range delivers nothing, one that starts before it the bytes up to it, so with
// sector-sized reads each range loses its bytes up to the end of its last sector.
Expectation ExpectRescue(const std::string& source, const std::vector<Unreadable>& bad,
                         int64_t sector, char fill, int64_t begin, int64_t end) {
    // Rounding up uses absolute positions, not positions within the range. For 10 bytes at
    // 2,000,100 and 512-byte sectors the end 2,000,110 rounds up to 2,000,384, so [2,000,100,
    // 2,000,384) is lost, while the start is not rounded down. Clipping comes last, and a range
    // wholly outside [begin, end) leaves from >= to and adds nothing.
    DamageList lost;
    for (const Unreadable& u : bad) {
        const int64_t from = std::max(u.pos, begin);
        const int64_t to = std::min((u.pos + u.len + sector - 1) / sector * sector, end);
        if (from < to) lost.add(from, to - from);
    }
    Expectation e;
    // The zeros before begin keep an index in the target equal to a position in the source, which
    // the fill loop below relies on. The target stops at end, so a restricted range gives a file
    // shorter than the source.
    e.target = std::string(static_cast<size_t>(begin), '\0') + source.substr(begin, end - begin);
    for (const ByteRange& r : lost.ranges()) {
        std::fill_n(e.target.begin() + r.pos, r.size, fill);
        e.damage.emplace_back(r.pos, r.end());
    }
    return e;
}

// Returns the block lines of a map, after its headings.
std::string MapData(const std::string& mapText) {
    // Must match the heading of the map byte for byte. Cutting the text there lets maps of
    // separate runs be compared, since the comments before it hold the time of the run. A map
    // without the heading yields "(no map)", which then fails a comparison with real block lines.
    const std::string heading = "#      pos        size  status\n";
    const auto at = mapText.find(heading);
    return at == std::string::npos ? "(no map)" : mapText.substr(at + heading.size());
}

// Every name, size, change time and byte under a folder, to show that a run touched nothing.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Keyed by path, so an added or removed entry makes two snapshots differ as well as a changed
    // one. The time is that of modification, which reading a file does not change, and a file's
    // size is covered by its bytes. Folders contribute their time alone.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        files[entry.path().string()] = std::to_string(st.st_mtim.tv_nsec) + ":" +
                                       std::to_string(st.st_mtim.tv_sec) + ":" +
                                       (entry.is_regular_file() ? ReadFileBytes(entry.path()) : "");
    }
    return files;
}

struct ReadLog {
    std::vector<std::array<int64_t, 3>> reads;  // position, count, result
    int failing = 0;
};

// The first field of each line is parsed only to step over it. A missing or empty file gives an
// empty log, not an error, and reading stops at the first line that is not four integers.
ReadLog LoadLog(const std::string& path) {
    ReadLog log;
    std::ifstream in(path);
    int64_t t, pos, count, result;
    while (in >> t >> pos >> count >> result) {
        log.reads.push_back({pos, count, result});
        log.failing += result < 0;
    }
    return log;
}

// The paths are initialised from dir and map from dst, so the order of declaration matters.
// TearDown runs after every test of this fixture and of those derived from it, which gives each of
// them the check that the source kept its bytes.
class RescueCliTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string src = dir.file("disc.img"), dst = dir.file("disc.copy"), map = dst + ".map";
    std::string data = PatternBytes(Size, 11);
    void SetUp() override { ASSERT_TRUE(WriteFileBytes(src, data)); }
    void TearDown() override { EXPECT_TRUE(ReadFileBytes(src) == data) << "the source changed"; }

    // The target is dst in every call, so a second call in one test meets the target and map that
    // the first one left, and that is how the tests resume a rescue. An empty source means src;
    // another one is both read and given the faults.
    CliResult rescue(const std::vector<Unreadable>& bad, std::vector<std::string> extra = {},
                     std::map<std::string, std::string> env = {}, const std::string& source = "") {
        auto all = FaultEnv(source.empty() ? src : source, RangeText(bad));
        // insert keeps a key that is already there, so env can add settings but not override those
        // made by FaultEnv.
        all.insert(env.begin(), env.end());
        std::vector<std::string> args = {"--rescue"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.empty() ? src : source);
        args.push_back(dst);
        return RunCli(args, {all});
    }
};

// The last four fields repeat by hand what the options say, and must be kept in step with them:
// sector is the value of --sub-block, or 512 without it, and fill that of --fill, or 0. The option
// --range is 1-based with its end included, so "50001:1500000" becomes begin 50,000 and end
// 1,500,000.
struct OutcomeCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<Unreadable> bad;
    int64_t sector;
    char fill;
    int64_t begin, end;  // the range, 0-based, [begin, end)
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class RescueOutcomes : public RescueCliTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Target, printed rows and map are all checked against one Expectation computed without running
// the program, so a mistake shared by the three outputs still shows.
TEST_P(RescueOutcomes, TargetReportAndMapMatchTheDamage) {
    const OutcomeCase& c = GetParam();
    const CliResult r = rescue(c.bad, c.options);
    const Expectation e = ExpectRescue(data, c.bad, c.sector, c.fill, c.begin, c.end);
    // Status 3 means that the rescue ran to its end but bytes remain lost; 0 means that nothing
    // was lost.
    EXPECT_EQ(r.status, e.damage.empty() ? 0 : 3) << r.err;
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, "完成\t" + src + "\t" + dst + "\n" + DamageLines(e));
    EXPECT_TRUE(ReadFileBytes(dst) == e.target) << "target differs";
    EXPECT_EQ(MapData(ReadFileBytes(map)), MapBlocks(e, Size, c.begin, c.end));
    // No temporary file of the journal is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    // A directory is iterated in no particular order, so the names are sorted before they are
    // compared with a sorted list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"disc.copy", "disc.copy.map", "disc.img"}));
}

// In the last case, the bad range at 10,000 ends before begin and drops out, the one at 49,990 is
// clipped to [50,000, 50,176), and the one at 1,400,000 is cut off at 1,500,000. The cast in
// char(170) is needed because 170 does not fit a signed char, and braces refuse a narrowing
// constant.
INSTANTIATE_TEST_SUITE_P(
    Cases, RescueOutcomes,
    ::testing::Values(OutcomeCase{"healthy", {}, {}, 512, 0, 0, Size},
                      OutcomeCase{"failing and short ranges",
                                  {"--fill", "170"},
                                  {{100'000, 5'000, 'e'},
                                   {1'000'000, 300'000, 'e'},
                                   {2'000'100, 10, 's'},
                                   {2'999'990, 10, 'e'}},
                                  512,
                                  char(170),
                                  0,
                                  Size},
                      OutcomeCase{"small blocks and sectors",
                                  {"--block-size", "4", "--sub-block", "64", "--fill", "1"},
                                  {{5'000, 100, 'e'}, {700'001, 70'000, 's'}},
                                  64,
                                  1,
                                  0,
                                  Size},
                      OutcomeCase{
                          "range restricts every pass",
                          {"--range", "50001:1500000", "--fill", "9"},
                          {{10'000, 1'000, 'e'}, {49'990, 100, 'e'}, {1'400'000, 200'000, 'e'}},
                          512,
                          9,
                          50'000,
                          1'500'000}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. Replacing spaces is enough while the case names hold no other punctuation.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// A settings file is the windows' form. In the terminal its rescue box starts no rescue, and a
// rescue reads 512-byte sectors and makes no retry pass whatever its sub-block and retry values
// say; its block size counts for both, and --block-size in KiB over it.
TEST_F(RescueCliTest, ASettingsFileSteersThePlainCopyOnly) {
    const std::string settings = dir.file("setting.ini");
    ASSERT_TRUE(WriteFileBytes(settings,
                               "RescueMode\r\nJiggleOnBad\r\nJiggleSize=3\r\nRetryOnBad\r\n"
                               "RetryTimes=5\r\nBufferSize=4\r\n"));
    const std::vector<Unreadable> bad = {{200'000, 3'000, 'e'}};
    const std::string log = dir.file("reads.log");
    const auto reads = [&](const std::vector<std::string>& args) {
        std::filesystem::remove(dst);
        std::filesystem::remove(log);
        auto env = FaultEnv(src, RangeText(bad));
        env["VELMORA_FAULT_LOG"] = log;
        const CliResult r = RunCli(args, {env});
        EXPECT_EQ(r.status, 3) << r.err;
        return LoadLog(log);
    };
    // The last piece of the source is as short as the source leaves it.
    const auto smallest = [](const ReadLog& l) {
        int64_t least = INT64_MAX;
        for (const auto& read : l.reads)
            if (read[0] + read[1] < Size) least = std::min(least, read[1]);
        return least;
    };

    const ReadLog plain = reads({"--settings", settings, src, dst});
    EXPECT_FALSE(std::filesystem::exists(map));
    ASSERT_FALSE(plain.reads.empty());
    EXPECT_EQ(plain.reads.front()[1], 16384);
    EXPECT_EQ(smallest(plain), 8);
    EXPECT_EQ(reads({"--settings", settings, "--block-size", "64", src, dst}).reads.front()[1],
              65536);

    const ReadLog rescued = reads({"--rescue", "--settings", settings, src, dst});
    EXPECT_TRUE(ReadFileBytes(dst) == ExpectRescue(data, bad, 512, 0, 0, Size).target);
    // The same reads as a rescue given no settings file.
    std::filesystem::remove(map);
    const ReadLog bare = reads({"--rescue", "--block-size", "16", src, dst});
    EXPECT_EQ(rescued.failing, bare.failing);
    EXPECT_TRUE(rescued.reads == bare.reads);
}

// Killed at any read and run again, the rescue ends with the same target and map as one that
// ran through, and the second run reads no byte that the map left by the first has as read.
TEST_F(RescueCliTest, KilledRunsResumeToTheSameTarget) {
    const std::vector<Unreadable> bad = {
        {200'000, 50'000, 'e'}, {1'234'567, 400'000, 'e'}, {2'500'000, 3, 's'}};
    const std::vector<std::string> options = {"--block-size", "64"};
    const std::string log = dir.file("reads.log");
    ASSERT_EQ(rescue(bad, options, {{"VELMORA_FAULT_LOG", log}}).status, 3);
    const std::string whole = ReadFileBytes(dst), wholeMap = MapData(ReadFileBytes(map));
    // The count of reads in an undisturbed run sets the scale for the kill points. With at least
    // 101 reads the points below are distinct and rising: 2, 10, 33, 50, 75 and 100 for 101 reads.
    const int reads = static_cast<int>(LoadLog(log).reads.size());
    ASSERT_GT(reads, 100);
    // Checks the reference run itself against the computed target, as the resumed runs below are
    // compared only with that run.
    ASSERT_EQ(whole, ExpectRescue(data, bad, 512, 0, 0, Size).target);

    for (const int killAt : {2, reads / 10, reads / 3, reads / 2, reads * 3 / 4, reads - 1}) {
        SCOPED_TRACE(killAt);
        // Each round starts without target or map, so the killed run begins afresh. Removing the
        // log leaves only the reads of the resumed run for the check below.
        std::filesystem::remove(dst);
        std::filesystem::remove(map);
        std::filesystem::remove(log);
        const CliResult killed =
            rescue(bad, options, {{"VELMORA_FAULT_SIGNAL_AT_READ", std::to_string(killAt) + ":9"}});
        ASSERT_EQ(killed.status, 128 + 9);
        // Taken before the second run, which replaces the map. A kill before the first save leaves
        // no map; the list then stays empty and only the final target and map are checked.
        std::vector<MapBlock> saved;
        if (std::filesystem::exists(map)) saved = ParseMapFile(ReadFileBytes(map)).map.blocks();

        const CliResult again = rescue(bad, options, {{"VELMORA_FAULT_LOG", log}});
        EXPECT_EQ(again.status, 3) << again.err;
        EXPECT_TRUE(ReadFileBytes(dst) == whole) << "target differs";
        EXPECT_EQ(MapData(ReadFileBytes(map)), wholeMap);
        for (const auto& read : LoadLog(log).reads)
            for (const MapBlock& b : saved) {
                // Two half-open ranges are apart if one starts at or after the end of the other.
                // With a finished block [0, 65,536), a read at 65,536 passes, but 512 bytes from
                // 65,535 fail. The requested count is used, not the result, so a read that failed
                // or came up short counts too.
                if (b.status != MapState::Finished) continue;
                EXPECT_TRUE(read[0] >= b.pos + b.size || read[0] + read[1] <= b.pos)
                    << "read again at " << read[0];
            }
    }
}

// Ctrl+C saves the map and ends with status 1; the same command then finishes the job.
TEST_F(RescueCliTest, InterruptSavesTheMap) {
    const std::vector<Unreadable> bad = {{300'000, 20'000, 'e'}};
    const CliResult stopped =
        rescue(bad, {"--block-size", "64"}, {{"VELMORA_FAULT_SIGNAL_AT_READ", "20:2"}});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "用户停止\t" + src + "\t" + dst + "\n");
    const MapFile saved = ParseMapFile(ReadFileBytes(map));
    EXPECT_EQ(saved.map.size(), Size);
    // Finished and untried bytes must both be present, which shows that the run was stopped
    // midway. With blocks of 64 KiB, 20 reads cover at most 1,310,720 of the 3,000,000 bytes.
    EXPECT_GT(saved.map.count(MapState::Finished, 0, Size), 0);
    EXPECT_GT(saved.map.count(MapState::NotTried, 0, Size), 0);
    EXPECT_EQ(rescue(bad, {"--block-size", "64"}).status, 3);
    EXPECT_TRUE(ReadFileBytes(dst) == ExpectRescue(data, bad, 512, 0, 0, Size).target);
}

// The map is trusted only where the target still holds what it calls read, as those bytes are
// never read again: a target emptied or cut short since is refused before the source is read. A
// target cut only in the filled bytes after the last ones read is mended.
TEST_F(RescueCliTest, ATargetCutShorterThanItsMapIsRefused) {
    const std::vector<Unreadable> bad = {{2'999'000, 1'000, 'e'}};  // read up to byte 2,999,000
    ASSERT_EQ(rescue(bad).status, 3);
    const std::string whole = ReadFileBytes(dst), wholeMap = ReadFileBytes(map);
    const std::string log = dir.file("reads.log");
    // The last cut is one byte short of the limit; the limit itself, 2,999,000, is accepted
    // further down. Together they pin the comparison to the exact byte.
    for (const int64_t cut : {0, 1'000'000, 2'998'999}) {
        SCOPED_TRACE(cut);
        std::filesystem::resize_file(dst, static_cast<uintmax_t>(cut));
        const CliResult r = rescue(bad, {}, {{"VELMORA_FAULT_LOG", log}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velmora-cli: map " + map + " records bytes copied to " + dst +
                             " up to byte 2999000, but it holds only " + std::to_string(cut) +
                             "\n");
        EXPECT_EQ(std::filesystem::file_size(dst), static_cast<uintmax_t>(cut));
        // The whole text is compared here, comments included, because a refused run must not write
        // the map at all. Elsewhere only the block lines can be equal.
        EXPECT_EQ(ReadFileBytes(map), wholeMap);
        EXPECT_TRUE(LoadLog(log).reads.empty()) << "the source was read";
        // Restores the target for the next cut; the map needs no repair, as it was just found
        // unchanged.
        ASSERT_TRUE(WriteFileBytes(dst, whole));
    }
    // Only the 1,000 fill bytes are gone now. The run has to write them again, although the source
    // still cannot deliver that part.
    std::filesystem::resize_file(dst, 2'999'000);
    EXPECT_EQ(rescue(bad).status, 3);
    EXPECT_TRUE(ReadFileBytes(dst) == whole) << "target differs";
}

// Sets chattr-style inode flags on a file or folder, and takes them off again when it goes.
class InodeFlags {
public:
    // Adds the flags to those already set instead of replacing them. ok_ is true only if both
    // calls succeeded: after a failed FS_IOC_GETFLAGS nothing is set, because old_ would not hold
    // the real flags to go back to.
    InodeFlags(const std::string& path, int flags) : path_(path) {
        const int fd = open();
        ok_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &old_) == 0;
        int now = old_ | flags;
        ok_ = ok_ && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
        if (fd >= 0) ::close(fd);
    }
    // Has to run before the temporary folder is deleted, since an immutable or append-only file,
    // or an entry of an append-only folder, cannot be removed.
    ~InodeFlags() {
        if (!ok_) return;
        const int fd = open();
        ::ioctl(fd, FS_IOC_SETFLAGS, &old_);
        ::close(fd);
    }
    bool ok() const { return ok_; }

private:
    // Read-only access is enough for the flag calls. It also works for a folder and for an
    // immutable file, neither of which can be opened for writing.
    int open() const { return ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    std::string path_;
    int old_ = 0;
    bool ok_ = false;
};

// A map that a save could not replace is found before anything is written, not after the
// target has been: the first save would fail, and the run with it.
TEST_F(RescueCliTest, AMapThatCannotBeReplacedIsRefusedFirst) {
    const std::vector<Unreadable> bad = {{300'000, 20'000, 'e'}};
    // The interrupted run leaves an unfinished target and map, so each refused run below has a job
    // it would otherwise resume.
    ASSERT_EQ(
        rescue(bad, {"--block-size", "64"}, {{"VELMORA_FAULT_SIGNAL_AT_READ", "20:2"}}).status, 1);
    // Linux refuses to rename over an immutable or append-only file. In an append-only folder new
    // files can be created but no entry replaced, so being able to create a temporary file there
    // does not prove that a save can finish.
    const struct {
        const char* name;
        std::string file;
        int flags;
    } cases[] = {{"immutable map", map, FS_IMMUTABLE_FL},
                 {"append-only map", map, FS_APPEND_FL},
                 {"append-only folder", dir.path(), FS_APPEND_FL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot(dir.path());
        {
            // The inner scope takes the flags off before the second snapshot and the next case,
            // and also when the test is skipped.
            InodeFlags flags(c.file, c.flags);
            if (!flags.ok()) GTEST_SKIP() << "inode flags cannot be set here (needs root and ext4)";
            const CliResult r = rescue(bad);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err,
                      "velmora-cli: cannot replace map " + map + ": Operation not permitted\n");
        }
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "something was touched";
    }
    // With the flags gone the same job finishes, so the refused runs left a map and target that
    // can still be resumed.
    EXPECT_EQ(rescue(bad).status, 3);
    EXPECT_TRUE(ReadFileBytes(dst) == ExpectRescue(data, bad, 512, 0, 0, Size).target);
}

// Two copies of a disc damaged in different places make a whole target; the second copy is read
// only where the first failed.
TEST_F(RescueCliTest, SecondCopyFillsInWhatTheFirstLacked) {
    const std::string copy2 = dir.file("disc2.img");
    ASSERT_TRUE(WriteFileBytes(copy2, data));
    // The damage of the two copies does not overlap, even after rounding up to sectors, so each
    // byte that one lacks can be read from the other. The copies have the same size, as a map made
    // for another size is refused.
    const std::vector<Unreadable> bad1 = {{100'000, 30'000, 'e'}, {2'000'000, 100'000, 'e'}};
    const std::vector<Unreadable> bad2 = {{1'000'000, 60'000, 'e'}};
    ASSERT_EQ(rescue(bad1).status, 3);
    const std::string log = dir.file("reads.log");
    const CliResult second = rescue(bad2, {}, {{"VELMORA_FAULT_LOG", log}}, copy2);
    EXPECT_EQ(second.status, 0) << second.err;
    std::string rows;
    ExpectSummaryLast(second.out, &rows);
    EXPECT_EQ(rows, "完成\t" + copy2 + "\t" + dst + "\n");
    EXPECT_TRUE(ReadFileBytes(dst) == data) << "target incomplete";
    EXPECT_EQ(MapData(ReadFileBytes(map)), "0x00000000  0x002DC6C0  +\n");
    // The areas the second run may read come from the damage of the first copy, rounded to
    // sectors: [100,000, 130,048) and [2,000,000, 2,100,224). Each read must lie wholly inside one
    // of them; touching it is not enough.
    const Expectation first = ExpectRescue(data, bad1, 512, 0, 0, Size);
    for (const auto& read : LoadLog(log).reads) {
        bool inLost = false;
        for (const auto& [b, e] : first.damage)
            inLost = inLost || (read[0] >= b && read[0] + read[1] <= e);
        EXPECT_TRUE(inLost) << "read at " << read[0];
    }
}

// A target that holds bytes and has no map is refused (RescueBadInput); the operator lets the
// rescue run by naming a map, even a new one in another folder, or by starting over.
TEST_F(RescueCliTest, NamingAMapOrStartingOverRescuesIntoATargetThatHoldsBytes) {
    const std::string held = PatternBytes(65536, 5), elsewhere = dir.file("maps/disc.map");
    std::filesystem::create_directory(dir.file("maps"));
    const struct {
        std::vector<std::string> answer;
        std::string mapWritten;
    } cases[] = {{{"--start-over"}, map}, {{"--map", elsewhere}, elsewhere}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer[0]);
        std::filesystem::remove(map);
        std::filesystem::remove(elsewhere);
        ASSERT_TRUE(WriteFileBytes(dst, held));
        const CliResult r = rescue({{1'000'000, 5'000, 'e'}}, c.answer);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(ReadFileBytes(dst) ==
                    ExpectRescue(data, {{1'000'000, 5'000, 'e'}}, 512, 0, 0, Size).target);
        ASSERT_TRUE(std::filesystem::exists(c.mapWritten));
        EXPECT_EQ(std::filesystem::exists(map), c.mapWritten == map);
        EXPECT_NE(MapData(ReadFileBytes(c.mapWritten)).find("  -\n"), std::string::npos);
    }
    // The named map is the row's journal: the same command goes on from it.
    const std::string log = dir.file("reads.log");
    const CliResult again =
        rescue({{1'000'000, 5'000, 'e'}}, {"--map", elsewhere}, {{"VELMORA_FAULT_LOG", log}});
    EXPECT_EQ(again.status, 3) << again.err;
    for (const auto& read : LoadLog(log).reads)
        EXPECT_TRUE(read[0] >= 1'000'000 && read[0] < 1'005'000) << "read again at " << read[0];
}

// A plain run's map under --maps goes where --map names it, and nowhere else.
TEST_F(RescueCliTest, APlainRunsMapGoesWhereMapNamesIt) {
    const std::string named = dir.file("named.map"), copy = dir.file("plain.copy");
    const CliResult r =
        RunCli({"--maps", "--map", named, src, copy}, {FaultEnv(src, "1000000+512:e")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(std::filesystem::exists(copy + ".map"));
    const MapFile written = ParseMapFile(ReadFileBytes(named));
    EXPECT_EQ(written.map.size(), Size);
    EXPECT_EQ(written.map.stateAt(1'000'000), MapState::BadSector);
    EXPECT_EQ(written.map.stateAt(0), MapState::Finished);
}

// A first rescue made through a symbolic link keeps its map under the link's name. Under the real
// name the target has no map: refused, never filled over; with that map named it goes on.
TEST_F(RescueCliTest, ATargetRescuedThroughALinkIsNotFilledOverUnderItsRealName) {
    const std::string link = dir.file("link.copy");
    ASSERT_EQ(::symlink(dst.c_str(), link.c_str()), 0);
    const std::vector<Unreadable> bad = {{1'000'000, 50'000, 'e'}};
    const CliResult stopped = RunCli({"--rescue", "--block-size", "64", src, link}, {[&] {
                                         auto env = FaultEnv(src, RangeText(bad));
                                         env["VELMORA_FAULT_SIGNAL_AT_READ"] = "20:2";
                                         return env;
                                     }()});
    ASSERT_EQ(stopped.status, 1) << stopped.err;
    ASSERT_TRUE(std::filesystem::exists(link + ".map"));
    const std::string held = ReadFileBytes(dst);
    ASSERT_GT(held.size(), 0u);

    const CliResult refused = rescue(bad);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(dst + " already holds "), std::string::npos) << refused.err;
    EXPECT_TRUE(ReadFileBytes(dst) == held) << "the target was written";
    EXPECT_FALSE(std::filesystem::exists(map));

    const CliResult found = rescue(bad, {"--map", link + ".map"});
    EXPECT_EQ(found.status, 3) << found.err;
    EXPECT_TRUE(ReadFileBytes(dst) == ExpectRescue(data, bad, 512, 0, 0, Size).target);
}

// A map is trusted only for the target it was saved with: the map of another image of the same
// size, or one whose target was written over since, is refused before anything is written and
// before the source is read.
TEST_F(RescueCliTest, AMapOfAnotherTargetIsRefused) {
    const std::string other = dir.file("other.img"), otherCopy = dir.file("other.copy");
    ASSERT_TRUE(WriteFileBytes(other, PatternBytes(Size, 12)));
    ASSERT_EQ(RunCli({"--rescue", other, otherCopy}).status, 0);
    ASSERT_EQ(rescue({}).status, 0);
    const std::string ownMap = ReadFileBytes(map);
    const std::vector<MapSample> samples = ParseMapFile(ownMap).origin.samples;
    ASSERT_GE(samples.size(), 4u);
    ASSERT_LE(samples.size(), 8u);

    const struct {
        const char* name;
        std::function<void()> prepare;
        int64_t at;  // the sample found different
    } cases[] = {
        {"another image's map",
         [&] {
             WriteFileBytes(dst, std::string(Size, '\0'));
             WriteFileBytes(map, ReadFileBytes(otherCopy + ".map"));
         },
         samples[0].bytes.pos},
        {"a target written over since",
         [&] {
             std::string changed = data;
             changed[static_cast<size_t>(samples[2].bytes.pos + 7)] ^= 1;
             WriteFileBytes(dst, changed);
             WriteFileBytes(map, ownMap);
         },
         samples[2].bytes.pos},
    };
    TempDir logs;
    const std::string log = logs.file("reads.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const auto before = Snapshot(dir.path());
        const CliResult r = rescue({}, {}, {{"VELMORA_FAULT_LOG", log}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velmora-cli: map " + map + " does not belong to " + dst +
                             ": its 512 bytes at " + std::to_string(c.at) +
                             " are not the ones it recorded\n");
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "something was touched";
        EXPECT_TRUE(LoadLog(log).reads.empty()) << "the source was read";
    }
}

// A map without samples (GNU ddrescue's, or an older one) is checked against the source where it
// is, or may be, of this very source: a few of the sectors it calls read are compared. One whose
// target holds those bytes goes on from it; one whose target holds other bytes is refused.
TEST_F(RescueCliTest, AMapWithoutSamplesIsCheckedAgainstTheSource) {
    const int64_t half = 1'500'000;
    const std::string gnuMap =
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue disc.img disc.copy disc.copy.map\n"
        "# Start time:   2027-01-01 10:00:00\n"
        "# Current time: 2027-01-01 10:00:01\n"
        "# current_pos  current_status  current_pass\n"
        "0x0016E360     ?               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x0016E360  +\n"
        "0x0016E360  0x0016E360  ?\n";
    const std::string log = dir.file("reads.log");

    ASSERT_TRUE(WriteFileBytes(dst, PatternBytes(half, 13) + std::string(half, '\0')));
    ASSERT_TRUE(WriteFileBytes(map, gnuMap));
    const std::string otherBytes = ReadFileBytes(dst);
    const CliResult refused = rescue({});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("map " + map + " does not belong to " + dst + ": its 512 bytes at "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(", which it calls read, differ from " + src + "'s\n"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(ReadFileBytes(dst) == otherBytes) << "the target was written";
    EXPECT_EQ(ReadFileBytes(map), gnuMap);

    ASSERT_TRUE(WriteFileBytes(dst, data.substr(0, half) + std::string(half, '\0')));
    const CliResult merged = rescue({}, {}, {{"VELMORA_FAULT_LOG", log}});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(ReadFileBytes(dst) == data) << "target incomplete";
    // Below the half only the few sectors compared were read.
    int checked = 0;
    for (const auto& read : LoadLog(log).reads) {
        if (read[0] >= half) continue;
        ++checked;
        EXPECT_EQ(read[1], 512) << "read at " << read[0];
    }
    EXPECT_GT(checked, 0);
    EXPECT_LE(checked, 8);
}

TEST_F(RescueCliTest, ProgressLineShowsPassAndCounts) {
    RunCli({"--rescue", src, dst}, {FaultEnv(src, "1000000+5000:e"), "", true});
    // Goes to a fresh target, so no earlier map shortens the work, and asks for one retry, without
    // which "retry 1" could not be expected. Only fixed parts of the line are looked for, as its
    // figures vary.
    const CliResult r = RunCli({"--rescue", "--retries", "1", src, dir.file("b")},
                               {FaultEnv(src, "1000000+5000:e"), "", true});
    EXPECT_EQ(r.status, 3);
    for (const char* part : {"copy  read ", "  to try ", "  bad ", "/s", "retry 1"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
}

// A dying disk's list of unreadable areas runs longer than the terminal writes at once: every
// area is printed once, in order, one to a line, with the total after them.
TEST_F(RescueCliTest, ALongListOfUnreadableAreasIsPrintedWhole) {
    std::vector<Unreadable> bad;
    std::string lines;
    for (int64_t pos = 512; pos + 512 <= Size; pos += 1024) {
        bad.push_back({pos, 512, 'e'});
        lines += "\tunreadable " + std::to_string(pos + 1) + "-" + std::to_string(pos + 512) + "\n";
    }
    ASSERT_GT(lines.size(), 1u << 16);  // more than one piece
    const CliResult r = rescue(bad);
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string total =
        "\tunreadable total " + std::to_string(512 * static_cast<int64_t>(bad.size())) + " bytes\n";
    const auto at = r.out.find("\tunreadable ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at, lines.size() + total.size()), lines + total);
}

struct BadInputCase {
    const char* name;
    std::vector<std::string> options;
    // May be empty for cases that fail on their options alone; the test checks for that first, as
    // calling an empty std::function throws.
    std::function<void(const std::string& dir)> prepare;  // given the folder
    const char* message;                                  // part of the one stderr line
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

class RescueBadInput : public RescueCliTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(RescueBadInput, OneLineStatusTwoNothingTouched) {
    const BadInputCase& c = GetParam();
    // These 10 bytes are the "holds only 10" that one of the cases expects in its message.
    ASSERT_TRUE(WriteFileBytes(dst, "old target"));
    if (c.prepare) c.prepare(dir.path());
    // Taken after prepare, so the files a case sets up belong to the state that must survive.
    const auto before = Snapshot(dir.path());
    // Built here and not through rescue(), because the options choose the mode and one case runs
    // --maps instead of --rescue.
    std::vector<std::string> args = c.options;
    args.push_back(src);
    args.push_back(dst);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(Snapshot(dir.path()) == before) << "something was touched";
}

// The name must equal the fixture's map path, dst with ".map" added, or the program would not find
// the map.
void WriteMap(const std::string& dir, const std::string& text) {
    WriteFileBytes(dir + "/disc.copy.map", text);
}

// A comment and the status line, which come before the blocks. The cases append block lines of
// position, size and status, in decimal or hex, so what is wrong lies in the blocks alone.
const std::string MapHead = "# Mapfile\n0x0 + 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RescueBadInput,
    ::testing::Values(
        BadInputCase{"with discard",
                     {"--rescue", "--discard"},
                     {},
                     "--rescue cannot be combined with --discard"},
        BadInputCase{"with append",
                     {"--rescue", "--append"},
                     {},
                     "--rescue cannot be combined with --append"},
        BadInputCase{"map of another size",
                     {"--rescue"},
                     [](const std::string& d) { WriteMap(d, MapHead + "0 0x1000 +\n"); },
                     "belongs to a source of 4096 bytes"},
        BadInputCase{"map overflowing",
                     {"--rescue"},
                     [](const std::string& d) {
                         WriteMap(d, MapHead + "0x7FFFFFFFFFFFFFFF 0x7FFFFFFFFFFFFFFF +\n");
                     },
                     "broken map"},
        BadInputCase{
            "map with overlapping blocks",
            {"--rescue"},
            [](const std::string& d) { WriteMap(d, MapHead + "0 2000000 +\n1000000 2000000 -\n"); },
            "overlaps"},
        BadInputCase{
            "map out of order",
            {"--rescue"},
            [](const std::string& d) { WriteMap(d, MapHead + "2000000 1000000 +\n0 2000000 -\n"); },
            "broken map"},
        BadInputCase{
            "map that is a folder",
            {"--rescue"},
            [](const std::string& d) { std::filesystem::create_directory(d + "/disc.copy.map"); },
            "cannot read map"},
        BadInputCase{"target shorter than the bytes its map calls copied",
                     {"--rescue"},
                     [](const std::string& d) { WriteMap(d, MapHead + "0 3000000 +\n"); },
                     "up to byte 3000000, but it holds only 10"},
        BadInputCase{"empty target under a map of copied bytes",
                     {"--rescue"},
                     [](const std::string& d) {
                         WriteFileBytes(d + "/disc.copy", "");
                         WriteMap(d, MapHead + "0 1000 ?\n1000 1 +\n1001 2998999 -\n");
                     },
                     "up to byte 1001, but it holds only 0"},
        BadInputCase{"map of bytes whose target is gone",
                     {"--rescue"},
                     [](const std::string& d) {
                         std::filesystem::remove(d + "/disc.copy");
                         WriteMap(d, MapHead + "0 3000000 +\n");
                     },
                     "which is missing"},
        BadInputCase{"target holding bytes without a map",
                     {"--rescue"},
                     {},
                     "disc.copy already holds 10 bytes and has no map "},
        BadInputCase{"map named for two sources",
                     {"--rescue", "--map", "/nowhere/x.map", "/etc/hostname"},
                     {},
                     "--map names the map of one target: give one SOURCE"},
        BadInputCase{"map given twice",
                     {"--rescue", "--map", "a.map", "--map", "b.map"},
                     {},
                     "--map may be given only once"},
        BadInputCase{"start over without rescue",
                     {"--start-over"},
                     {},
                     "--start-over is an option of --rescue"},
        BadInputCase{"map without rescue or maps",
                     {"--map", "a.map"},
                     {},
                     "--map names the map of --rescue or --maps"},
        BadInputCase{"old map broken under --maps --append",
                     {"--maps", "--append"},
                     [](const std::string& d) {
                         WriteMap(d, "# Source: x\n0 +\n0 0x7FFFFFFFFFFFFFFF +\n5 5 +\n");
                     },
                     "broken map"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// A dead head's bands (every fourth band of tracks) are named before the scrape with their
// period; --no-scrape leaves them "/" in the map and filled in the target, reported unreadable,
// and the same command without it scrapes each of their sectors once.
TEST_F(RescueCliTest, NoScrapeLeavesTheBandsForALaterRun) {
    std::vector<Unreadable> bad;
    for (int64_t at = 100'000; at + 100'000 < Size; at += 400'000) bad.push_back({at, 96'000, 'e'});
    const Expectation e = ExpectRescue(data, bad, 512, 0, 0, Size);
    const std::string log = dir.file("reads.log");

    CliResult r = rescue(bad, {"--no-scrape"}, {{"VELMORA_FAULT_LOG", log}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("left to scrape: "), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("7 of them bands of about 93.5 KiB every 390.5 KiB, as a dead head leaves them"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("not scraped (--no-scrape)"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFileBytes(dst) == e.target) << "target differs";
    const std::string blocks = MapData(ReadFileBytes(map));
    EXPECT_NE(blocks.find("  /\n"), std::string::npos) << blocks;
    // Every band is reported whole, its unscraped inside as unreadable as its edges.
    std::string rows;
    ExpectSummaryLast(r.out, &rows);
    EXPECT_EQ(rows, "完成\t" + src + "\t" + dst + "\n" + DamageLines(e));
    const int before = LoadLog(log).failing;
    int64_t left = 0;
    for (const MapBlock& b : ParseMapFile(ReadFileBytes(map)).map.blocks())
        if (b.status == MapState::NotScraped) left += b.size;

    r = rescue(bad, {}, {{"VELMORA_FAULT_LOG", log}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("--no-scrape would leave them for a later run"), std::string::npos)
        << r.err;
    EXPECT_EQ(MapData(ReadFileBytes(map)), MapBlocks(e, Size, 0, Size));
    EXPECT_EQ(LoadLog(log).failing - before, left / 512);
    EXPECT_TRUE(ReadFileBytes(dst) == e.target) << "target differs";
}

TEST_F(RescueCliTest, ScrapeAndRateOptionsBelongToTheRescue) {
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--no-scrape", src, dst}, "--no-scrape is an option of --rescue"},
             {{"--min-read-rate", "1000", src, dst}, "--min-read-rate is an option of --rescue"},
             {{"--rescue", "--min-read-rate", "fast", src, dst},
              "--min-read-rate takes bytes a second (0: off), not \"fast\""}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dst));
    }
}

}  // namespace
}  // namespace velmora::test
