// SIGKILL inside every step of a map save, for the maps of --maps and for the journal of
// --rescue: the map path then holds the old map or the new one, byte for byte, and never a torn
// one; and no temporary file is left that looks like something to keep.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "CliProcess.h"
#include "Expected.h"
#include "MapFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The steps of a save at which the harness kills, in order.
const char* const Steps[] = {"write", "sync", "link", "rename", "renamed"};

// Returns the names in folder that are neither wanted nor empty of meaning: temporary files.
std::vector<std::string> Strays(const std::string& folder, const std::set<std::string>& wanted) {
    std::vector<std::string> strays;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!wanted.count(entry.path().filename().string()))
            strays.push_back(entry.path().filename().string());
    return strays;
}

std::string Text(const std::string& path) {
    return fs::exists(path) ? ReadFileBytes(path) : std::string("(no map)");
}

// Expects the map at path whole: the same bytes as one of the texts, and parsing over the
// source's size.
void ExpectWhole(const std::string& path, const std::string& expected, int64_t size) {
    const std::string text = Text(path);
    EXPECT_TRUE(text == expected) << path << " holds " << text.size() << " bytes, expected "
                                  << expected.size();
    if (text == "(no map)") return;
    try {
        EXPECT_EQ(ParseMapFile(text).map.size(), size) << path;
    } catch (const MapError& e) {
        ADD_FAILURE() << path << ": broken at line " << e.flaw().line << ", reason "
                      << e.flaw().reason;
    }
}

// Returns the block lines of a map, after its headings (its comments hold the time of the run).
std::string BlockLines(const std::string& text) {
    const std::string heading = "#      pos        size  status\n";
    const auto at = text.find(heading);
    return at == std::string::npos ? "(no map)" : text.substr(at + heading.size());
}

class MapKillTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out"), dump = dir.file("dump");
    void SetUp() override {
        fs::create_directory(in);
        fs::create_directory(out);
        fs::create_directory(dump);
    }
    // Empties the dump folder for the next run.
    void clearDump() {
        fs::remove_all(dump);
        fs::create_directory(dump);
    }
    std::string dumped(const std::string& name) { return Text(dump + "/" + name); }
};

// Three rows write their maps as they end, over the maps of an earlier run. A kill at any step
// of row n's save leaves rows before it with their new maps, rows after it with their old ones,
// and row n with the old map, or the new one once the rename is done.
TEST_F(MapKillTest, MapsOutputIsOldOrNewAtEveryStepOfEverySave) {
    constexpr int64_t Size = 1'000'000;
    const std::vector<std::string> names = {"a.img", "b.img", "c.img"};
    std::vector<std::string> sources;
    for (size_t i = 0; i < names.size(); ++i) {
        sources.push_back(in + "/" + names[i]);
        ASSERT_TRUE(WriteFileBytes(sources.back(), PatternBytes(Size, 3 + i)));
    }
    // Damage in every other 4 KiB block of b.img: its map is thousands of lines.
    std::vector<Unreadable> bad;
    for (int64_t pos = 4096; pos + 4096 <= Size; pos += 8192) bad.push_back({pos, 1000, 'e'});
    auto run = [&](const std::vector<std::string>& options,
                   std::map<std::string, std::string> env) {
        std::vector<std::string> args = options;
        args.push_back("--maps");
        args.insert(args.end(), sources.begin(), sources.end());
        args.push_back(out + "/");
        auto all = FaultEnv(sources[1], RangeText(bad));
        all.insert(env.begin(), env.end());
        return RunCli(args, {all});
    };
    std::set<std::string> wanted;
    for (const std::string& n : names) wanted.insert({n, n + ".map"});

    int kills = 0;
    for (int row = 1; row <= 3; ++row) {
        for (const char* step : Steps) {
            SCOPED_TRACE(std::string(step) + " of save " + std::to_string(row));
            // The old maps: a run with other options, so that each old map differs from the new.
            for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
            ASSERT_EQ(run({"--block-size", "64"}, {}).status, 3);
            std::vector<std::string> old;
            for (const std::string& n : names) old.push_back(Text(out + "/" + n + ".map"));
            clearDump();

            const CliResult killed =
                run({"--block-size", "4"},
                    {{"VELMORA_FAULT_KILL_SAVE", std::string(step) + ":" + std::to_string(row)},
                     {"VELMORA_FAULT_SAVE_DUMP", dump}});
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            ++kills;
            const std::string fresh = dumped("killed");
            ASSERT_NE(fresh, old[row - 1]) << "the save that was cut short is known";
            for (int r = 1; r <= 3; ++r) {
                const std::string path = out + "/" + names[r - 1] + ".map";
                if (r < row) ExpectWhole(path, dumped("save-" + std::to_string(r)), Size);
                if (r > row) ExpectWhole(path, old[r - 1], Size);
                if (r == row)
                    ExpectWhole(path, std::string(step) == "renamed" ? fresh : old[r - 1], Size);
            }
            // Only a kill between naming the new file and renaming it leaves it behind, under a
            // hidden name of its own that nothing reads.
            const std::vector<std::string> strays = Strays(out, wanted);
            EXPECT_EQ(strays.size(), std::string(step) == "rename" ? 1u : 0u)
                << ::testing::PrintToString(strays);
            for (const std::string& s : strays) EXPECT_EQ(s.rfind(".", 0), 0u) << s;
        }
    }
    EXPECT_EQ(kills, 15);
}

// A rescue saves its journal after each pass (and every 10 s). Killed at every step of every
// save, the map is the old one or the new one, byte for byte; every byte it calls read is on
// the target; and the same command then ends with the whole target and map.
TEST_F(MapKillTest, JournalIsOldOrNewAtEveryStepOfEverySave) {
    constexpr int64_t Size = 3'000'000;
    const std::string src = in + "/disc.img", dst = out + "/disc.copy", map = dst + ".map";
    const std::string data = PatternBytes(Size, 11);
    ASSERT_TRUE(WriteFileBytes(src, data));
    const std::vector<Unreadable> bad = {
        {200'000, 50'000, 'e'}, {1'234'567, 400'000, 'e'}, {2'500'000, 3, 's'}};
    auto run = [&](std::map<std::string, std::string> env) {
        auto all = FaultEnv(src, RangeText(bad));
        all.insert(env.begin(), env.end());
        all["VELMORA_FAULT_SAVE_DUMP"] = dump;
        // Reads slow enough that each pass's save is written before the next pass ends (a
        // save queued behind a busy one gives way to the next).
        all["VELMORA_FAULT_DELAY_US"] = "300";
        return RunCli({"--rescue", "--block-size", "64", src, dst}, {all});
    };
    ASSERT_EQ(run({}).status, 3);
    const std::string whole = ReadFileBytes(dst), wholeMap = BlockLines(ReadFileBytes(map));
    int saves = 0;
    while (fs::exists(dump + "/save-" + std::to_string(saves + 1))) ++saves;
    ASSERT_GE(saves, 3) << "a save after each pass";

    int kills = 0;
    for (int save = 1; save <= saves + 1; ++save) {
        for (const char* step : Steps) {
            SCOPED_TRACE(std::string(step) + " of save " + std::to_string(save));
            for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
            clearDump();
            const CliResult killed =
                run({{"VELMORA_FAULT_KILL_SAVE", std::string(step) + ":" + std::to_string(save)}});
            // A run of fewer saves (one gave way to the next) ends without the kill.
            if (killed.status == 3 && save >= saves) continue;
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            ++kills;
            const std::string old =
                save == 1 ? "(no map)" : dumped("save-" + std::to_string(save - 1));
            ExpectWhole(map, std::string(step) == "renamed" ? dumped("killed") : old, Size);
            // The target was flushed before the map that calls its bytes read.
            if (fs::exists(map)) {
                const std::string target = ReadFileBytes(dst);
                ParseMapFile(Text(map)).map.forEachBlock([&](const MapBlock& b) {
                    if (b.status != MapState::Finished) return;
                    EXPECT_TRUE(target.compare(b.pos, b.size, data, b.pos, b.size) == 0)
                        << "bytes called read at " << b.pos << " are not on the target";
                });
            }
            const std::vector<std::string> strays = Strays(out, {"disc.copy", "disc.copy.map"});
            EXPECT_EQ(strays.size(), std::string(step) == "rename" ? 1u : 0u)
                << ::testing::PrintToString(strays);

            // The same command goes on from the map, whatever file the kill left beside it.
            clearDump();
            const CliResult again = run({});
            EXPECT_EQ(again.status, 3) << again.err;
            EXPECT_TRUE(ReadFileBytes(dst) == whole) << "target differs";
            EXPECT_EQ(BlockLines(ReadFileBytes(map)), wholeMap);
        }
    }
    EXPECT_GE(kills, 5 * 3);
    std::printf("[ kills    ] %d of %d saves of the first run\n", kills, saves);
}

}  // namespace
}  // namespace velmora::test
