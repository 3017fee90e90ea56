// velmora-cli on sources whose size changes while they are copied (the fault harness truncates or
// extends the real file between two reads), and the refusal of maps for a discarding run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "CliProcess.h"
#include "MapFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

constexpr int64_t Size = 3'000'000;

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int CountLines(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

class SourceSizeTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string src = dir.file("disk.img"), dst = dir.file("disk.copy"), map = dst + ".map";
    std::string data = PatternBytes(Size, 13);
    void SetUp() override { ASSERT_TRUE(WriteFileBytes(src, data)); }

    // Runs velmora-cli with args, the source resized to `size` just before its read number
    // `read`, with a bad area of 8 KiB at 1 MB, which a run found before the change.
    CliResult run(std::vector<std::string> args, int read, int64_t size) {
        auto env = FaultEnv(src, "1000000+8192:e");
        env["VELMORA_FAULT_RESIZE"] = std::to_string(read) + ":" + std::to_string(size);
        args.push_back(src);
        args.push_back(dst);
        return RunCli(args, {env});
    }
};

struct ChangeCase {
    const char* name;
    std::vector<std::string> options;
    int read;      // the source is resized just before this read
    int64_t size;  // to this size
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceChanges : public SourceSizeTest, public ::testing::WithParamInterface<ChangeCase> {};

// The row says that the source changed and the run did not complete; nothing past the new end is
// reported unreadable, filled or marked "-" in the map, and what the target holds is the source's.
TEST_P(SourceChanges, RowEndsChangedExitOneNothingUnreadablePastTheEnd) {
    const ChangeCase& c = GetParam();
    const CliResult r = run(c.options, c.read, c.size);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("源文件大小已改变\t" + src + "\t" + dst + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("velmora-cli: " + src + " changed size while it was copied: " +
                         std::to_string(Size) + " bytes when its copy began, " +
                         std::to_string(c.size) + " bytes now; the copy is incomplete\n"),
              std::string::npos)
        << r.err;
    // Only the bad area that was met before the change is unreadable: 8 KiB at 1 MB, within the
    // 64 KiB block that holds it. Nothing is unreadable for lying past the new end.
    const ByteRange badBlock{983'040, 65'536};
    for (size_t at = r.out.find("\tunreadable "); at != std::string::npos;
         at = r.out.find("\tunreadable ", at + 1)) {
        if (r.out.compare(at, 18, "\tunreadable total ") == 0) continue;
        long long from = 0, to = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\tunreadable %lld-%lld", &from, &to), 2);
        EXPECT_TRUE(badBlock.contains(from - 1) && to <= badBlock.end()) << r.out;
    }

    const std::string target = ReadFileBytes(dst);
    EXPECT_LE(static_cast<int64_t>(target.size()), Size);
    ASSERT_TRUE(Exists(map));
    const MapFile m = ParseMapFile(ReadFileBytes(map));
    EXPECT_EQ(m.map.size(), Size);
    for (const MapBlock& b : m.map.blocks()) {
        if (b.status == MapState::Finished) {
            // Read before the change, or below the new end: the source's bytes.
            ASSERT_LE(b.end(), static_cast<int64_t>(target.size()));
            EXPECT_TRUE(target.compare(b.pos, b.size, data, b.pos, b.size) == 0) << b.pos;
        } else if (b.status != MapState::NotTried) {
            EXPECT_TRUE(b.pos >= badBlock.pos && b.end() <= badBlock.end())
                << b.pos << "+" << b.size;
        }
    }
    // Nothing was filled: the target holds no byte past the last one read.
    int64_t lastRead = 0;
    for (const MapBlock& b : m.map.blocks())
        if (b.status == MapState::Finished) lastRead = b.end();
    if (std::find(c.options.begin(), c.options.end(), "--rescue") != c.options.end()) {
        EXPECT_EQ(static_cast<int64_t>(target.size()), lastRead);
    }
    // The map says where the copy stood: a run of the same command is refused, as the source is
    // no longer the one it describes.
    if (std::find(c.options.begin(), c.options.end(), "--rescue") != c.options.end()) {
        const CliResult again = RunCli({"--rescue", src, dst});
        EXPECT_EQ(again.status, 2);
        EXPECT_NE(again.err.find("belongs to a source of " + std::to_string(Size) + " bytes"),
                  std::string::npos)
            << again.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceChanges,
    ::testing::Values(
        ChangeCase{"plain copy, shrinks", {"--maps", "--block-size", "64"}, 20, 2'000'000},
        ChangeCase{"plain copy, emptied", {"--maps", "--block-size", "64"}, 20, 0},
        ChangeCase{"plain copy, grows", {"--maps", "--block-size", "64"}, 20, 4'000'000},
        ChangeCase{"rescue, shrinks", {"--rescue", "--block-size", "64"}, 20, 2'000'000},
        ChangeCase{"rescue, shrinks before the bad area", {"--rescue"}, 2, 600'000},
        ChangeCase{"rescue, grows", {"--rescue", "--block-size", "64"}, 20, 4'000'000}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A map gives every byte its source position; a target that leaves blocks out does not have
// them there. Refused before the source is read, from the command line or the settings file.
TEST_F(SourceSizeTest, MapsOfADiscardingRunAreRefusedBeforeAnyRead) {
    const std::string ini = dir.file("discard.ini"), log = dir.file("reads.log");
    ASSERT_TRUE(WriteFileBytes(ini, "DiscardBad\r\nBufferSize=1\r\n"));
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {{"--maps", "--discard"}, "--maps cannot be combined with --discard: "},
        {{"--discard", "--maps"}, "--maps cannot be combined with --discard: "},
        {{"--settings", ini, "--maps"},
         "--maps cannot be combined with discarding, which the settings file "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(src);
        args.push_back(dst);
        auto env = FaultEnv(src, "");
        env["VELMORA_FAULT_LOG"] = log;
        const CliResult r = RunCli(args, {env});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(std::string("velmora-cli: ") + c.why)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(Exists(dst));
        EXPECT_FALSE(Exists(map));
        EXPECT_EQ(Exists(log) ? CountLines(log) : 0, 0);
    }
    // Filling, from the command line over the settings, keeps every position: the map is written.
    const CliResult r = RunCli({"--settings", ini, "--maps", "--fill", "0", src, dst});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(map));
}

}  // namespace
}  // namespace velmora::test
