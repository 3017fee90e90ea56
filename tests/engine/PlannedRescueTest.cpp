// A rescue that asks a planner which areas go first: the file systems' structures as a reader
// finds them on the image being written, then the files' contents, then the rest. The reader
// here is a toy one over the image as its map holds it, so that what it finds depends on what
// was rescued, as a real one's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "Fakes.h"
#include "FsReader.h"
#include "Rescue.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

using enum MapState;

constexpr int64_t KiB = 1024;
constexpr int64_t Sector = 512;
constexpr int64_t Size = 2048 * KiB;
constexpr int64_t Head = 64 * KiB;

// A file system of the tests' own. Each of its tables starts with a line of "S pos size" (a
// table it leads to) and "U pos size" (a file's contents) items; the first is at 0, after
// "TOYFS". A table that cannot be read hides what it leads to. "G pos size" is a group whose
// first 4 KiB say which of it is tables: until they are rescued, all of it may be.
class ToyReader final : public FsReader {
public:
    ToyReader(RescuedBytes& image, int& structureAsks)
        : image_(image), structureAsks_(structureAsks) {}

    const std::vector<FsFound>& fileSystems() const override { return found_; }
    void walk(const std::function<bool(const FsEntry&)>&) override {}
    std::vector<FsDamage> damage() const override { return {}; }
    bool readContents(const FsEntry&, int64_t, char*, int64_t, unsigned char) override {
        return false;
    }
    std::vector<ByteRange> structureAreas() override {
        ++structureAsks_;
        return explore().first;
    }
    std::vector<ByteRange> usedAreas() override { return explore().second; }

private:
    // The tables that can be found now, and the contents they name.
    std::pair<std::vector<ByteRange>, std::vector<ByteRange>> explore() {
        std::vector<ByteRange> tables{{0, 4 * KiB}}, used;
        for (size_t i = 0; i < tables.size() && i < 64; ++i) {
            std::string line(512, '\0');
            // Only the first sector of a table says where the others are.
            if (!image_.read(tables[i].pos, line.data(), Sector)) continue;
            std::istringstream items(line.substr(0, line.find('\n')));
            std::string kind;
            int64_t pos = 0, size = 0;
            if (i == 0) items >> kind;  // TOYFS
            while (items >> kind >> pos >> size) {
                if (kind == "G") {
                    const bool known = image_.read(pos, line.data(), Sector);
                    tables.push_back({pos, known ? 4 * KiB : size});
                } else {
                    (kind == "S" ? tables : used).push_back({pos, size});
                }
            }
        }
        std::sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return a.pos < b.pos; });
        std::sort(used.begin(), used.end(), [](auto& a, auto& b) { return a.pos < b.pos; });
        return {tables, used};
    }

    RescuedBytes& image_;
    int& structureAsks_;
    std::vector<FsFound> found_{{"toy", 0, Size}};
};

class ToyFactory final : public FsReaderFactory {
public:
    std::unique_ptr<FsReader> open(RescuedBytes& image, std::string* why) override {
        ++opens;
        std::string magic(5, '\0');
        if (!image.read(0, magic.data(), 5) || magic != "TOYFS") {
            if (why) *why = "no file system";
            return nullptr;
        }
        return std::make_unique<ToyReader>(image, structureAsks);
    }
    int opens = 0, structureAsks = 0;
};

// The target as the reader sees it: the fake file system's bytes of /dst, read while the rescue
// writes them.
class TargetView final : public File {
public:
    explicit TargetView(FakeFileSystem& fs) : fs_(fs) {}
    int64_t size() override { return static_cast<int64_t>(fs_.contents("/dst").size()); }
    void seek(int64_t pos) override { pos_ = pos; }
    int64_t read(void* buffer, int64_t count) override {
        const std::string data = fs_.contents("/dst");
        if (pos_ >= static_cast<int64_t>(data.size())) return 0;
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data.size()) - pos_);
        std::copy_n(data.data() + pos_, n, static_cast<char*>(buffer));
        pos_ += n;
        return n;
    }
    int64_t write(const void*, int64_t) override { return -1; }
    void close() override {}

private:
    FakeFileSystem& fs_;
    int64_t pos_ = 0;
};

class Host : public RescueHost {
public:
    std::vector<std::string> saves;
    std::vector<std::string> told;  // the planned run's lines, in order
    int stopAfterReads = -1, reads = 0;
    void progress(const RescueStatus&) override {}
    bool stopRequested() override { return ++reads == stopAfterReads; }
    void saveMap(std::string text, bool) override { saves.push_back(std::move(text)); }
    void tierDone(PlanTier tier, int64_t bytes, int64_t unreadable) override {
        told.push_back((tier == PlanTier::Structures ? "structures " : "contents ") +
                       std::to_string(bytes) + " " + std::to_string(unreadable));
    }
    void unplanned() override { told.push_back("unplanned"); }
    void leftUntried(int64_t bytes) override { told.push_back("left " + std::to_string(bytes)); }
};

// Writes line at pos of data, ended by a newline.
void Put(std::string& data, int64_t pos, const std::string& line) {
    data.replace(static_cast<size_t>(pos), line.size() + 1, line + "\n");
}

// The toy file system's areas. Table B is named only inside table A, so that it is found once A
// is rescued; table C holds a bad sector past its first one.
const ByteRange TableA{512 * KiB, 4 * KiB}, TableB{1280 * KiB, 4 * KiB},
    TableC{1024 * KiB, 8 * KiB};
const ByteRange Used1{768 * KiB, 64 * KiB}, Used2{1536 * KiB, 32 * KiB},
    Used3{1856 * KiB, 16 * KiB};

class PlannedRescueTest : public ::testing::Test {
protected:
    FakeFileSystem fs;
    FakeClock clock;
    Host host;
    ToyFactory factory;
    std::string data;

    void SetUp() override { fs.addFolder("/"); }

    // The toy file system with bad areas in a table, in file contents and in free space.
    void makeToySource(bool withFs = true, const std::string& more = "") {
        data = PatternBytes(Size, 5);
        if (withFs) {
            Put(data, 0, "TOYFS S 524288 4096 S 1048576 8192 U 786432 65536" + more);
            Put(data, TableA.pos, "S 1310720 4096 U 1572864 32768");
            Put(data, TableC.pos, "U 1900544 16384");
            Put(data, TableB.pos, "");
        }
        fs.addFile("/src", data);
        fs.addBadRange("/src", TableC.pos + 6 * KiB, TableC.pos + 6 * KiB + Sector, BadKind::Error);
        fs.addBadRange("/src", Used1.pos + 10 * KiB, Used1.pos + 12 * KiB, BadKind::Error);
        fs.addBadRange("/src", 1700 * KiB, 1720 * KiB, BadKind::Error);
    }

    RescueOptions options() {
        RescueOptions o;
        o.blockSize = 16 * KiB;
        o.sectorSize = Sector;
        o.fill = 0xEE;
        o.rangeBegin = 0;
        o.rangeEnd = Size;
        o.planAfter = Head;
        return o;
    }

    // Rescues /src into /dst over map, the planner made from factory over the target; with no
    // factory, in order.
    bool rescue(MapFile& map, RescueOptions o, FsReaderFactory* f) {
        auto in = fs.open("/src", OpenMode::Read);
        auto out = fs.open("/dst", fs.fileExists("/dst") ? OpenMode::ReadWrite : OpenMode::Create);
        TargetView view(fs);
        std::unique_ptr<RescuePlanner> planner;
        if (f) planner = FileSystemPlanner(*f, view, map.map);
        o.planner = planner.get();
        Rescue r(*in, *out, map, clock, host, o);
        return r.run();
    }

    // Which of the areas a read is in: 0 the head, 1 a table, 2 a file's contents, 3 the rest.
    static int TierOf(int64_t pos) {
        if (pos < Head) return 0;
        for (const ByteRange& r : {TableA, TableB, TableC})
            if (r.contains(pos)) return 1;
        for (const ByteRange& r : {Used1, Used2, Used3})
            if (r.contains(pos)) return 2;
        return 3;
    }

    std::vector<int> tiersRead(size_t from = 0) {
        std::vector<int> tiers;
        const auto& reads = fs.reads("/src");
        for (size_t i = from; i < reads.size(); ++i) tiers.push_back(TierOf(reads[i].position));
        return tiers;
    }

    // The target a complete rescue leaves: the source, the fill byte over the bad sectors.
    std::string completeTarget() {
        std::string t = data;
        for (const ByteRange& r :
             {ByteRange{TableC.pos + 6 * KiB, Sector}, ByteRange{Used1.pos + 10 * KiB, 2 * KiB},
              ByteRange{1700 * KiB, 20 * KiB}})
            std::fill_n(t.begin() + r.pos, r.size, '\xEE');
        return t;
    }
};

bool NonDecreasing(const std::vector<int>& v) {
    return std::is_sorted(v.begin(), v.end());
}

// The head first, then every table (the one that only a rescued table names included, and the
// bad sector of another scraped) before any file's contents, and those before free space; the
// end is the same image as a rescue in order.
TEST_F(PlannedRescueTest, ReadsStructuresThenContentsThenTheRest) {
    makeToySource();
    MapFile map;
    map.map = BlockMap(Size);
    ASSERT_TRUE(rescue(map, options(), &factory));

    const std::vector<int> tiers = tiersRead();
    EXPECT_TRUE(NonDecreasing(tiers)) << ::testing::PrintToString(tiers);
    for (int t : {0, 1, 2, 3}) EXPECT_NE(std::count(tiers.begin(), tiers.end(), t), 0) << t;
    // Table B came from table A's rescued bytes: the reader was asked again after A.
    EXPECT_GE(factory.structureAsks, 2);
    EXPECT_EQ(factory.opens, 1);
    EXPECT_EQ(map.map.stateAt(TableB.pos), Finished);
    EXPECT_EQ(map.map.stateAt(TableC.pos + 6 * KiB), BadSector);

    EXPECT_EQ(fs.contents("/dst"), completeTarget());
    EXPECT_EQ(map.map.count(Finished, 0, Size), Size - Sector - 2 * KiB - 20 * KiB);
    // Tables A, B, C less the head's first 64 KiB; contents; both said once, with what is lost.
    EXPECT_EQ(host.told,
              (std::vector<std::string>{"structures 16384 512", "contents 114688 2048"}));
}

// Tables found broad at first are narrowed as they are read: the planner is asked again after
// each few bytes of them, and what it no longer names waits for the rest.
TEST_F(PlannedRescueTest, BroadStructuresAreNarrowedAsTheyAreRead) {
    const ByteRange group{1920 * KiB, 64 * KiB};
    makeToySource(true, " G 1966080 65536");
    MapFile map;
    map.map = BlockMap(Size);
    RescueOptions o = options();
    o.planRound = 16 * KiB;
    ASSERT_TRUE(rescue(map, o, &factory));

    const auto& reads = fs.reads("/src");
    size_t firstContents = reads.size(), groupHead = reads.size(), groupRest = reads.size();
    for (size_t i = 0; i < reads.size(); ++i) {
        const int64_t pos = reads[i].position;
        if (TierOf(pos) == 2 && firstContents == reads.size()) firstContents = i;
        if (group.contains(pos) && pos < group.pos + 4 * KiB && groupHead == reads.size())
            groupHead = i;
        // A round reads as far as its bytes reach, past the 4 KiB that the group holds.
        if (group.contains(pos) && pos >= group.pos + o.planRound && groupRest == reads.size())
            groupRest = i;
    }
    EXPECT_LT(groupHead, firstContents);
    EXPECT_GT(groupRest, firstContents);
    EXPECT_LT(groupRest, reads.size());
    EXPECT_GE(factory.structureAsks, 3);
    EXPECT_EQ(fs.contents("/dst"), completeTarget());
}

// With the used areas only, free space keeps "?", is never read and never filled, and the run
// says how much was left.
TEST_F(PlannedRescueTest, UsedOnlyLeavesFreeSpaceUntriedAndUnfilled) {
    makeToySource();
    MapFile map;
    map.map = BlockMap(Size);
    RescueOptions o = options();
    o.usedOnly = true;
    ASSERT_TRUE(rescue(map, o, &factory));

    const std::vector<int> tiers = tiersRead();
    EXPECT_EQ(std::count(tiers.begin(), tiers.end(), 3), 0);
    EXPECT_TRUE(NonDecreasing(tiers));
    const int64_t planned =
        Head + TableA.size + TableB.size + TableC.size + Used1.size + Used2.size + Used3.size;
    EXPECT_EQ(map.map.count(NotTried, 0, Size), Size - planned);
    for (const ByteRange& r : {TableA, TableB, TableC, Used1, Used2, Used3})
        EXPECT_EQ(map.map.count(NotTried, r.pos, r.end()), 0) << r.pos;
    const std::string target = fs.contents("/dst");
    const std::string complete = completeTarget();
    for (int64_t pos = 0; pos < static_cast<int64_t>(target.size()); ++pos) {
        if (TierOf(pos) == 3)
            ASSERT_NE(target[pos], '\xEE') << "filled over free space at " << pos;
        else
            ASSERT_EQ(target[pos], complete[pos]) << pos;
    }
    ASSERT_FALSE(host.told.empty());
    EXPECT_EQ(host.told.back(), "left " + std::to_string(Size - planned));
}

// A run stopped anywhere, or killed with only an earlier map saved, goes on from its map in the
// same order and ends with the same image.
TEST_F(PlannedRescueTest, StoppedOrKilledRunGoesOnInTheSameOrder) {
    makeToySource();
    MapFile whole;
    whole.map = BlockMap(Size);
    ASSERT_TRUE(rescue(whole, options(), &factory));
    const int allReads = static_cast<int>(fs.reads("/src").size());

    for (const bool killed : {false, true}) {
        for (const int at : {2, 6, 12, allReads / 3, allReads / 2, allReads - 5}) {
            SCOPED_TRACE(std::to_string(at) + (killed ? " killed" : " stopped"));
            makeToySource();
            fs.addFile("/dst", "");
            host = Host{};
            host.stopAfterReads = at;
            MapFile map;
            map.map = BlockMap(Size);
            ASSERT_FALSE(rescue(map, options(), &factory));
            ASSERT_FALSE(host.saves.empty());
            // A kill loses what was read since the save before the last; before any, all of it.
            MapFile resumed;
            if (!killed)
                resumed = ParseMapFile(host.saves.back());
            else if (host.saves.size() >= 2)
                resumed = ParseMapFile(host.saves[host.saves.size() - 2]);
            else
                resumed.map = BlockMap(Size);
            const size_t before = fs.reads("/src").size();
            host = Host{};
            ToyFactory again;
            ASSERT_TRUE(rescue(resumed, options(), &again));
            const std::vector<int> first = tiersRead(0), after = tiersRead(before);
            EXPECT_TRUE(NonDecreasing(after)) << ::testing::PrintToString(after);
            // It goes on no earlier than the tier it was in when the map was saved.
            if (!killed && !after.empty()) {
                EXPECT_GE(after.front(), first[before - 1]);
            }
            EXPECT_EQ(fs.contents("/dst"), completeTarget());
            EXPECT_EQ(resumed.map.blocks(), whole.map.blocks());
        }
    }
}

// A planner whose areas lie outside the range, overlap, have no bytes, overflow, come back again
// or keep growing by a sector on every ask: the rescue still ends, every byte tried once.
TEST_F(PlannedRescueTest, EndsWhateverThePlannerSays) {
    struct Wild : RescuePlanner {
        int asks = 0;
        std::vector<ByteRange> areas(PlanTier tier) override {
            ++asks;
            constexpr int64_t Most = std::numeric_limits<int64_t>::max();
            std::vector<ByteRange> a{{-4096, 8192},     {Size - 100, 1 << 20}, {Most - 10, Most},
                                     {300 * KiB, 0},    {200 * KiB, -50},      {100 * KiB, 9000},
                                     {104 * KiB, 9000}, {Most, Most},          {-Most, Most}};
            // A new sector on every ask of the contents, without end.
            if (tier == PlanTier::Contents) a.push_back({Head + asks * Sector * 3, Sector});
            return a;
        }
    };
    makeToySource(false);
    Wild wild;
    MapFile map;
    map.map = BlockMap(Size);
    auto in = fs.open("/src", OpenMode::Read);
    auto out = fs.open("/dst", OpenMode::Create);
    RescueOptions o = options();
    o.planner = &wild;
    Rescue r(*in, *out, map, clock, host, o);
    ASSERT_TRUE(r.run());
    EXPECT_LT(wild.asks, 300);
    EXPECT_EQ(fs.contents("/dst"), completeTarget());
    int64_t delivered = 0;
    for (const auto& read : fs.reads("/src")) delivered += std::max<int64_t>(read.result, 0);
    EXPECT_EQ(delivered, map.map.count(Finished, 0, Size)) << "a good byte was read twice";
}

struct InOrderCase {
    const char* name;
    std::vector<ByteRange> bad;
};

void PrintTo(const InOrderCase& c, std::ostream* os) {
    *os << c.name;
}

class NoFileSystem : public PlannedRescueTest, public ::testing::WithParamInterface<InOrderCase> {};

// Where no file system is found on a rescued start, every read is the one a rescue without a
// planner makes, in the same order.
TEST_P(NoFileSystem, ReadsExactlyAsARescueInOrder) {
    auto run = [&](FsReaderFactory* f) {
        data = PatternBytes(Size, 9);
        fs.addFile("/src", data);
        for (const ByteRange& b : GetParam().bad)
            fs.addBadRange("/src", b.pos, b.end(), BadKind::Error);
        MapFile map;
        map.map = BlockMap(Size);
        EXPECT_TRUE(rescue(map, options(), f));
        std::vector<std::tuple<int64_t, int64_t, int64_t>> log;
        for (const auto& r : fs.reads("/src")) log.emplace_back(r.position, r.count, r.result);
        return std::make_pair(log, map.map.blocks());
    };
    const auto inOrder = run(nullptr);
    host = Host{};
    const auto planned = run(&factory);
    EXPECT_EQ(factory.opens, 1);
    EXPECT_EQ(host.told, std::vector<std::string>{"unplanned"});
    EXPECT_EQ(planned.first, inOrder.first);
    EXPECT_EQ(planned.second, inOrder.second);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NoFileSystem,
    ::testing::Values(InOrderCase{"healthy", {}},
                      InOrderCase{"bad areas past the start",
                                  {{100 * KiB, 3000}, {700 * KiB, 200 * KiB}, {Size - 512, 512}}},
                      InOrderCase{"bad area just past the start", {{Head + 2048, 8192}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// A start that does not read whole is rescued whole before the planner is asked: a superblock
// behind a bad sector is still found, and the file system's order follows.
TEST_F(PlannedRescueTest, DamagedStartIsRescuedWholeBeforeThePlannerIsAsked) {
    makeToySource();
    fs.addBadRange("/src", 1 * KiB, 1 * KiB + Sector, BadKind::Error);
    MapFile map;
    map.map = BlockMap(Size);
    ASSERT_TRUE(rescue(map, options(), &factory));
    const std::vector<int> tiers = tiersRead();
    EXPECT_TRUE(NonDecreasing(tiers)) << ::testing::PrintToString(tiers);
    EXPECT_EQ(map.map.count(Finished, TableB.pos, TableB.end()), TableB.size);
    EXPECT_EQ(map.map.stateAt(1 * KiB), BadSector);
    ASSERT_FALSE(host.told.empty());
    EXPECT_EQ(host.told.front().rfind("structures ", 0), 0u);
}

}  // namespace
}  // namespace velmora::test
