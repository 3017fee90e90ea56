// Reading and writing GNU ddrescue mapfiles, and the block map behind them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string_view>

#include "MapFile.h"
#include "TempDir.h"

namespace velmora {
namespace {

using enum MapState;

// A comment and the status line: position 0, Finished, pass 1. A map without a status line is
// refused, so cases that test block lines put this in front.
const std::string Head = "# Mapfile\n0x0     +     1\n";

// With broken set the text must be refused as a whole and blocks is not looked at.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<MapBlock> blocks;  // expected; empty with `broken`
    bool broken = false;
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class MapParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MapParse, ReadsOrRefuses) {
    const ParseCase& c = GetParam();
    if (c.broken) {
        EXPECT_THROW(ParseMapFile(c.text), MapError);
        return;
    }
    const MapFile map = ParseMapFile(c.text);
    EXPECT_EQ(map.map.blocks(), c.blocks);
}

// The limit is an end of 2^63 - 1: a block at 0x7FFFFFFFFFFFFFFE of size 1 ends exactly there and
// is accepted, while 0x10 bytes from 0x7FFFFFFFFFFFFFFF would overflow and are refused. Numbers
// too wide for the type must be refused too, not wrapped into a plausible position. No block lines
// at all is valid and gives an empty map.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapParse,
    ::testing::Values(
        ParseCase{"hex and decimal",
                  Head + "0x0 0x200 +\n512  1024  -\n0x600 0x10 ?\n",
                  {{0, 512, Finished}, {512, 1024, BadSector}, {1536, 16, NotTried}}},
        ParseCase{"every status, merged neighbours",
                  Head + "0 1 ?\n1 1 *\n2 1 /\n3 1 -\n4 1 +\n5 1 +\n",
                  {{0, 1, NotTried},
                   {1, 1, NotTrimmed},
                   {2, 1, NotScraped},
                   {3, 1, BadSector},
                   {4, 2, Finished}}},
        ParseCase{"gap not tried",
                  Head + "0 10 +\n20 10 +\n",
                  {{0, 10, Finished}, {10, 10, NotTried}, {20, 10, Finished}}},
        ParseCase{"status line without pass, CR LF", "0x10 ?\r\n0 16 +\r\n", {{0, 16, Finished}}},
        ParseCase{"largest size", Head + "0 0x7FFFFFFFFFFFFFFF +\n", {{0, INT64_MAX, Finished}}},
        ParseCase{"end exactly 2^63 - 1",
                  Head + "0x7FFFFFFFFFFFFFFE 1 -\n",
                  {{0, INT64_MAX - 1, NotTried}, {INT64_MAX - 1, 1, BadSector}}},
        ParseCase{"empty source", Head, {}},
        ParseCase{"position near 2^63 overflows", Head + "0x7FFFFFFFFFFFFFFF 0x10 +\n", {}, true},
        ParseCase{"size beyond 63 bits", Head + "0 0x8000000000000000 +\n", {}, true},
        ParseCase{"position beyond 64 bits", Head + "0x1FFFFFFFFFFFFFFFF 1 +\n", {}, true},
        ParseCase{"decimal beyond 63 bits", Head + "0 9223372036854775808 +\n", {}, true},
        ParseCase{"overlapping blocks", Head + "0 100 +\n50 100 -\n", {}, true},
        ParseCase{"out of order", Head + "100 100 +\n0 100 -\n", {}, true},
        ParseCase{"negative size", Head + "0 -5 +\n", {}, true},
        ParseCase{"unknown status", Head + "0 5 x\n", {}, true},
        ParseCase{"missing status", Head + "0 5\n", {}, true},
        ParseCase{"text after the block", Head + "0 5 + junk\n", {}, true},
        ParseCase{"no status line", "# only comments\n", {}, true},
        ParseCase{"not a number", Head + "zero 5 +\n", {}, true}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "hex and
        // decimal" becomes hex_and_decimal. Names must still differ after this replacement, or
        // registering the suite fails.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(MapFile, WritesWhatItReads) {
    MapFile map;
    map.currentPos = 0x4000;
    map.currentStatus = NotScraped;
    map.currentPass = 1;
    map.comments = {"Mapfile. Created by a test"};
    map.origin.source = "/dev/sr0";
    // A new map is NotTried throughout. The marks end at 0x4200 + 0x1E00 = 0x6000, so the
    // remaining 0xA000 bytes are written as the last line with "?".
    map.map = BlockMap(0x10000);
    map.map.mark(0, 0x4000, Finished);
    map.map.mark(0x4000, 0x200, BadSector);
    map.map.mark(0x4200, 0x1E00, NotScraped);
    const std::string text = MapFileText(map);
    // The exact text matters, since other programs read the file: the heading lines start with
    // "#", and the blocks follow each other without a gap from 0 to the end of the map.
    EXPECT_EQ(text,
              "# Mapfile. Created by a test\n"
              "# Source: /dev/sr0\n"
              "# current_pos  current_status  current_pass\n"
              "0x00004000     /               1\n"
              "#      pos        size  status\n"
              "0x00000000  0x00004000  +\n"
              "0x00004000  0x00000200  -\n"
              "0x00004200  0x00001E00  /\n"
              "0x00006000  0x0000A000  ?\n");
    const MapFile back = ParseMapFile(text);
    EXPECT_EQ(back.map.blocks(), map.map.blocks());
    // Neither the source line nor the two column headings come back as comments; if they did, each
    // reading and saving would add them to the file once more.
    EXPECT_EQ(back.comments, map.comments);
    EXPECT_EQ(back.origin.source, "/dev/sr0");
    EXPECT_EQ(back.currentStatus, NotScraped);
    // An assertion that ends the test, because the next line dereferences the result.
    ASSERT_TRUE(MapOfSource(text, "/dev/sr0"));
    EXPECT_EQ(MapOfSource(text, "/dev/sr0")->map.blocks(), map.map.blocks());
    // A map made from another source is no map for this one, so the result is empty.
    EXPECT_FALSE(MapOfSource(text, "/dev/sr1"));
    // The source matches here, but the block's position plus its size overflows. A text that
    // ParseMapFile would refuse gives an empty result instead of an exception.
    EXPECT_FALSE(MapOfSource("# Source: s\n0 +\n0x7FFFFFFFFFFFFFFF 0x7FFFFFFFFFFFFFFF +\n", "s"));
}

// Marks split and merge blocks so that the map stays the fewest blocks in order.
TEST(BlockMap, MarksSplitAndMerge) {
    BlockMap m(100);
    m.mark(10, 10, Finished);
    m.mark(30, 10, Finished);
    EXPECT_EQ(m.blocks(), (std::vector<MapBlock>{{0, 10, NotTried},
                                                 {10, 10, Finished},
                                                 {20, 10, NotTried},
                                                 {30, 10, Finished},
                                                 {40, 60, NotTried}}));
    // Filling the gap 20 to 30 joins it with the finished blocks on both sides, so three blocks
    // become 10+30.
    m.mark(20, 10, Finished);
    EXPECT_EQ(m.blocks(),
              (std::vector<MapBlock>{{0, 10, NotTried}, {10, 30, Finished}, {40, 60, NotTried}}));
    // The mark covers 5 to 95: it swallows the finished block whole and cuts the two untried ones
    // down to five bytes each.
    m.mark(5, 90, BadSector);
    EXPECT_EQ(m.blocks(),
              (std::vector<MapBlock>{{0, 5, NotTried}, {5, 90, BadSector}, {95, 5, NotTried}}));
    // 90+50 would reach 140 and is cut at 100. It shortens the bad block to 85 bytes and replaces
    // the untried rest from 95 on.
    m.mark(90, 50, Finished);  // the part beyond the end is ignored
    EXPECT_EQ(m.blocks(),
              (std::vector<MapBlock>{{0, 5, NotTried}, {5, 85, BadSector}, {90, 10, Finished}}));
    // The last two arguments are a start and an end, not a start and a size. The bad block is 5 to
    // 90, so 0 to 50 holds 45 of its bytes.
    EXPECT_EQ(m.count(BadSector, 0, 50), 45);
    // Areas are cut to the range asked for: the bad block begins at 5 but is reported from 50, and
    // it ends at 90, before 95.
    EXPECT_EQ(m.areas(BadSector, 50, 95), (std::vector<ByteRange>{{50, 40}}));
    m.mark(0, 100, Finished);
    EXPECT_EQ(m.blocks(), (std::vector<MapBlock>{{0, 100, Finished}}));
}

// Marks at random against a map of one status per byte: the blocks, the status at each byte
// and the next and previous area of every status (indexed or walked) always agree with it.
TEST(BlockMap, AgreesWithAMapOfEveryByte) {
    constexpr int64_t Size = 300;
    // A letter's index is cast to MapState below, so this string, its copy in the lambda and the
    // enum must keep the same order.
    const std::string statuses = "?*/-+";  // one letter per state, in the order of MapState
    const auto state = [](char c) {
        return static_cast<MapState>(std::string_view("?*/-+").find(c));
    };
    // The seed is fixed and the sequence of mt19937 is laid down by the standard, so a failure
    // comes back at the same step.
    std::mt19937 random(7);
    BlockMap m(Size);
    std::string bytes(Size, '?');
    for (int step = 0; step < 3000; ++step) {
        // Sizes run from 1 to 40, so marks near the end reach past the map. The byte string is
        // filled only up to Size, which checks that the map cuts them as well.
        const int64_t pos = random() % Size, size = random() % 40 + 1;
        const char status = statuses[random() % statuses.size()];
        m.mark(pos, size, state(status));
        std::fill(bytes.begin() + pos, bytes.begin() + std::min(Size, pos + size), status);

        // The expected blocks are the longest runs of equal letters, so a map that is right byte
        // for byte but leaves two equal neighbours unmerged fails too.
        std::vector<MapBlock> blocks;
        for (int64_t at = 0; at < Size;) {
            int64_t end = at;
            while (end < Size && bytes[end] == bytes[at]) ++end;
            blocks.push_back({at, end - at, state(bytes[at])});
            at = end;
        }
        ASSERT_EQ(m.blocks(), blocks) << "after step " << step;
        ASSERT_EQ(m.blockCount(), blocks.size());
        // The end may equal the start, which asks about an empty range, or Size. The + 1 makes
        // both possible and keeps the divisor above zero.
        const int64_t from = random() % Size, to = from + random() % (Size - from + 1);
        EXPECT_EQ(m.stateAt(from), state(bytes[from]));
        for (const char s : statuses) {
            const auto first = bytes.find(s, from);
            // If the status does not occur, next() answers with an empty range at the end of the
            // search, so a caller going forward finds itself at its limit.
            ByteRange next{to, 0};
            if (first != std::string::npos && static_cast<int64_t>(first) < to) {
                // The run is cut at the end of the search. Its start needs no cut: the search
                // began at from, so a block that begins earlier is seen from there on.
                const auto end =
                    std::min<int64_t>(to, bytes.find_first_not_of(s, first) == std::string::npos
                                              ? Size
                                              : bytes.find_first_not_of(s, first));
                next = {static_cast<int64_t>(first), end - static_cast<int64_t>(first)};
            }
            EXPECT_EQ(m.next(state(s), from, to), next) << s << " from " << from << " to " << to;
            // Mirrored for the way back: nothing found is an empty range at the start of the
            // search.
            ByteRange previous{from, 0};
            // The first match from the end is the last byte of the area; from there the start is
            // walked back, but not beyond from.
            for (int64_t i = to - 1; i >= from; --i) {
                if (bytes[i] != s) continue;
                int64_t b = i;
                while (b > from && bytes[b - 1] == s) --b;
                previous = {b, i + 1 - b};
                break;
            }
            EXPECT_EQ(m.previous(state(s), from, to), previous)
                << s << " from " << from << " to " << to;
        }
    }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ByteRange, OverlapIntersectionAndClamp) {
    struct Case {
        ByteRange a, b;
        bool overlaps;
        ByteRange intersection;
    };
    // Ranges are half open, so 10+10 ends before byte 20 and only touches 20+5. Where nothing is
    // shared, the intersection has size zero, not a negative one, and an empty range overlaps
    // nothing even when it lies inside the other.
    const Case cases[] = {
        {{10, 10}, {15, 10}, true, {15, 5}}, {{10, 10}, {0, 100}, true, {10, 10}},
        {{10, 10}, {20, 5}, false, {20, 0}},  // touching: no byte shared, empty at the end
        {{10, 10}, {0, 10}, false, {10, 0}},  // before: empty at the start
        {{10, 10}, {12, 0}, false, {12, 0}}, {{10, 0}, {0, 100}, false, {10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.pos) + "+" + std::to_string(c.a.size) + " and " +
                     std::to_string(c.b.pos) + "+" + std::to_string(c.b.size));
        EXPECT_EQ(c.a.overlaps(c.b), c.overlaps);
        EXPECT_EQ(c.b.overlaps(c.a), c.overlaps);
        EXPECT_EQ(c.a.intersect(c.b), c.intersection);
    }
    const ByteRange r{10, 10};
    EXPECT_EQ(r.clamp(5), 10);
    EXPECT_EQ(r.clamp(15), 15);
    // The end itself, 20, is a permitted result although it is one past the last byte: a position
    // may stand behind the range.
    EXPECT_EQ(r.clamp(25), 20);
    // An end before the start gives an empty range at the start instead of a size of -4.
    EXPECT_EQ(ByteRange::Between(7, 3), (ByteRange{7, 0}));
}

// ddrescue's fill and generate modes read nothing: such a map reads as finished and filling,
// and is written back as filling.
TEST(MapFile, FillingStatusLine) {
    // G is read as filling and written as F, with position 0x100 and pass 1 kept; the last check
    // shows that F is read as filling too.
    const MapFile map = ParseMapFile("0x100 G 1\n0 0x200 +\n");
    EXPECT_TRUE(map.filling);
    EXPECT_NE(MapFileText(map).find("0x00000100     F               1\n"), std::string::npos);
    EXPECT_TRUE(ParseMapFile(MapFileText(map)).filling);
}

// A map may replace no source or target of the run, whatever path names it.
// The samples of a map lie in the bytes it holds as read, spread over them, one sector each at
// most; the comments that record them and the map's origin read back as written, and a sample
// line that is not one is left out rather than trusted.
TEST(MapFile, SamplesAndOriginRoundTrip) {
    BlockMap map(1 << 20);
    map.mark(0, 3000, Finished);
    map.mark(500'000, 100'000, Finished);
    map.mark(700'000, 300, Finished);
    const std::vector<ByteRange> areas = SampleAreas(map, 8, 512);
    ASSERT_EQ(areas.size(), 8u);
    // The middle area holds 100,000 of the 103,300 bytes read, so samples spread by bytes read
    // fall almost all into it. Spread evenly over the three areas, only about a third of the eight
    // would.
    int inBig = 0;
    for (const ByteRange& a : areas) {
        EXPECT_LE(a.size, 512);
        EXPECT_GT(a.size, 0);
        EXPECT_EQ(map.count(Finished, a.pos, a.end()), a.size) << a.pos;
        inBig += a.pos >= 500'000 && a.pos < 600'000;
    }
    EXPECT_GE(inBig, 6) << "spread by read bytes";
    // With nothing read there is nothing to sample, and the result is empty, not an error.
    EXPECT_TRUE(SampleAreas(BlockMap(4096), 8, 512).empty());
    // Fewer read bytes than samples: no piece twice.
    BlockMap small(4096);
    small.mark(100, 10, Finished);
    // Ten bytes read are less than one sector, so the eight samples asked for shrink to the one
    // piece there is.
    EXPECT_EQ(SampleAreas(small, 8, 512), (std::vector<ByteRange>{{100, 10}}));

    MapFile file;
    file.map = map;
    file.origin = {.source = "/dev/sdb",
                   .identity = "model X serial 42",
                   .sourceSize = 1 << 20,
                   .target = "/mnt/disk.img",
                   .samples = {{{4096, 512}, 0xFEDCBA9876543210ull}}};
    file.comments.push_back("Sample: 0x10 0x0 0x1");                   // no bytes
    file.comments.push_back("Sample: 0x10 0x20 0x1FFFFFFFFFFFFFFFF");  // 68 bits
    // GNU ddrescue takes every line of the origin for a comment.
    EXPECT_EQ(MapHeadText({"Mapfile. Created by a test"}, file.origin),
              "# Mapfile. Created by a test\n"
              "# Source: /dev/sdb\n"
              "# Source identity: model X serial 42\n"
              "# Source size: 1048576\n"
              "# Target: /mnt/disk.img\n"
              "# Sample: 0x00001000  0x200  0xFEDCBA9876543210\n");
    // The two malformed sample lines must come back among the comments, while the well-formed one
    // goes to the origin. Nothing written is lost, and only a line that parses fully can serve as
    // a sample.
    const MapFile back = ParseMapFile(MapFileText(file));
    EXPECT_EQ(back.comments, file.comments) << "a sample line that is none stays a comment";
    const MapOrigin& origin = back.origin;
    EXPECT_EQ(origin.source, "/dev/sdb");
    EXPECT_EQ(origin.identity, "model X serial 42");
    EXPECT_EQ(origin.sourceSize, 1 << 20);
    EXPECT_EQ(origin.target, "/mnt/disk.img");
    ASSERT_EQ(origin.samples.size(), 1u);
    EXPECT_EQ(origin.samples[0].bytes, (ByteRange{4096, 512}));
    EXPECT_EQ(origin.samples[0].hash, 0xFEDCBA9876543210ull);
    // A map without origin lines is still valid; its origin simply stays empty.
    EXPECT_EQ(ParseMapFile(Head).origin.identity, "");
}

// A hard link and a symbolic link have other names than the source but lead to the same file, so
// comparing paths would miss both. Writing a map to either would overwrite the source.
TEST(MapHitsRunFile, ByFileIdentity) {
    test::TempDir dir;
    const std::string src = dir.file("src.img"), dst = dir.file("out/src.img");
    std::filesystem::create_directory(dir.file("out"));
    ASSERT_TRUE(test::WriteFileBytes(src, "source"));
    ASSERT_EQ(::link(src.c_str(), dir.file("link.map").c_str()), 0);
    ASSERT_EQ(::symlink(src.c_str(), dir.file("symlink.map").c_str()), 0);
    // The first target is a folder, so the file written there takes the source's name:
    // out/src.img. Neither that file nor b.map exists yet, so for them there is no file identity
    // to compare and the path has to decide.
    const std::vector<RunRow> rows = {{src, dir.file("out") + "/"},
                                      {dir.file("other.img"), dir.file("b.map")}};
    EXPECT_TRUE(MapHitsRunFile(dir.file("link.map"), rows));
    EXPECT_TRUE(MapHitsRunFile(dir.file("symlink.map"), rows));
    EXPECT_TRUE(MapHitsRunFile(dir.file("out/./src.img"), rows)) << "the folder target completed";
    EXPECT_TRUE(MapHitsRunFile(dir.file("b.map"), rows)) << "a target not yet made";
    // A map beside the target that only adds a suffix to its name is a different file and must be
    // allowed.
    EXPECT_FALSE(MapHitsRunFile(dst + ".map", rows));
}

}  // namespace
}  // namespace velmora
