// The passes of a map-driven rescue, over the fake file system.
#include <gtest/gtest.h>

#include <algorithm>

#include "DamageList.h"
#include "Fakes.h"
#include "Rescue.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

using enum MapState;

constexpr int64_t Sector = 512;
constexpr int64_t KiB = 1024, MiB = 1024 * KiB;

struct Bad {
    int64_t pos, len;
    BadKind kind;
};

int64_t AlignUp(int64_t v, int64_t unit) {
    return (v + unit - 1) / unit * unit;
}

// The bytes of [begin, end) that no sector-sized read can deliver, worked out from the ranges
// alone: a failing read delivers nothing, a short one the bytes before the range.
std::vector<ByteRange> LostBytes(const std::vector<Bad>& bad, int64_t begin, int64_t end) {
    DamageList lost;
    for (const Bad& b : bad) {
        const int64_t from = b.kind == BadKind::Error ? b.pos - b.pos % Sector : b.pos;
        const int64_t to = std::min(AlignUp(b.pos + b.len, Sector), end);
        if (std::max(from, begin) < to) lost.add(std::max(from, begin), to - std::max(from, begin));
    }
    return lost.ranges();
}

class RecordingHost : public RescueHost {
public:
    struct Save {
        std::string text;
        bool last;
        int reads;  // made before it
    };
    std::vector<Save> saves;
    int stopAfterReads = -1;  // ask for a stop once this many reads were made
    int reads = 0;
    std::vector<RescuePhase> phaseOfRead;  // the phase each read was made in
    RescuePhase phase = RescuePhase::Copy;

    void progress(const RescueStatus& s) override { phase = s.phase; }
    // Asked once after every read.
    bool stopRequested() override {
        phaseOfRead.push_back(phase);
        return ++reads == stopAfterReads;
    }
    void saveMap(std::string text, bool last) override {
        saves.push_back({std::move(text), last, reads});
    }
    std::vector<ScrapeOutlook> outlooks;
    void scrapeAhead(const ScrapeOutlook& o) override { outlooks.push_back(o); }
};

class RescueTest : public ::testing::Test {
protected:
    FakeFileSystem fs;
    FakeClock clock;
    RecordingHost host;
    std::string data;

    void SetUp() override { fs.addFolder("/"); }

    void makeSource(int64_t size, const std::vector<Bad>& bad, const std::string& path = "/src") {
        data = PatternBytes(static_cast<size_t>(size), 3);
        fs.addFile(path, data);
        for (const Bad& b : bad) fs.addBadRange(path, b.pos, b.pos + b.len, b.kind);
    }

    // Runs a rescue of /src into /dst over map; returns whether it finished.
    bool rescue(MapFile& map, RescueOptions o, const std::string& source = "/src") {
        auto in = fs.open(source, OpenMode::Read);
        auto out = fs.open("/dst", fs.fileExists("/dst") ? OpenMode::ReadWrite : OpenMode::Create);
        Rescue r(*in, *out, map, clock, host, o);
        return r.run();
    }

    RescueOptions options(int64_t block = 4096) {
        RescueOptions o;
        o.blockSize = block;
        o.sectorSize = Sector;
        o.fill = 0xEE;
        o.rangeBegin = 0;
        o.rangeEnd = static_cast<int64_t>(data.size());
        return o;
    }

    // The target that a complete rescue of [begin, end) must leave.
    std::string expectedTarget(const std::vector<ByteRange>& lost, int64_t begin, int64_t end) {
        std::string t(static_cast<size_t>(end), '\0');
        std::copy(data.begin() + begin, data.begin() + end, t.begin() + begin);
        for (const ByteRange& r : lost) std::fill_n(t.begin() + r.pos, r.size, '\xEE');
        return t;
    }

    int64_t bytesDelivered() {
        int64_t sum = 0;
        for (const auto& r : fs.reads("/src")) sum += std::max<int64_t>(r.result, 0);
        return sum;
    }
};

struct LayoutCase {
    const char* name;
    int64_t size;
    std::vector<Bad> bad;
    int64_t begin, end;  // the range; end -1: the whole source
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class RescueLayouts : public RescueTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every good byte of the range reaches the target exactly once, every other byte holds the
// fill byte, and the map says which is which.
TEST_P(RescueLayouts, SavesEveryReadableByteOnceAndFillsTheRest) {
    const LayoutCase& c = GetParam();
    makeSource(c.size, c.bad);
    const int64_t end = c.end < 0 ? c.size : c.end;
    MapFile map;
    map.map = BlockMap(c.size);
    RescueOptions o = options();
    o.rangeBegin = c.begin;
    o.rangeEnd = end;
    ASSERT_TRUE(rescue(map, o));

    const auto lost = LostBytes(c.bad, c.begin, end);
    EXPECT_EQ(fs.contents("/dst"), expectedTarget(lost, c.begin, end));
    DamageList mapBad;
    for (const MapBlock& b : map.map.blocks()) {
        if (b.status == BadSector) mapBad.add(b.pos, b.size);
        if (b.status != Finished && b.status != BadSector) {
            EXPECT_TRUE(b.pos >= end || b.pos + b.size <= c.begin) << b.pos;
        }
    }
    EXPECT_EQ(mapBad.ranges(), lost);
    EXPECT_EQ(map.map.count(Finished, c.begin, end) + mapBad.total(), end - c.begin);
    int64_t lostBytes = 0;
    for (const ByteRange& r : lost) lostBytes += r.size;
    EXPECT_EQ(bytesDelivered(), end - c.begin - lostBytes) << "a good byte was read twice";
    for (const auto& r : fs.reads("/src")) {
        EXPECT_GE(r.position, c.begin);
        EXPECT_LE(r.position + r.count, end);
    }
    ASSERT_FALSE(host.saves.empty());
    EXPECT_TRUE(host.saves.back().last);
    EXPECT_EQ(host.saves.back().text, MapFileText(map));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RescueLayouts,
    ::testing::Values(
        LayoutCase{"healthy", 100'000, {}, 0, -1},
        LayoutCase{"one sector failing", 100'000, {{8192, 512, BadKind::Error}}, 0, -1},
        LayoutCase{"unaligned failing area", 100'000, {{10'000, 3'000, BadKind::Error}}, 0, -1},
        LayoutCase{"short reads",
                   100'000,
                   {{10'100, 50, BadKind::Short}, {40'000, 9'000, BadKind::Short}},
                   0,
                   -1},
        LayoutCase{"large area and small ones",
                   300'000,
                   {{5'000, 100, BadKind::Error},
                    {60'000, 90'000, BadKind::Error},
                    {200'000, 700, BadKind::Short}},
                   0,
                   -1},
        LayoutCase{"bad first and last bytes",
                   50'000,
                   {{0, 700, BadKind::Error}, {49'000, 1'000, BadKind::Error}},
                   0,
                   -1},
        LayoutCase{"range inside",
                   100'000,
                   {{10'000, 3'000, BadKind::Error}, {60'000, 1'000, BadKind::Error}},
                   9'000,
                   50'001}),
    [](const auto& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// A bad area costs few failing reads before the copy pass goes on, and no bad sector is read
// twice without retries.
TEST_F(RescueTest, SkipsOverABadAreaAndReadsEachBadSectorOnce) {
    makeSource(4 << 20, {{1 << 20, 1 << 20, BadKind::Error}});
    MapFile map;
    map.map = BlockMap(4 << 20);
    RescueOptions o = options(64 * 1024);
    ASSERT_TRUE(rescue(map, o));
    std::map<int64_t, int> blockFailures, sectorFailures;
    int firstPassFailures = 0;
    int64_t lastPos = -1;
    bool forward = true;
    for (const auto& r : fs.reads("/src")) {
        forward = forward && r.position > lastPos;
        lastPos = r.position;
        if (r.result >= 0) continue;
        if (r.count > Sector) {
            ++blockFailures[r.position];
            firstPassFailures += forward;
        } else {
            ++sectorFailures[r.position];
        }
    }
    // 16 blocks are bad: the forward pass jumps over most of them after four failures (jumps of
    // one, two and four blocks, then eight, past the end), and no piece is read twice.
    EXPECT_LE(firstPassFailures, 4);
    for (const auto& [pos, n] : blockFailures) EXPECT_EQ(n, 1) << pos;
    EXPECT_EQ(static_cast<int64_t>(sectorFailures.size()), (1 << 20) / Sector);
    for (const auto& [pos, n] : sectorFailures) EXPECT_EQ(n, 1) << pos;
}

// The backward pass takes the readable bytes past the end of every bad area, and leaves the
// skipped insides, which only fail, unread.
TEST_F(RescueTest, BackwardPassTakesTheReadableEndsFirst) {
    // Each bad area makes the forward pass fail at its start and a few clusters in, then land
    // past its end, leaving part of it and the bytes around its end behind. The areas differ in
    // size: areas that repeat alike are jumped whole, and their landing read back by sectors.
    const std::vector<Bad> bad = {{1 * MiB, 200 * KiB, BadKind::Error},
                                  {2 * MiB, 100 * KiB, BadKind::Error},
                                  {3 * MiB, 300 * KiB, BadKind::Error}};
    makeSource(4 * MiB, bad);
    MapFile map;
    map.map = BlockMap(4 * MiB);
    ASSERT_TRUE(rescue(map, options(64 * KiB)));
    // Backward reads come after the first read that goes back, and are larger than a sector.
    std::vector<FakeFileSystem::Read> backward;
    int64_t lastPos = -1;
    for (const auto& r : fs.reads("/src")) {
        if (backward.empty() && r.position > lastPos) {
            lastPos = r.position;
            continue;
        }
        if (r.count <= Sector) break;
        backward.push_back(r);
    }
    const auto lastGood = std::find_if(backward.rbegin(), backward.rend(),
                                       [](const auto& r) { return r.result > 0; });
    ASSERT_NE(lastGood, backward.rend());
    // Only the edges of the later two areas fail before the readable end of the first comes, and
    // no read of the pass fails but the one at each edge.
    EXPECT_EQ(std::count_if(backward.begin(), lastGood.base(),
                            [](const auto& r) { return r.result < 0; }),
              2);
    EXPECT_EQ(
        std::count_if(backward.begin(), backward.end(), [](const auto& r) { return r.result < 0; }),
        3);
    EXPECT_EQ(fs.contents("/dst"), expectedTarget(LostBytes(bad, 0, 4 * MiB), 0, 4 * MiB));
}

// The reads made before the first read of the phase (all of them when it never came).
size_t ReadsBefore(const RecordingHost& host, RescuePhase phase) {
    const auto it = std::find(host.phaseOfRead.begin(), host.phaseOfRead.end(), phase);
    return static_cast<size_t>(it - host.phaseOfRead.begin());
}

struct CloseAreasCase {
    const char* name;
    std::vector<Bad> bad;
};

void PrintTo(const CloseAreasCase& c, std::ostream* os) {
    *os << c.name;
}

class RescueCloseAreas : public RescueTest, public ::testing::WithParamInterface<CloseAreasCase> {};

// A dozen bad areas of 4 KiB to 4 MiB, some only a few KiB apart: a read that meets any bad
// byte fails whole, so a good stretch between two close areas is easily held back with them.
// Every good byte must still be in before the first sector of any area is scraped.
TEST_P(RescueCloseAreas, EveryGoodByteBeforeTheScrape) {
    constexpr int64_t Size = 24 << 20;
    const auto& bad = GetParam().bad;
    makeSource(Size, bad);
    MapFile map;
    map.map = BlockMap(Size);
    ASSERT_TRUE(rescue(map, options(256 * 1024)));
    const auto lost = LostBytes(bad, 0, Size);
    ASSERT_EQ(fs.contents("/dst"), expectedTarget(lost, 0, Size));

    const size_t beforeScrape = ReadsBefore(host, RescuePhase::Scrape);
    ASSERT_LT(beforeScrape, host.phaseOfRead.size()) << "nothing was scraped";
    int64_t delivered = 0;
    const auto& reads = fs.reads("/src");
    for (size_t i = 0; i < beforeScrape; ++i) delivered += std::max<int64_t>(reads[i].result, 0);
    int64_t lostBytes = 0;
    for (const ByteRange& r : lost) lostBytes += r.size;
    EXPECT_EQ(delivered, Size - lostBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RescueCloseAreas,
    ::testing::Values(
        // On the 4 KiB grid; gaps of 8, 20, 72 and 152 KiB after four of the areas.
        CloseAreasCase{"on_the_grid",
                       {{1 * MiB, 4 * KiB, BadKind::Error},
                        {1 * MiB + 12 * KiB, 40 * KiB, BadKind::Error},
                        {3 * MiB, 300 * KiB, BadKind::Error},
                        {3 * MiB + 320 * KiB, 1 * MiB, BadKind::Error},
                        {6 * MiB, 100 * KiB, BadKind::Error},
                        {6 * MiB + 172 * KiB, 12 * KiB, BadKind::Error},
                        {8 * MiB, 4 * MiB, BadKind::Error},
                        {12 * MiB + 152 * KiB, 64 * KiB, BadKind::Error},
                        {15 * MiB, 8 * KiB, BadKind::Error},
                        {17 * MiB, 200 * KiB, BadKind::Error},
                        {19 * MiB, 2 * MiB, BadKind::Error},
                        {23 * MiB, 16 * KiB, BadKind::Error}}},
        // The same shapes moved off the grid by odd byte counts, gaps from 6 KiB.
        CloseAreasCase{"off_the_grid",
                       {{1 * MiB + 777, 4 * KiB + 5, BadKind::Error},
                        {1 * MiB + 11 * KiB + 3, 40 * KiB + 99, BadKind::Error},
                        {3 * MiB + 1001, 300 * KiB + 17, BadKind::Error},
                        {3 * MiB + 307 * KiB + 333, 1 * MiB + 1, BadKind::Error},
                        {6 * MiB + 4095, 100 * KiB + 1234, BadKind::Error},
                        {6 * MiB + 175 * KiB + 1, 12 * KiB + 7, BadKind::Error},
                        {8 * MiB + 513, 4 * MiB - 3, BadKind::Error},
                        {12 * MiB + 150 * KiB + 9, 64 * KiB + 511, BadKind::Error},
                        {15 * MiB + 3, 8 * KiB, BadKind::Error},
                        {17 * MiB + 100, 200 * KiB + 1, BadKind::Error},
                        {19 * MiB + 2047, 2 * MiB + 2047, BadKind::Error},
                        {23 * MiB + 1, 16 * KiB + 1, BadKind::Error}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad areas at the very start and the very end of the range: their outer edges border nothing
// that could read, so they are not tried before every good byte is in.
TEST_F(RescueTest, EdgesOfTheRangeWaitForTheGoodBytes) {
    const std::vector<Bad> bad = {{0, 300 * KiB, BadKind::Error},
                                  {3 * MiB, 1 * MiB, BadKind::Error}};
    makeSource(4 * MiB, bad);
    MapFile map;
    map.map = BlockMap(4 * MiB);
    ASSERT_TRUE(rescue(map, options(256 * KiB)));
    const auto lost = LostBytes(bad, 0, 4 * MiB);
    ASSERT_EQ(fs.contents("/dst"), expectedTarget(lost, 0, 4 * MiB));
    const auto& reads = fs.reads("/src");
    int64_t delivered = 0;
    const int64_t good = 4 * MiB - 300 * KiB - 1 * MiB;
    for (const auto& r : reads) {
        if (delivered == good) break;
        EXPECT_FALSE(r.result < 0 && r.count <= Sector &&
                     (r.position == 0 || r.position == 4 * MiB - Sector))
            << "the outer edge at " << r.position << " was tried before the good bytes";
        delivered += std::max<int64_t>(r.result, 0);
    }
    EXPECT_EQ(delivered, good);
}

// Sectors that read on a later try are retried before the rest of the bad area is scraped, and
// no sector is read more often than the retries allow.
TEST_F(RescueTest, RetriesComeBeforeTheScrape) {
    makeSource(2 * MiB, {{1 * MiB, 256 * KiB, BadKind::Error}});
    const std::vector<int64_t> weak = {100 * KiB, 300 * KiB + 512, 700 * KiB, 1500 * KiB,
                                       1900 * KiB + 1024};
    for (size_t i = 0; i < weak.size(); ++i)
        fs.addBadRange("/src", weak[i], weak[i] + Sector, BadKind::Error,
                       1 + static_cast<int>(i % 2));
    MapFile map;
    map.map = BlockMap(2 * MiB);
    RescueOptions o = options(64 * KiB);
    o.retryPasses = 2;
    ASSERT_TRUE(rescue(map, o));
    EXPECT_EQ(map.map.count(BadSector, 0, 2 * MiB), 256 * KiB);
    const auto& reads = fs.reads("/src");
    const size_t beforeScrape = ReadsBefore(host, RescuePhase::Scrape);
    ASSERT_LT(beforeScrape, reads.size());
    for (const int64_t w : weak) {
        const auto got = std::find_if(reads.begin(), reads.end(), [&](const auto& r) {
            return r.result > 0 && r.position <= w && w < r.position + r.result;
        });
        ASSERT_NE(got, reads.end()) << w;
        EXPECT_LT(static_cast<size_t>(got - reads.begin()), beforeScrape) << w;
    }
    std::map<int64_t, int> sectorReads;
    for (const auto& r : reads)
        if (r.count <= Sector && r.position >= 1 * MiB && r.position < 1 * MiB + 256 * KiB)
            ++sectorReads[r.position];
    EXPECT_EQ(sectorReads.size(), static_cast<size_t>(256 * KiB / Sector));
    for (const auto& [pos, n] : sectorReads) EXPECT_EQ(n, 3) << pos;
}

TEST_F(RescueTest, RetryPassesReadBadSectorsAgain) {
    for (const int retries : {0, 1, 3}) {
        SCOPED_TRACE(retries);
        fs = FakeFileSystem();
        fs.addFolder("/");
        makeSource(20'000, {});
        // Each sector of the area fails its first two reads (one in trim or scrape, one retry).
        for (int64_t p = 8192; p < 8192 + 2048; p += Sector)
            fs.addBadRange("/src", p, p + Sector, BadKind::Error, 2);
        MapFile map;
        map.map = BlockMap(20'000);
        RescueOptions o = options();
        o.retryPasses = retries;
        ASSERT_TRUE(rescue(map, o));
        // A copy-pass read of the block also counts against the ranges it touches.
        const int64_t stillBad = map.map.count(BadSector, 0, 20'000);
        if (retries == 0) {
            EXPECT_GT(stillBad, 0);
        } else if (retries >= 2) {
            EXPECT_EQ(stillBad, 0);
        }
        EXPECT_EQ(fs.contents("/dst").substr(8192, 2048) == data.substr(8192, 2048), stillBad == 0);
    }
}

// Stopped after any number of reads and run again from the saved map, the rescue ends with the
// same target as one that ran through, and never reads a byte the saved map has as read.
TEST_F(RescueTest, StopAndResumeGivesTheSameTarget) {
    const std::vector<Bad> bad = {{3'000, 200, BadKind::Error},
                                  {30'000, 20'000, BadKind::Error},
                                  {70'000, 10, BadKind::Short}};
    makeSource(100'000, bad);
    const std::string whole = expectedTarget(LostBytes(bad, 0, 100'000), 0, 100'000);
    MapFile fresh;
    fresh.map = BlockMap(100'000);
    ASSERT_TRUE(rescue(fresh, options()));
    const int reads = host.reads;
    for (const int stopAt : {1, reads / 4, reads / 2, reads * 3 / 4, reads - 1}) {
        SCOPED_TRACE(stopAt);
        fs = FakeFileSystem();
        fs.addFolder("/");
        makeSource(100'000, bad);
        host = RecordingHost();
        host.stopAfterReads = stopAt;
        MapFile map;
        map.map = BlockMap(100'000);
        ASSERT_FALSE(rescue(map, options()));
        ASSERT_FALSE(host.saves.empty());
        EXPECT_TRUE(host.saves.back().last);
        MapFile saved = ParseMapFile(host.saves.back().text);
        const std::vector<MapBlock> before = saved.map.blocks();
        const size_t readsBefore = fs.reads("/src").size();

        host = RecordingHost();
        ASSERT_TRUE(rescue(saved, options()));
        EXPECT_EQ(fs.contents("/dst"), whole);
        const auto& reads = fs.reads("/src");
        for (size_t i = readsBefore; i < reads.size(); ++i)
            for (const MapBlock& b : before) {
                if (b.status != Finished) continue;
                EXPECT_TRUE(reads[i].position >= b.pos + b.size ||
                            reads[i].position + reads[i].count <= b.pos)
                    << "read at " << reads[i].position << " again";
            }
    }
}

// The map is saved after every pass and at least every interval; each save is a whole map.
TEST_F(RescueTest, SavesTheMapAfterEveryPassAndOnTime) {
    makeSource(200'000, {{50'000, 10'000, BadKind::Error}});
    clock.stepPerReading = 700;
    MapFile map;
    map.map = BlockMap(200'000);
    RescueOptions o = options();
    o.journalIntervalMs = 10'000;
    ASSERT_TRUE(rescue(map, o));
    std::vector<MapState> phasesSaved;
    for (const auto& s : host.saves) phasesSaved.push_back(ParseMapFile(s.text).currentStatus);
    for (const MapState phase : {NotTried, NotTrimmed, NotScraped, Finished})
        EXPECT_NE(std::find(phasesSaved.begin(), phasesSaved.end(), phase), phasesSaved.end())
            << static_cast<int>(phase);
    // The clock moves 700 ms at each reading, and each read takes one: 15 reads are 10 s.
    ASSERT_GT(host.reads, 30);
    for (size_t i = 1; i < host.saves.size(); ++i)
        EXPECT_LE(host.saves[i].reads - host.saves[i - 1].reads, 15);
    EXPECT_EQ(
        std::count_if(host.saves.begin(), host.saves.end(), [](const auto& s) { return s.last; }),
        1);
}

// A second copy of the source, damaged elsewhere, completes the target from the same map; the
// bad sectors of the first are tried once on the second.
TEST_F(RescueTest, MergesFromAnotherCopy) {
    makeSource(100'000, {{10'000, 5'000, BadKind::Error}});
    fs.addFile("/copy2", data);
    fs.addBadRange("/copy2", 60'000, 70'000, BadKind::Error);
    MapFile map;
    map.map = BlockMap(100'000);
    ASSERT_TRUE(rescue(map, options()));
    EXPECT_GT(map.map.count(BadSector, 0, 100'000), 0);
    RescueOptions o = options();
    o.retryEarlierBad = true;
    ASSERT_TRUE(rescue(map, o, "/copy2"));
    EXPECT_EQ(map.map.count(Finished, 0, 100'000), 100'000);
    EXPECT_EQ(fs.contents("/dst"), data);
    for (const auto& r : fs.reads("/copy2"))
        EXPECT_TRUE(r.position >= 9'728 && r.position < 15'360) << r.position;
}

// A source that shrinks or grows during the rescue ends it at the next read that fails or stops
// short, or at the end of the passes: past a new end nothing is marked unreadable, nothing is
// filled anywhere, and the map is saved as it stands.
TEST_F(RescueTest, ASourceWhoseSizeChangesEndsTheRescueUnfilled) {
    struct Case {
        const char* name;
        int readsBefore;
        int64_t newSize;
        bool damaged;
    };
    // An undamaged source of 100'000 bytes takes 25 reads of 4 KiB; it grows before its last one.
    for (const Case c : {Case{"shrinks", 5, 60'000, true}, Case{"is emptied", 5, 0, true},
                         Case{"grows", 5, 150'000, true},
                         Case{"grows before the last read", 24, 150'000, false}}) {
        SCOPED_TRACE(c.name);
        host = {};
        fs.addFile("/dst", "");
        makeSource(100'000, {});
        if (c.damaged) fs.addBadRange("/src", 10'000, 15'000, BadKind::Error);
        fs.resizeAfterReads("/src", c.readsBefore, c.newSize);
        MapFile map;
        map.map = BlockMap(100'000);
        auto in = fs.open("/src", OpenMode::Read);
        auto out = fs.open("/dst", OpenMode::ReadWrite);
        Rescue r(*in, *out, map, clock, host, options());
        EXPECT_FALSE(r.run());
        EXPECT_TRUE(r.sourceChanged());
        const int64_t end = std::min<int64_t>(c.newSize, 100'000);
        // Only the blocks around the bad area, found before the change, may be left for the trim.
        EXPECT_EQ(map.map.count(BadSector, end, 100'000), 0);
        for (const MapBlock& b : map.map.blocks()) {
            if (b.end() > end && b.status != NotTried && b.status != Finished) {
                EXPECT_TRUE(b.pos >= 8'192 && b.end() <= 16'384) << b.pos << "+" << b.size;
            }
        }
        ASSERT_FALSE(host.saves.empty());
        EXPECT_TRUE(host.saves.back().last);
        EXPECT_EQ(host.saves.back().text, MapFileText(map));
        // Only what was read was written: the rest of the target was never touched.
        const std::string target = fs.contents("/dst");
        map.map.forEachBlock([&](const MapBlock& b) {
            const int64_t to = std::min<int64_t>(b.end(), std::ssize(target));
            if (b.pos >= to) return;
            const std::string bytes = target.substr(b.pos, to - b.pos);
            if (b.status == Finished) {
                EXPECT_EQ(bytes, data.substr(b.pos, to - b.pos));
            } else {
                EXPECT_EQ(bytes, std::string(bytes.size(), '\0')) << b.pos;
            }
        });
    }
    // The last case read everything there was to read before it found the change.
    EXPECT_EQ(fs.reads("/src").size(), 25u);
    EXPECT_EQ(fs.contents("/dst"), data);
}

TEST_F(RescueTest, FailedWriteIsAnError) {
    makeSource(100'000, {});
    fs.addFile("/dst", "");
    fs.limitWrites("/dst", 10'000);
    MapFile map;
    map.map = BlockMap(100'000);
    EXPECT_THROW(rescue(map, options()), FileError);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// A dead head leaves every fourth band of tracks unreadable. After two bands the pass knows
// their length and jumps each later one at once: about one failing read a band until the good
// bytes are all in. The scrape is then left for a later run, told first with the bands' period,
// and that later run scrapes every sector the first left, once.
TEST_F(RescueTest, ADeadHeadsBandsCostAboutOneFailingReadEachAndTheirScrapeCanWait) {
    constexpr int64_t size = 16 * MiB, period = 1280 * KiB, band = 320 * KiB;
    std::vector<Bad> bad;
    for (int64_t at = 200 * KiB, i = 0; at + band < size; at += period, ++i)
        bad.push_back({at, band + i % 3 * 8 * KiB, BadKind::Short});
    const int64_t bands = static_cast<int64_t>(bad.size());
    makeSource(size, bad);
    // A read that starts in a band takes 20 ms to fail, as a drive's does; the others none.
    fs.onRead = [&](const std::string&, int64_t pos, int64_t) {
        for (const Bad& d : bad) clock.now += pos >= d.pos && pos < d.pos + d.len ? 20 : 0;
    };
    MapFile map;
    map.map = BlockMap(size);
    RescueOptions o = options(256 * KiB);
    o.scrape = false;
    ASSERT_TRUE(rescue(map, o));

    int64_t failing = 0, failingBeforeLastGood = 0;
    for (const auto& r : fs.reads("/src")) {
        failing += r.result <= 0;  // a read that meets a short range first delivers nothing
        if (r.result > 0) failingBeforeLastGood = failing;
    }
    EXPECT_LE(failingBeforeLastGood, 2 * bands);
    ASSERT_EQ(host.outlooks.size(), 1u);
    const ScrapeOutlook& told = host.outlooks[0];
    EXPECT_TRUE(told.skipped);
    EXPECT_NEAR(static_cast<double>(told.period), period, period / 20.0);
    EXPECT_GE(told.banded, bands - 1);
    EXPECT_EQ(told.failedReadMs, 20);
    EXPECT_EQ(told.estimateMs, told.sectors * 20);
    EXPECT_TRUE(told.worthTelling());
    const int64_t left = map.map.count(NotScraped, 0, size);
    EXPECT_GT(left, bands * band * 9 / 10);
    // Nothing readable was held back for the scrape.
    const std::vector<ByteRange> lost = LostBytes(bad, 0, size);
    EXPECT_TRUE(fs.contents("/dst") == expectedTarget(lost, 0, size));

    const size_t readsBefore = fs.reads("/src").size();
    o.scrape = true;
    ASSERT_TRUE(rescue(map, o));
    EXPECT_FALSE(host.outlooks.back().skipped);
    EXPECT_EQ(map.map.count(NotScraped, 0, size), 0);
    int64_t scraped = 0;
    for (size_t i = readsBefore; i < fs.reads("/src").size(); ++i)
        scraped += fs.reads("/src")[i].result <= 0;
    EXPECT_EQ(scraped, left / Sector);
    EXPECT_TRUE(fs.contents("/dst") == expectedTarget(lost, 0, size));
}

// A weak area that reads, but at half a second per 4 KiB, is skipped in the first pass like a
// failure, its bytes kept, so that the fast bytes beyond it come first; it is read whole after.
// With the rule off it is read in full in the first pass.
TEST_F(RescueTest, SlowReadsSkipAheadAndTheSlowAreaIsReadAfterTheFastOnes) {
    constexpr int64_t size = 8 * MiB, slowBegin = 2 * MiB, slowEnd = 4 * MiB;
    // The slow bytes read before the last fast one.
    auto slowFirst = [&] {
        int64_t slow = 0, slowBeforeFast = 0;
        for (const auto& r : fs.reads("/src")) {
            const int64_t end = r.position + std::max<int64_t>(r.result, 0);
            const int64_t inside = std::min(end, slowEnd) - std::max(r.position, slowBegin);
            slow += std::max<int64_t>(inside, 0);
            if (end - r.position > std::max<int64_t>(inside, 0)) slowBeforeFast = slow;
        }
        return slowBeforeFast;
    };
    for (const int64_t rate : {int64_t{-1}, int64_t{0}, int64_t{1 << 20}}) {
        SCOPED_TRACE(rate);
        fs = FakeFileSystem();
        fs.addFolder("/");
        fs.onRead = [&](const std::string&, int64_t pos, int64_t count) {
            const int64_t inside = std::min(pos + count, slowEnd) - std::max(pos, slowBegin);
            clock.now += inside > 0 ? 500 * ((inside + 4095) / 4096) : 1;
        };
        makeSource(size, {});
        MapFile map;
        map.map = BlockMap(size);
        RescueOptions o = options(256 * KiB);
        o.minReadRate = rate;
        ASSERT_TRUE(rescue(map, o));
        EXPECT_TRUE(fs.contents("/dst") == data);
        EXPECT_EQ(map.map.count(Finished, 0, size), size);
        if (rate == 0)
            EXPECT_EQ(slowFirst(), slowEnd - slowBegin);
        else
            EXPECT_LE(slowFirst(), 1 * MiB);
    }
}

}  // namespace
}  // namespace velmora::test
