// A rescue's read that does not return, on the fakes: the source's read of one block waits until
// the test lets it go, on a clock that runs fast, so that the hang notice's 30 s and the map's save
// interval of 10 s pass in a moment. What the watcher does while the engine's thread waits: the
// notice, the map saved on time with every byte read before the hang, and a stop that ends the row
// at once, after which nothing of the run is written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Fakes.h"
#include "MapFile.h"
#include "RescueRows.h"
#include "StatusTexts.h"
#include "TempDir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::PatternBytes;

constexpr int64_t Size = 64 * 1024, Held = 32 * 1024, Block = 4096;

// Real time, 50 times faster: 30 s of it pass in 0.6 s.
class FastClock : public Clock {
public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
                   .count() *
               50;
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Holds a read of the source at `Held` until let go.
class Hold {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Returns whether a read is held within a second.
    bool began() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 1s, [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

class HoldingFile : public File {
public:
    HoldingFile(std::unique_ptr<File> file, Hold& hold) : file_(std::move(file)), hold_(hold) {}
    int64_t size() override { return file_->size(); }
    void seek(int64_t pos) override {
        pos_ = pos;
        file_->seek(pos);
    }
    int64_t read(void* buffer, int64_t count) override {
        if (pos_ <= Held && Held < pos_ + count) hold_.wait();
        return file_->read(buffer, count);
    }
    int64_t write(const void* buffer, int64_t count) override {
        return file_->write(buffer, count);
    }
    int64_t alignment() override { return file_->alignment(); }
    int64_t fixedSize() override { return file_->fixedSize(); }
    void close() override { file_->close(); }

private:
    std::unique_ptr<File> file_;
    Hold& hold_;
    int64_t pos_ = 0;
};

class HoldingFileSystem : public test::FakeFileSystem {
public:
    std::string held;  // the path whose reads at Held wait
    Hold hold;
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
        std::unique_ptr<File> file = FakeFileSystem::open(path, mode);
        if (file && path == held) return std::make_unique<HoldingFile>(std::move(file), hold);
        return file;
    }
};

struct Hanging {
    std::atomic<int64_t> ms{0}, pos{-1};
    std::atomic<int> told{0};
    std::thread::id thread;
};

class HangView : public test::RecordingProgressView {
public:
    Hanging& hanging;
    explicit HangView(Hanging& h) : hanging(h) {}
    void readHanging(int64_t ms, int64_t pos) override {
        hanging.ms = ms;
        hanging.pos = pos;
        hanging.thread = std::this_thread::get_id();
        ++hanging.told;
    }
};

class HangHost : public test::ScriptedHost {
public:
    std::atomic<bool> stop{false}, abandoned{false};
    bool stopRequested() override { return stop; }
    bool stopPending() override { return stop; }
    void runAbandoned() override { abandoned = true; }
};

class HangTest : public ::testing::Test {
protected:
    CopyRun run;
    test::FakeTaskList tasks;
    test::FormOptions options;
    Hanging hanging;
    HangView view{hanging};
    test::ScriptedPause pause{run, view};
    HangHost host;
    HoldingFileSystem files;
    FastClock clock;
    Throughput throughput{run, clock, view};
    const std::string source = "/in/disk.img", target = "/out/disk.img",
                      mapPath = "/out/disk.img.map";
    std::thread engine;
    std::thread::id engineThread;

    void SetUp() override {
        files.addFolder("/in/");
        files.addFolder("/out/");
        files.addFile(source, PatternBytes(Size, 3));
        files.held = source;
        tasks.add(source, target);
    }
    void TearDown() override {
        files.hold.release();
        if (engine.joinable()) engine.join();
    }
    void start() {
        engine = std::thread([this] {
            engineThread = std::this_thread::get_id();
            RescueSetup setup;
            setup.rules.blockSize = Block;
            RescueRunner({run, tasks, options, view, pause, host, files, clock, throughput}, setup)
                .run();
        });
    }
    // Waits up to 3 s of real time for `done`.
    template <class Done>
    static bool within(Done done) {
        for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    }
    int mapSaves() {
        int n = 0;
        for (const std::string& entry : files.fileLog()) n += entry == "replace " + mapPath;
        return n;
    }
    // Checks that the map and the target hold every byte read before the held read, and no other.
    void expectReadUpToTheHold() {
        const MapFile map = ParseMapFile(files.contents(mapPath));
        EXPECT_EQ(map.map.count(MapState::Finished, 0, Size), Held);
        EXPECT_EQ(map.map.count(MapState::Finished, 0, Held), Held);
        EXPECT_EQ(files.contents(target).substr(0, Held), PatternBytes(Size, 3).substr(0, Held));
    }
};

// The read hangs: told, with its position, from a thread other than the engine's, once it has
// hung for the notice's time (30 s); meanwhile the map is saved again as its interval (10 s)
// passes, holding every byte read before the hang. Let go, the read returns and the row ends as
// any other.
TEST_F(HangTest, AHangIsToldAndTheMapIsSavedOnTimeMeanwhile) {
    start();
    ASSERT_TRUE(files.hold.began());
    const int64_t heldAt = clock.nowMs();
    const int savesBefore = mapSaves();
    ASSERT_TRUE(within([&] { return hanging.told > 0; })) << "no notice";
    EXPECT_GE(clock.nowMs() - heldAt, 30'000);
    EXPECT_GE(hanging.ms.load(), 30'000);
    EXPECT_EQ(hanging.pos.load(), Held);
    EXPECT_NE(hanging.thread, engineThread);
    ASSERT_TRUE(within([&] { return mapSaves() >= savesBefore + 2; }))
        << "the map was not saved while the read hung";
    expectReadUpToTheHold();
    files.hold.release();
    engine.join();
    EXPECT_EQ(tasks.rows[0].status, Status::Done);
    EXPECT_EQ(files.contents(target), PatternBytes(Size, 3));
    EXPECT_FALSE(host.abandoned);
}

// A stop while the read hangs: the row is told stopped and the run given up at once, the map saved
// as it stood; once the read returns, nothing more is read, written or saved, and the row is not
// told a second time.
TEST_F(HangTest, AStopDuringAHangEndsTheRowAtOnceAndNothingIsWrittenAfter) {
    start();
    ASSERT_TRUE(files.hold.began());
    host.stop = true;
    ASSERT_TRUE(within([&] { return host.abandoned.load(); })) << "the run was not given up";
    EXPECT_EQ(tasks.rows[0].status, Status::Stopped);
    expectReadUpToTheHold();
    const std::string map = files.contents(mapPath), copy = files.contents(target);
    const size_t reads = files.reads(source).size(), log = files.fileLog().size();

    files.hold.release();
    engine.join();
    EXPECT_EQ(files.contents(mapPath), map);
    EXPECT_EQ(files.contents(target), copy);
    EXPECT_EQ(files.reads(source).size(), reads + 1);  // the held one, returned
    EXPECT_EQ(files.fileLog().size(), log);
    int stopped = 0;
    for (const auto& [row, status] : tasks.statusLog) stopped += status == Status::Stopped;
    EXPECT_EQ(stopped, 1);
}

// A stop asked for while reads go on at their pace is the reader's own: no read is given up.
TEST_F(HangTest, AStopBetweenReadsIsTakenByTheReader) {
    files.hold.release();
    host.stop = true;
    start();
    engine.join();
    EXPECT_FALSE(host.abandoned);
    EXPECT_EQ(tasks.rows[0].status, Status::Stopped);
    EXPECT_EQ(hanging.told, 0);
}

}  // namespace
}  // namespace velmora
