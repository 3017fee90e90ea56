// The journal of a rescue on the fake file system: the target flushed before the map is replaced,
// the map's origin with the samples read back, and each fault of a save met as the run must meet
// it, the old map kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Fakes.h"
#include "MapJournal.h"
#include "MediumIdentity.h"
#include "RescueRows.h"
#include "TempDir.h"

namespace velmora {
namespace {

using test::FakeFileSystem;
using test::PatternBytes;

constexpr int64_t Size = 8192;

class MapJournalTest : public ::testing::Test {
protected:
    FakeFileSystem fs;
    const std::string target = "/out/disk.img", mapPath = "/out/disk.img.map";
    const std::vector<std::string> comments{"Mapfile. Created by a test"};
    const MapOrigin origin{
        .source = "/dev/sdz", .identity = "model M serial 7", .sourceSize = Size, .target = target};

    void SetUp() override {
        fs.addFolder("/out/");
        fs.addFile(target, PatternBytes(Size, 4));
        fs.addFile(mapPath, "old map");
    }
    // The blocks of a map of the source with its first half read.
    static std::string Blocks() {
        MapFile map;
        map.map = BlockMap(Size);
        map.map.mark(0, Size / 2, MapState::Finished);
        map.currentPos = Size / 2;
        return MapBlocksText(map);
    }
};

TEST_F(MapJournalTest, FlushesTheTargetThenReplacesTheMapWithItsOriginAndSamples) {
    MapJournal j(fs, target, mapPath, comments, origin);
    // The last piece lies beyond the target's end: it cannot be read back and is left out.
    j.save(Blocks(), true, {{0, 512}, {2048, 100}, {Size, 512}});
    EXPECT_EQ(fs.fileLog(), (std::vector<std::string>{"flush " + target, "replace " + mapPath}));

    const std::string held = fs.contents(target);
    MapOrigin expected = origin;
    expected.samples = {{{0, 512}, HashBytes(held.data(), 512)},
                        {{2048, 100}, HashBytes(held.data() + 2048, 100)}};
    EXPECT_EQ(fs.contents(mapPath), MapHeadText(comments, expected) + Blocks());
    const MapFile back = ParseMapFile(fs.contents(mapPath));
    EXPECT_EQ(back.origin.identity, origin.identity);
    ASSERT_EQ(back.origin.samples.size(), 2u);
    EXPECT_EQ(back.origin.samples[1].hash, expected.samples[1].hash);
    EXPECT_EQ(back.map.count(MapState::Finished, 0, Size), Size / 2);
}

// Each way a save fails: the run is told why, as values and in one line, and the map it finds
// is the old one, whole.
TEST_F(MapJournalTest, AFailedSaveSaysWhyAndKeepsTheOldMap) {
    struct Case {
        const char* name;
        std::function<void(FakeFileSystem&)> fault;
        RescueFault::Code code;
        std::string message;
        bool mapTried;
        int error = 0;  // of a fault without a line, with its path the map's
    };
    const std::vector<Case> cases = {
        {"target gone", [&](FakeFileSystem& f) { f = FakeFileSystem(); }, RescueFault::CannotOpen,
         "cannot open " + target + ": No such file or directory", false},
        {"failing flush", [&](FakeFileSystem& f) { f.failClose(target); }, RescueFault::CannotWrite,
         "cannot flush " + target + ": Input/output error", false},
        // The map's own faults are worded by the front ends: no line of the engine's.
        {"full disk",
         [&](FakeFileSystem& f) { f.failReplace(mapPath, ReplaceStep::Write, ENOSPC); },
         RescueFault::MapNotWritable, "", true, ENOSPC},
        {"no new file in the folder",
         [&](FakeFileSystem& f) { f.failReplace(mapPath, ReplaceStep::Create, EACCES); },
         RescueFault::MapNotWritable, "", true, EACCES},
        {"rename refused",
         [&](FakeFileSystem& f) { f.failReplace(mapPath, ReplaceStep::Rename, EPERM); },
         RescueFault::MapNotReplaceable, "", true, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs = FakeFileSystem();
        SetUp();
        c.fault(fs);
        MapJournal j(fs, target, mapPath, comments, origin);
        try {
            j.save(Blocks(), true, {{0, 512}});
            ADD_FAILURE() << "the save did not fail";
        } catch (const RescueError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.fault().code, c.code);
            EXPECT_NE(e.fault().error, 0);
            if (c.error != 0) {
                EXPECT_EQ(e.fault().error, c.error);
                EXPECT_EQ(e.fault().path, mapPath);
            }
        }
        const std::vector<std::string> log = fs.fileLog();
        EXPECT_EQ(log.size(), c.mapTried ? 2u : 1u) << ::testing::PrintToString(log);
        if (c.code != RescueFault::CannotOpen) {
            EXPECT_EQ(fs.contents(mapPath), "old map");
        }
    }
}

// A save queued during the run fails on the journal's thread: the next save, whichever, throws
// it, and so does every save after it, as the run must end.
TEST_F(MapJournalTest, AQueuedSaveThatFailedIsThrownByTheNextSaves) {
    fs.failReplace(mapPath, ReplaceStep::Write, ENOSPC);
    MapJournal j(fs, target, mapPath, comments, origin);
    j.save(Blocks(), false);
    for (int i = 0; i < 2000 && fs.fileLog().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(fs.fileLog().size(), 2u);
    fs.failReplace(mapPath, ReplaceStep::None, 0);
    for (const bool wait : {false, true}) {
        try {
            j.save(Blocks(), wait);
            ADD_FAILURE() << "the queued save's failure was lost";
        } catch (const RescueError& e) {
            EXPECT_EQ(e.fault().code, RescueFault::MapNotWritable);
            EXPECT_EQ(e.fault().error, ENOSPC);
        }
    }
    EXPECT_EQ(fs.contents(mapPath), "old map");
}

// Whether a map can be replaced is asked before the run touches anything: the answer comes from
// the file system, worded as a failed save would be, and nothing is written.
TEST_F(MapJournalTest, ReplaceProblemSaysWhyWithoutWriting) {
    EXPECT_FALSE(MapJournal::replaceProblem(fs, mapPath));
    fs.blockReplace(mapPath, ReplaceStep::Create, EACCES);
    std::optional<RescueFault> fault = MapJournal::replaceProblem(fs, mapPath);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code, RescueFault::MapNotWritable);
    EXPECT_EQ(fault->error, EACCES);
    EXPECT_EQ(fault->path, mapPath);
    fs.blockReplace(mapPath, ReplaceStep::Rename, EPERM);
    fault = MapJournal::replaceProblem(fs, mapPath);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code, RescueFault::MapNotReplaceable);
    EXPECT_EQ(fault->error, EPERM);
    EXPECT_EQ(fault->path, mapPath);
    EXPECT_TRUE(fs.fileLog().empty());
    EXPECT_EQ(fs.contents(mapPath), "old map");
}

// A whole rescue on the fakes: its map is the journal the fake file system keeps.
class RescueOnFakesTest : public ::testing::Test {
protected:
    test::EngineRig rig;
    const std::string source = "/in/disk.img", target = "/out/disk.img",
                      mapPath = "/out/disk.img.map";
    void SetUp() override {
        rig.files.addFolder("/in/");
        rig.files.addFolder("/out/");
        rig.files.addFile(source, PatternBytes(64 * 1024, 9));
        rig.files.addBadRange(source, 20'000, 20'100, test::BadKind::Error);
        rig.tasks.add(source, target);
    }
    void rescue() {
        RescueSetup setup;
        setup.rules.blockSize = 4096;
        setup.mapComments = {"Mapfile. Created by a test"};
        RescueRunner(rig.parts(), setup).run();
    }
};

TEST_F(RescueOnFakesTest, TheMapSavedLastIsOfTheTargetAsItEnds) {
    rescue();
    EXPECT_EQ(rig.tasks.rows[0].status, "完成");
    const MapFile map = ParseMapFile(rig.files.contents(mapPath));
    EXPECT_EQ(map.comments, std::vector<std::string>{"Mapfile. Created by a test"});
    EXPECT_EQ(map.origin.source, source);
    EXPECT_EQ(map.origin.target, target);
    EXPECT_EQ(map.origin.sourceSize, 64 * 1024);
    EXPECT_EQ(map.map.count(MapState::Finished, 0, 64 * 1024), 64 * 1024 - 512);
    ASSERT_FALSE(map.origin.samples.empty());
    const std::string held = rig.files.contents(target);
    for (const MapSample& s : map.origin.samples)
        EXPECT_EQ(s.hash, HashBytes(held.data() + s.bytes.pos, static_cast<size_t>(s.bytes.size)))
            << s.bytes.pos;
    // Every save of the map comes after a flush of the target.
    const std::vector<std::string> log = rig.files.fileLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "flush " + target);
    for (size_t i = 1; i < log.size(); ++i) {
        if (log[i] == "replace " + mapPath) {
            EXPECT_EQ(log[i - 1], "flush " + target) << i;
        }
    }
}

// A map that cannot be saved (a full disk) ends the run before a byte is read: the row's status
// says the target could not be written, the progress is hidden, and the error reaches the front
// end.
TEST_F(RescueOnFakesTest, AMapThatCannotBeSavedWindsTheRunUp) {
    rig.files.failReplace(mapPath, ReplaceStep::Write, ENOSPC);
    try {
        rescue();
        ADD_FAILURE() << "the run went on without its map";
    } catch (const RescueError& e) {
        EXPECT_EQ(e.fault().code, RescueFault::MapNotWritable);
        EXPECT_EQ(e.fault().path, mapPath);
        EXPECT_EQ(e.fault().error, ENOSPC);
    }
    EXPECT_EQ(rig.tasks.rows[0].status, "目标错误-写入失败");
    EXPECT_FALSE(rig.view.shown);
    EXPECT_FALSE(rig.files.fileExists(mapPath));
    EXPECT_TRUE(rig.files.reads(source).empty());
}

}  // namespace
}  // namespace velmora
