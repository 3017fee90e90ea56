// A run paused and stopped, its progress saved, everything the program held thrown away, the
// progress file loaded into fresh controls and a new run started: the target must come out whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "DiskFileSystem.h"
#include "ProgressFile.h"
#include "StatusTexts.h"
#include "TaskRows.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

// The byte counts in these tests rest on the two positions: three blocks at position 2 make 3 *
// 4096 = 12288 bytes.
constexpr int Block4K = 2;   // slider position of 4 KiB blocks
constexpr int Block1M = 10;  // slider position of 1 MiB blocks

// The real disk, with one byte range of one file failing its first reads, and a log of where
// that file was read.
class FlakyDisk : public FileSystem {
public:
    std::string path;
    // Half-open and 0-based: a read fails when it touches a byte from badBegin up to, but not
    // including, badEnd.
    int64_t badBegin = 0, badEnd = 0;
    // Counted for the disk, not for one open file, so opening the file again brings no failures
    // back.
    int failuresLeft = 0;
    // Start position of every read of path, failed ones included, until a test clears the list.
    std::vector<int64_t> reads;

    bool fileExists(const std::string& p) override { return disk_.fileExists(p); }
    bool folderExists(const std::string& p) override { return disk_.folderExists(p); }
    bool sourceExists(const std::string& p) override { return disk_.sourceExists(p); }
    std::string identity(const std::string& p) override { return disk_.identity(p); }
    std::unique_ptr<File> open(const std::string& p, OpenMode mode) override {
        auto file = disk_.open(p, mode);
        // The names are compared as plain text, so path must be spelled as the engine passes it.
        // The wrapper keeps a reference to this disk, which must outlive it.
        if (p != path) return file;
        return std::make_unique<FlakyFile>(*this, std::move(file));
    }

private:
    class FlakyFile : public File {
    public:
        FlakyFile(FlakyDisk& disk, std::unique_ptr<File> inner)
            : disk_(disk), inner_(std::move(inner)) {}
        int64_t size() override { return inner_->size(); }
        void seek(int64_t pos) override {
            // read() is given no position, so pos_ follows the inner file's own to tell where each
            // read falls.
            pos_ = pos;
            inner_->seek(pos);
        }
        int64_t read(void* buffer, int64_t count) override {
            disk_.reads.push_back(pos_);
            // A read of 4096 bytes at 8192 meets a bad range of 8202 to 8212, since 8192 < 8212
            // and 12288 > 8202. The failure moves neither pos_ nor the inner file.
            if (disk_.failuresLeft > 0 && pos_ < disk_.badEnd && pos_ + count > disk_.badBegin) {
                --disk_.failuresLeft;
                return -1;
            }
            const int64_t n = inner_->read(buffer, count);
            // A short read moves on by the bytes that came; 0 or a negative result leaves the
            // position alone.
            if (n > 0) pos_ += n;
            return n;
        }
        int64_t write(const void* buffer, int64_t count) override {
            return inner_->write(buffer, count);
        }
        void close() override { inner_->close(); }

    private:
        FlakyDisk& disk_;
        std::unique_ptr<File> inner_;
        int64_t pos_ = 0;
    };

    DiskFileSystem disk_;
};

// One start of the program: fresh controls, task list and run state over the real disk.
struct Session {
    FileSystem& files;
    CopyRun run;
    FakeTaskList tasks;
    FormOptions options;
    RecordingProgressView view;
    // Members are built in the order they are declared, so run, view and clock must stay above
    // pause and throughput, which take them.
    ScriptedPause pause{run, view};
    ScriptedHost host;
    FakeClock clock;
    Throughput throughput{run, clock, view};

    explicit Session(FileSystem& f) : files(f) {}
    void start() {
        // The runner is a temporary; what a run leaves behind stands in the session's members,
        // where the tests look at it.
        TaskRunner(EngineParts{run, tasks, options, view, pause, host, files, clock, throughput})
            .run();
    }
    // Stops at the next pause, after saving the progress as the progress window's button does.
    void saveAndStopAtNextPause(const std::string& progressPath) {
        // Must be set before start(). The lambda runs at the pause, so it saves run and endPos as
        // they stand then; it holds this, so the session must not move.
        pause.answer(ScriptedPause::Choice::StopAll, true, [this, progressPath] {
            SaveProgress(progressPath, run, options.values.endPos);
        });
    }
    // Reads a progress file as the main window's button does.
    void load(const std::string& progressPath) {
        // The progress file holds the source, the target and the range only. Block size and pause
        // settings stay at the defaults of the new session.
        TaskRows rows(tasks);
        LoadProgress(progressPath, rows, options.values);
    }
};

struct SegmentCase {
    const char* name;
    std::optional<int64_t> end;  // 1-based inclusive end of the range, or the whole file
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SegmentCase& c, std::ostream* os) {
    *os << c.name;
}

class ResumeAfterSegmentPause : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(ResumeAfterSegmentPause, TargetComesOutWhole) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    // The name has a blank and a character outside ASCII, which the progress file must give back
    // byte for byte.
    const std::string source = dir.file("源 Disk.BIN");
    const std::string target = dir.file("out/源 Disk.BIN");
    const std::string progress = dir.file("源 Disk.BIN.scd");
    const std::string bytes = PatternBytes(7 * 4096 + 300);
    ASSERT_TRUE(WriteFileBytes(source, bytes));
    // A range from byte 1 to a 1-based inclusive end holds as many bytes as the end's number:
    // 26000 means the first 26000.
    const size_t expectedSize =
        GetParam().end ? static_cast<size_t>(*GetParam().end) : bytes.size();
    DiskFileSystem disk;

    {
        // The inner block destroys this session before the second is made, so only the disk object
        // and its files reach the second run.
        Session first(disk);
        // Only a folder is given as the target, while the progress file checked below holds the
        // full path with the file name.
        first.tasks.add(source, dir.file("out/"));
        first.options.values.bufferSizePosition = Block4K;
        first.options.values.partPause = true;
        first.options.values.pauseSize = "3";
        if (GetParam().end) {
            first.options.values.range = true;
            first.options.values.endPos = std::to_string(*GetParam().end);
        }
        first.saveAndStopAtNextPause(progress);
        first.start();
        ASSERT_EQ(first.pause.seen.size(), 1u);
        EXPECT_EQ(first.tasks.rows[0].status, Status::Stopped);
    }
    EXPECT_EQ(ReadFileBytes(target), bytes.substr(0, 3 * 4096));
    EXPECT_EQ(ReadFileBytes(progress),
              "Source=" + source + "\r\nTarget=" + target + "\r\nRangeFrom=12289\r\nRangeTo=" +
                  (GetParam().end ? std::to_string(*GetParam().end) : "") + "\r\n");

    Session second(disk);
    second.load(progress);
    second.start();
    ASSERT_EQ(second.tasks.rows.size(), 1u);
    EXPECT_EQ(second.tasks.rows[0].status, Status::Done);
    // The second run must add to the 12288 bytes already there; starting the target anew would
    // lose them.
    EXPECT_EQ(ReadFileBytes(target), bytes.substr(0, expectedSize));
}

// The end at 26000 falls inside the seventh block, which starts at 24576, so the last read of the
// range is not a whole block.
INSTANTIATE_TEST_SUITE_P(Resume, ResumeAfterSegmentPause,
                         ::testing::Values(SegmentCase{"to_the_end", std::nullopt},
                                           SegmentCase{"to_a_set_end", 26000}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Resume, AfterABadAreaPauseTheBadBlockIsReadAgainFirst) {
    TempDir dir;
    const std::string source = dir.file("disc.iso");
    const std::string target = dir.file("rescued.iso");
    const std::string progress = dir.file("disc.iso.scd");
    const std::string bytes = PatternBytes(5 * 4096 + 300, 7);
    ASSERT_TRUE(WriteFileBytes(source, bytes));
    FlakyDisk disk;
    disk.path = source;
    // Ten bytes within the third block, which starts at 8192, so the two blocks before it are
    // copied and this one fails.
    disk.badBegin = 2 * 4096 + 10;
    disk.badEnd = 2 * 4096 + 20;
    disk.failuresLeft = 1;  // the medium gives the block up the second time

    {
        Session first(disk);
        first.tasks.add(source, target);
        first.options.values.bufferSizePosition = Block4K;
        first.options.values.pauseOnBad = true;
        first.saveAndStopAtNextPause(progress);
        first.start();
        ASSERT_EQ(first.pause.seen.size(), 1u);
        EXPECT_EQ(first.pause.seen[0].reason, PauseReason::BadArea);
    }
    EXPECT_EQ(ReadFileBytes(target), bytes.substr(0, 2 * 4096));
    // 8193 is the 1-based form of 8192: the failed block counts as not yet copied.
    EXPECT_EQ(ReadFileBytes(progress),
              "Source=" + source + "\r\nTarget=" + target + "\r\nRangeFrom=8193\r\nRangeTo=\r\n");

    // Drops what the first run logged, so that front() is the first read of the second run.
    disk.reads.clear();
    Session second(disk);
    second.load(progress);
    second.start();
    ASSERT_FALSE(disk.reads.empty());
    EXPECT_EQ(disk.reads.front(), 2 * 4096);
    EXPECT_EQ(second.tasks.rows[0].status, Status::Done);
    EXPECT_EQ(ReadFileBytes(target), bytes);
}

TEST(Resume, PositionsBeyond4GiBSurviveTheProgressFile) {
    constexpr int64_t GiB4 = int64_t{1} << 32;
    constexpr int64_t MiB = 1 << 20;
    constexpr int64_t sourceSize = GiB4 + 3 * MiB + 123;
    // The first segment of 1 MiB ends exactly at 4 GiB, so the saved position, 4294967297, needs
    // more than 32 bits.
    constexpr int64_t rangeBegin = GiB4 - MiB;        // 0-based first byte copied
    constexpr int64_t rangeEnd = GiB4 + 2 * MiB + 5;  // 1-based inclusive last byte

    TempDir dir;
    const std::string source = dir.file("big.img");
    const std::string target = dir.file("big.part");
    const std::string progress = dir.file("big.img.scd");
    // A sparse source: only the part that is copied holds data.
    const std::string data = PatternBytes(static_cast<size_t>(sourceSize - rangeBegin), 3);
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the full length without writing data; the hole before rangeBegin reads as zeros.
        ASSERT_EQ(::ftruncate(fd, sourceSize), 0);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), rangeBegin),
                  static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    DiskFileSystem disk;

    {
        Session first(disk);
        first.tasks.add(source, target);
        first.options.values.bufferSizePosition = Block1M;
        first.options.values.range = true;
        first.options.values.startPos = std::to_string(rangeBegin + 1);
        first.options.values.endPos = std::to_string(rangeEnd);
        // The pause size stays at its default of one block, here 1 MiB.
        first.options.values.partPause = true;
        first.saveAndStopAtNextPause(progress);
        first.start();
        ASSERT_EQ(first.pause.seen.size(), 1u);
    }
    EXPECT_EQ(ReadFileBytes(progress), "Source=" + source + "\r\nTarget=" + target +
                                           "\r\nRangeFrom=4294967297\r\nRangeTo=4297064453\r\n");
    EXPECT_EQ(std::filesystem::file_size(target), static_cast<uintmax_t>(MiB));

    Session second(disk);
    second.load(progress);
    second.start();
    EXPECT_EQ(second.tasks.rows[0].status, Status::Done);
    // The 1-based inclusive end less the 0-based start is the byte count: 3 * MiB + 5 = 3145733,
    // the first MiB of it from the first run.
    EXPECT_EQ(ReadFileBytes(target), data.substr(0, static_cast<size_t>(rangeEnd - rangeBegin)));
}

}  // namespace
}  // namespace velmora::test
