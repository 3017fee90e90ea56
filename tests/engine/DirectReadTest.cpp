// The plain copy of a source that is read directly, in whole 512-byte sectors: sub-blocks are
// raised to the sector and lie on sector boundaries, and only the bad sectors are lost.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

constexpr int64_t Sector = 512;

struct DirectCase {
    const char* name;
    int jiggleSizePosition;  // sub-block: SizeTable entry in bytes
    const char* rangeFrom;   // 1-based, inclusive; empty: the whole source
    const char* rangeTo;
    std::pair<int64_t, int64_t> bad;                  // [begin, end) unreadable
    std::vector<std::pair<int64_t, int64_t>> raised;  // what the view is told
    std::pair<int64_t, int64_t> lost;                 // [begin, end) filled
    int failingReads;
};

void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectReadTest : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectReadTest, OnlyTheBadSectorsAreLost) {
    const DirectCase& c = GetParam();
    EngineRig rig;
    const std::string source = PatternBytes(16384);
    rig.files.addFolder("/in/");
    rig.files.addFolder("/out/");
    rig.files.addFile("/dev/disk", source);
    rig.files.readInUnits("/dev/disk", Sector);
    rig.files.addBadRange("/dev/disk", c.bad.first, c.bad.second, BadKind::Error);
    rig.options.values.bufferSizePosition = 2;  // 4 KiB blocks
    rig.options.values.jiggle = true;
    rig.options.values.jiggleSizePosition = c.jiggleSizePosition;
    rig.options.values.fillByte = "255";
    int64_t begin = 0, end = 16384;
    if (*c.rangeFrom) {
        rig.options.values.range = true;
        rig.options.values.startPos = c.rangeFrom;
        rig.options.values.endPos = c.rangeTo;
        begin = std::stoll(c.rangeFrom) - 1;
        end = std::stoll(c.rangeTo);
    }
    rig.tasks.add("/dev/disk", "/out/copy");
    rig.start();

    std::string expected = source.substr(begin, end - begin);
    for (int64_t i = c.lost.first; i < c.lost.second; ++i) expected[i - begin] = '\xff';
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
    EXPECT_TRUE(rig.files.contents("/out/copy") == expected) << "target differs";
    EXPECT_EQ(rig.damage.entries,
              (std::vector<DamageLog::Entry>{{c.lost.first, c.lost.second - c.lost.first, true}}));
    EXPECT_EQ(rig.view.raised, c.raised);
    int failing = 0;
    for (const auto& read : rig.files.reads("/dev/disk")) {
        EXPECT_EQ(read.position % Sector, 0) << "read at " << read.position;
        EXPECT_EQ(read.count % Sector, 0) << "read of " << read.count;
        failing += read.result < 0;
    }
    EXPECT_EQ(failing, c.failingReads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectReadTest,
    ::testing::Values(
        // The block read fails, then its eight sectors are read once each.
        DirectCase{"OneByteSubBlocksRaisedToTheSector",
                   0,
                   "",
                   "",
                   {5000, 5001},
                   {{1, 512}},
                   {4608, 5120},
                   2},
        DirectCase{
            "BadAreaAcrossTwoSectors", 4, "", "", {9000, 9700}, {{16, 512}}, {8704, 9728}, 3},
        // Blocks start at 1000: the sub-blocks still lie on sectors, the ends are read whole.
        DirectCase{
            "UnalignedRangeEnds", 0, "1001", "15000", {4200, 4300}, {{1, 512}}, {4096, 4608}, 2},
        DirectCase{"BadSectorInTheFirstPartialSector",
                   0,
                   "1001",
                   "15000",
                   {1010, 1011},
                   {{1, 512}},
                   {1000, 1024},
                   2},
        // A sub-block of two sectors is one read: a bad sector fails both.
        DirectCase{
            "BadSectorInsideALargerSubBlock", 10, "", "", {6000, 6001}, {}, {5120, 6144}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Told once in a run, however many blocks and rows meet it.
TEST(DirectRead, RaisedSubBlockIsToldOnce) {
    EngineRig rig;
    rig.files.addFolder("/out/");
    for (const char* disk : {"/dev/a", "/dev/b"}) {
        rig.files.addFile(disk, PatternBytes(16384));
        rig.files.readInUnits(disk, Sector);
        rig.files.addBadRange(disk, 100, 101, BadKind::Error);
        rig.files.addBadRange(disk, 9000, 9001, BadKind::Error);
        rig.tasks.add(disk, "/out/");
    }
    rig.options.values.bufferSizePosition = 2;
    rig.options.values.jiggle = true;
    rig.options.values.jiggleSizePosition = 3;
    rig.start();
    EXPECT_EQ(rig.view.raised, (std::vector<std::pair<int64_t, int64_t>>{{8, 512}}));
    EXPECT_EQ(rig.damage.entries.size(), 4u);
}

}  // namespace
}  // namespace velmora::test
