// velmora-cli --files and --extract as a process, on ext4 images made by mkfs.ext4 and rescued
// by velmora-cli itself through the fault harness, or given hand-made maps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "CliProcess.h"
#include "FsImages.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// Size of the images and of the source the maps describe. The expected texts spell it out as
// numbers: 4194304 bytes for the whole and 2097152 for half, so they change with it.
constexpr int64_t kDisk = 4 << 20;

// The lines of --files that name a hit file: "PATH<TAB>…".
std::vector<std::string> HitLines(const std::string& out) {
    // Only lines with a tab count, so the "file system" heading and the closing totals drop out.
    // This works because a file name cannot add a line break of its own: the listing escapes it.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find('\t') != std::string::npos) lines.push_back(line);
    return lines;
}

class FilesCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<TreeFile> tree = {{"big.bin", PatternBytes(300 * 1024, 5)},
                                      {"odd\nname.bin", PatternBytes(4096, 6)},
                                      {"docs/later.bin", PatternBytes(8192, 9)}};
        for (int i = 0; i < 10; ++i)
            tree.push_back({"docs/f" + std::to_string(i) + ".txt", PatternBytes(3000, 20 + i)});
        ASSERT_TRUE(MakeTree(dir.file("tree"), tree));
        const std::string failed = MakeExt4(disk, dir.file("tree"), kDisk);
        // Where the image cannot be made the test is skipped, not failed; the skip in SetUp also
        // keeps the test body from running.
        if (!failed.empty()) GTEST_SKIP() << failed;
        bytes = ReadFileBytes(disk);
        big = tree[0].bytes;
        // Where mkfs put the sector that starts 100 KiB into big.bin. The place is searched for by
        // content, since the layout is up to mkfs.
        bigBad = FindUnique(bytes, big.substr(100 * 1024, 512));
        ASSERT_GE(bigBad, 0);
    }
    // Puts the map where --files and --extract look when no --map is given: the image's name plus
    // ".map". Bytes outside the given areas count as rescued. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void writeMap(const std::string& image, const std::vector<MapArea>& areas) {
        ASSERT_TRUE(WriteFileBytes(image + ".map", MapText(kDisk, areas)));
    }

    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialized in order of
    // declaration.
    const std::string disk = dir.file("disk.img");
    std::string bytes, big;
    int64_t bigBad = -1;
};

TEST_F(FilesCliTest, AHalfRescueListsMoreAndTheFinishedRescueListsTheTruth) {
    const std::string copy = dir.file("copy.img");
    const auto env = FaultEnv(disk, std::to_string(bigBad) + "+512:e");
    // The first part of the disk (its metadata and some of the files: mkfs writes them from 1.3
    // MiB on), then the rest: the second run goes on from the map.
    CliResult r =
        RunCli({"--rescue", "--range", "1:" + std::to_string(kDisk * 3 / 8), disk, copy}, {env});
    // Either status will do: whether this part already meets the bad sector depends on where mkfs
    // placed big.bin.
    ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err;
    const CliResult half = RunCli({"--files", copy});
    EXPECT_EQ(half.status, 3) << half.err;
    EXPECT_NE(half.out.find("not yet tried"), std::string::npos) << half.out;

    r = RunCli({"--rescue", disk, copy}, {env});
    ASSERT_EQ(r.status, 3) << r.err;
    const CliResult whole = RunCli({"--files", copy});
    EXPECT_EQ(whole.status, 3) << whole.err;
    EXPECT_EQ(HitLines(whole.out), std::vector<std::string>{"/big.bin\t512"}) << whole.out;
    EXPECT_EQ(whole.out.find("not yet tried"), std::string::npos) << whole.out;
    // rfind with position 0 tests for a prefix, so the file system line must open the output.
    EXPECT_EQ(whole.out.rfind("file system 1: ext4 at byte 0, 4194304 bytes\n", 0), 0u)
        << whole.out;
    // The finished rescue leaves one hit, so the half rescue must have listed at least two.
    EXPECT_GT(HitLines(half.out).size(), HitLines(whole.out).size()) << half.out;

    // The files out: whole but for the unreadable sector, which holds the fill byte.
    const std::string out = dir.file("out");
    // 170 is 0xAA, the byte put into the expected contents below.
    const CliResult x = RunCli({"--extract", copy, out, "--fill", "170"});
    EXPECT_EQ(x.status, 3) << x.err;
    EXPECT_EQ(HitLines(x.out), HitLines(whole.out));
    // Three named files plus the ten of the loop in SetUp; directories are not counted.
    EXPECT_NE(x.out.find("extracted 13 files"), std::string::npos) << x.out;
    std::string want = big;
    want.replace(100 * 1024, 512, 512, '\xAA');
    EXPECT_EQ(ReadFileBytes(out + "/big.bin"), want);
    EXPECT_EQ(ReadFileBytes(out + "/docs/f3.txt"), PatternBytes(3000, 23));
    EXPECT_EQ(ReadFileBytes(out + "/odd\nname.bin"), PatternBytes(4096, 6));
}

TEST_F(FilesCliTest, EachHitIsOneLineThatSaysWhatIsMissing) {
    const int64_t odd = FindUnique(bytes, PatternBytes(4096, 6).substr(1024, 512));
    // The search covers 512 bytes but the map area below spans 1024. Both sectors lie together on
    // the disk, because ext4 blocks are at least 1024 bytes and file offset 4096 starts a block.
    const int64_t later = FindUnique(bytes, PatternBytes(8192, 9).substr(4096, 512));
    ASSERT_GE(odd, 0);
    ASSERT_GE(later, 0);
    writeMap(disk, {{odd, 512, '-'}, {later, 1024, '?'}});
    const CliResult r = RunCli({"--files", disk});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::vector<std::string> lines = HitLines(r.out);
    // Compared as sets, so the order of the lines is left open. The line break in the name appears
    // as \x0A, and the third column appears only for a file with bytes not yet tried.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string>{"/odd\\x0Aname.bin\t512",
                                     "/docs/later.bin\t1024\t1024 not yet tried"}))
        << r.out;
    // 512 bytes of one file plus 1024 of the other make 1536; only the '?' area counts as not yet
    // tried.
    EXPECT_NE(r.out.find("2 of 16 entries hit: 1536 bytes not rescued, 1024 of them not yet tried"),
              std::string::npos)
        << r.out;
}

TEST_F(FilesCliTest, ALostFolderSectorNamesItsFilesByInodeAndSaysWhatItHides) {
    // The sector of the names of docs/ (its first entries).
    const int64_t named = FindUnique(bytes, "f0.txt");
    ASSERT_GE(named, 0);
    // Rounds down to the start of the sector: a name found at 700000 would give 1367 * 512 =
    // 699904.
    const int64_t sector = named / 512 * 512;
    // The image still holds the names; only the map calls them lost. The listing must go by the
    // map and not show names from such a sector.
    writeMap(disk, {{sector, 512, '-'}});
    const CliResult r = RunCli({"--files", disk});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("damage: directory /docs at byte " + std::to_string(sector) +
                         " (512 bytes not rescued): hides the entries in its unreadable sectors\n"),
              std::string::npos)
        << r.out;
    int nameless = 0;
    for (const std::string& line : HitLines(r.out)) {
        EXPECT_EQ(line.rfind("<inode ", 0), 0u) << line;
        nameless += line.rfind("<inode ", 0) == 0;
    }
    // Without this the loop would also pass on an empty list.
    EXPECT_GE(nameless, 1);
    // Extracted, they keep their bytes in a folder of their own, named by inode.
    const std::string out = dir.file("out");
    EXPECT_EQ(RunCli({"--extract", disk, out}).status, 3);
    struct stat st {};
    EXPECT_EQ(::stat((out + "/nameless").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Each image is wrong in one way only, so the message can be tied to its cause. The noise image
// has a complete map, and the other three carry a good file system with a map that is wrong or
// absent.
TEST_F(FilesCliTest, WhatCannotBeReadEndsWithOneLineAndStatusOne) {
    const std::string noise = dir.file("noise.img");
    ASSERT_TRUE(WriteFileBytes(noise, PatternBytes(kDisk, 4)));
    ASSERT_TRUE(WriteFileBytes(noise + ".map", MapText(kDisk, {})));
    const std::string other = dir.file("other.img");
    ASSERT_TRUE(WriteFileBytes(other, bytes));
    ASSERT_TRUE(WriteFileBytes(other + ".map", MapText(kDisk / 2, {})));
    const std::string broken = dir.file("broken.img");
    ASSERT_TRUE(WriteFileBytes(broken, bytes));
    ASSERT_TRUE(WriteFileBytes(broken + ".map", "0x0 +\n0x0 zz +\n"));
    const std::string mapless = dir.file("mapless.img");
    ASSERT_TRUE(WriteFileBytes(mapless, bytes));
    struct Case {
        const char* name;
        std::string image;
        std::string says;
    } cases[] = {
        {"no file system", noise, "no file system or partition table found on the image"},
        {"a map of another size", other, "belongs to a source of 2097152 bytes"},
        {"a broken map", broken, "broken map"},
        {"no map", mapless, "cannot read map"},
        {"no image", dir.file("none.img"), "none.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing image gets a valid map, so that the image is the only thing absent.
        if (c.image == dir.file("none.img")) {
            ASSERT_TRUE(WriteFileBytes(c.image + ".map", MapText(kDisk, {})));
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--files", c.image},
              std::vector<std::string>{"--extract", c.image, dir.file("x")}}) {
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("velmora-cli: cannot read the files of ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // One line break means one line of error, with no further messages after it.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    // All the --extract runs share this target, so one look after the loop covers every case.
    struct stat st {};
    EXPECT_NE(::stat(dir.file("x").c_str(), &st), 0);  // nothing made for what cannot be read
}

TEST_F(FilesCliTest, AWholeMapHitsNothingAndAnotherMapCanBeNamed) {
    const std::string map = dir.file("elsewhere.map");
    ASSERT_TRUE(WriteFileBytes(map, MapText(kDisk, {})));
    // No disk.img.map exists in this test, so the result can only come from the map named here.
    const CliResult r = RunCli({"--files", disk, "--map", map});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file system 1: ext4 at byte 0, 4194304 bytes\n0 of 16 entries hit\n");
}

// Needs no fixture: the images named here are never created, and status 2, not the 1 of an
// unreadable image, shows that the command line itself was refused.
TEST(FilesCommandLine, RefusesWhatDoesNotApply) {
    // Too few or too many operands, two modes at once, and options of another mode: --fill, for
    // one, is accepted with --extract but not with --files.
    const std::vector<std::vector<std::string>> refused = {
        {"--files"},
        {"--files", "a.img", "b.img"},
        {"--extract", "a.img"},
        {"--files", "a.img", "--rescue"},
        {"--files", "a.img", "--fill", "3"},
        {"--extract", "a.img", "out", "--block-size", "64"},
        {"--files", "--extract", "a.img", "out"},
    };
    for (const auto& args : refused) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args.size();
        EXPECT_EQ(r.err.rfind("velmora-cli: ", 0), 0u) << r.err;
    }
}

}  // namespace
}  // namespace velmora::test
