// velmora-cli --rescue of a damaged ext4 image: the file system's tables are read before its
// files, its files before its free space, and --used-only leaves the free space out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "CliProcess.h"
#include "MapFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

constexpr int64_t Block = 4096;

// Returns what a shell command prints.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

void WriteBytes(const std::string& path, size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
}

// An ext4 image of 256 MiB in two groups, without flex_bg so that the second group's tables lie
// at 128 MiB: far from the start, where only the file system's own tables lead.
struct Ext4Image {
    std::string path;
    ByteRange secondTable;  // group 1's inode table
    ByteRange bigFile;      // the blocks of /big, past the first 4 MiB
    ByteRange freeSpace;    // group 0's free blocks
};

Ext4Image MakeImage(const TempDir& dir) {
    const std::string tree = dir.file("tree");
    std::filesystem::create_directories(tree + "/a/b");
    WriteBytes(tree + "/big", 8'000'000, 1);
    for (int i = 1; i <= 5; ++i) WriteBytes(tree + "/a/s" + std::to_string(i), i * 5000, i);
    WriteBytes(tree + "/a/b/t", 300, 9);
    Ext4Image image;
    image.path = dir.file("disk.img");
    const std::string made =
        Output("truncate -s 256M " + image.path + " && mkfs.ext4 -q -F -b 4096 -O ^flex_bg -d " +
               tree + " " + image.path + " && echo made");
    EXPECT_EQ(made, "made\n");
    const std::string layout = Output("dumpe2fs " + image.path);
    std::smatch m;
    const std::regex table(R"(Group 1:[^\n]*\n(?:[^\n]*\n)*?\s+Inode table at (\d+)-(\d+))");
    if (std::regex_search(layout, m, table))
        image.secondTable =
            ByteRange::Between(std::stoll(m[1]) * Block, (std::stoll(m[2]) + 1) * Block);
    const std::regex free0(R"(Group 0:[^\n]*\n(?:[^\n]*\n)*?\s+Free blocks: (\d+)-(\d+))");
    if (std::regex_search(layout, m, free0))
        image.freeSpace =
            ByteRange::Between(std::stoll(m[1]) * Block, (std::stoll(m[2]) + 1) * Block);
    // debugfs lists the file's blocks; they follow each other.
    std::istringstream blocks(Output("debugfs -R 'blocks /big' " + image.path));
    int64_t first = -1, last = -1, b;
    while (blocks >> b) {
        if (first < 0) first = b;
        last = b;
    }
    image.bigFile =
        ByteRange::Between(std::max<int64_t>(first * Block, 4 << 20), (last + 1) * Block);
    return image;
}

std::vector<int64_t> ReadPositions(const std::string& log) {
    std::vector<int64_t> positions;
    std::ifstream in(log);
    int64_t t, pos, count, result;
    while (in >> t >> pos >> count >> result) positions.push_back(pos);
    return positions;
}

// The index of the first and the last read that starts in r; -1 when none does.
std::pair<int64_t, int64_t> ReadsIn(const std::vector<int64_t>& reads, const ByteRange& r) {
    int64_t first = -1, last = -1;
    for (size_t i = 0; i < reads.size(); ++i)
        if (r.contains(reads[i])) {
            if (first < 0) first = static_cast<int64_t>(i);
            last = static_cast<int64_t>(i);
        }
    return {first, last};
}

class PlannedRescueCli : public ::testing::Test {
protected:
    TempDir dir;
    Ext4Image image;
    ByteRange badTable, badFile, badFree;
    std::map<std::string, std::string> env;

    void SetUp() override {
        image = MakeImage(dir);
        ASSERT_GT(image.secondTable.pos, 128 << 20);
        ASSERT_GT(image.bigFile.size, 2 << 20);
        ASSERT_GT(image.freeSpace.size, 64 << 20);
        // A sector of each: the second group's inode table, the big file, the free space.
        badTable = {image.secondTable.pos + 97 * Block + 512, 512};
        badFile = {image.bigFile.pos + 100 * Block, 512};
        badFree = {image.freeSpace.pos + (32 << 20), 4096};
        env = FaultEnv(image.path, std::to_string(badTable.pos) + "+512:e," +
                                       std::to_string(badFile.pos) + "+512:e," +
                                       std::to_string(badFree.pos) + "+4096:e");
        env["VELMORA_FAULT_LOG"] = dir.file("reads.log");
    }
};

// The tables of the far group, then the big file, then the free space, and the image the same as
// a rescue in order makes; on a terminal each is said once it is done, with what it lost.
TEST_F(PlannedRescueCli, TablesThenFilesThenFreeSpace) {
    const std::string out = dir.file("out.img");
    const CliResult r =
        RunCli({"--rescue", image.path, out}, {.env = env, .timeLimitSeconds = 120});
    EXPECT_EQ(r.status, 3) << r.err;
    // A script reading standard error gets what it always got.
    EXPECT_EQ(r.err, "");

    const std::vector<int64_t> reads = ReadPositions(dir.file("reads.log"));
    const auto tables = ReadsIn(reads, image.secondTable), big = ReadsIn(reads, image.bigFile),
               free = ReadsIn(reads, image.freeSpace);
    ASSERT_GE(tables.first, 0);
    ASSERT_GE(big.first, 0);
    ASSERT_GE(free.first, 0);
    EXPECT_LT(tables.second, big.first);
    EXPECT_LT(big.second, free.first);

    std::string expected = ReadFileBytes(image.path);
    for (const ByteRange& bad : {badTable, badFile, badFree})
        std::fill_n(expected.begin() + bad.pos, bad.size, '\0');
    EXPECT_TRUE(ReadFileBytes(out) == expected);

    // Someone watching on a terminal is told when each is done, with what it lost.
    env["VELMORA_FAULT_LOG"] = dir.file("watched.log");
    const CliResult watched =
        RunCli({"--rescue", image.path, dir.file("watched.img")},
               {.env = env, .stderrOnTerminal = true, .timeLimitSeconds = 120});
    EXPECT_EQ(watched.status, 3) << watched.err;
    for (const std::string what : {"the file systems' structures", "the files' contents"}) {
        const std::regex line("velmora-cli: " + image.path + ": " + what +
                              " rescued: [^\\n]*, unreadable 512 B \\(512 bytes\\)");
        EXPECT_TRUE(std::regex_search(watched.err, line)) << what << "\n" << watched.err;
    }
}

// --used-only: the free space is never read, the map keeps it "?", the image keeps its size, and
// the file system read from it names only the file with the bad sector.
TEST_F(PlannedRescueCli, UsedOnlyLeavesTheFreeSpaceUntried) {
    const std::string out = dir.file("used.img");
    const CliResult r =
        RunCli({"--rescue", "--used-only", image.path, out}, {.env = env, .timeLimitSeconds = 120});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("velmora-cli: " + image.path + ": free space left untried: "),
              std::string::npos)
        << r.err;
    const std::vector<int64_t> reads = ReadPositions(dir.file("reads.log"));
    EXPECT_EQ(ReadsIn(reads, image.freeSpace).first, -1);
    const MapFile map = ParseMapFile(ReadFileBytes(out + ".map"));
    EXPECT_EQ(map.map.count(MapState::NotTried, image.freeSpace.pos, image.freeSpace.end()),
              image.freeSpace.size);
    EXPECT_EQ(map.map.count(MapState::NotTried, image.bigFile.pos, image.bigFile.end()), 0);
    EXPECT_EQ(std::filesystem::file_size(out), std::filesystem::file_size(image.path));

    const CliResult files = RunCli({"--files", out});
    EXPECT_EQ(files.status, 3) << files.err;
    EXPECT_NE(files.out.find("/big\t512\n"), std::string::npos) << files.out;
    EXPECT_EQ(files.out.find("/a/"), std::string::npos) << files.out;
}

TEST(PlannedRescueCliRefusals, UsedOnlyBelongsToARescueOfAFileOrDevice) {
    TempDir dir;
    WriteBytes(dir.file("src"), 1000, 1);
    std::filesystem::create_directories(dir.file("tree"));
    const CliResult plain = RunCli({"--used-only", dir.file("src"), dir.file("dst")});
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.err, "velmora-cli: --used-only is an option of --rescue\n");
    const CliResult tree =
        RunCli({"-r", "--rescue", "--used-only", dir.file("tree"), dir.file("out/")});
    EXPECT_EQ(tree.status, 2);
    EXPECT_NE(tree.err.find("--used-only cannot be applied to the folder"), std::string::npos)
        << tree.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("dst")));
}

}  // namespace
}  // namespace velmora::test
