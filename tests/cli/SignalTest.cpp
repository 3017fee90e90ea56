// velmora-cli when its terminal goes away or its output cannot be written: real signals sent to
// the running process, real pseudo-terminals hung up, pipes closed by their reader, a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CliProcess.h"
#include "Expected.h"
#include "MapFile.h"
#include "TempDir.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Where the child's stdout and stderr go.
enum class Output {
    File,           // a file the test reads afterwards
    ClosedPipe,     // a pipe whose reader has gone before the child writes
    Terminal,       // a pseudo-terminal that is the child's controlling terminal
    OtherTerminal,  // a pseudo-terminal that is not
    Full,           // /dev/full
};

// velmora-cli started in the background.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          Output out, Output err, const std::string& folder)
        : outPath_(folder + "/stdout"), errPath_(folder + "/stderr") {
        int outFd = open(out, outPath_), errFd = open(err, errPath_);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A session of its own: the test's terminal, if any, plays no part.
            ::setsid();
            if (slave_ >= 0 && (out == Output::Terminal || err == Output::Terminal))
                ::ioctl(slave_, TIOCSCTTY, 0);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            std::vector<char*> argv{const_cast<char*>(VELMORA_CLI)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(VELMORA_CLI, argv.data());
            ::_exit(127);
        }
        if (outFd != slave_) ::close(outFd);
        if (errFd != slave_ && errFd != outFd) ::close(errFd);
        if (slave_ >= 0) ::close(slave_);
        // What the child writes to the terminal is read as it comes, so that it never waits.
        if (master_ >= 0)
            reader_ = std::thread([fd = master_, this] {
                char buffer[4096];
                while (!stopReading_) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 20) <= 0) continue;
                    if (::read(fd, buffer, sizeof buffer) <= 0 && errno != EINTR) break;
                }
            });
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            wait(10s);
        }
        hangUp();
    }

    void signal(int signo) { ::kill(pid_, signo); }
    // Closes the test's side of the pseudo-terminal: for the child the terminal is gone.
    void hangUp() {
        if (master_ < 0) return;
        stopReading_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(master_);
        master_ = -1;
    }
    // Waits for the child to end by itself; returns its exit status, or 128 + signal number, or
    // -1 when it is still running after `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (status_ < 0) {
            int wstatus = 0;
            const pid_t got = ::waitpid(pid_, &wstatus, WNOHANG);
            if (got == pid_) {
                status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }
    std::string out() const { return ReadFileBytes(outPath_); }
    std::string err() const { return ReadFileBytes(errPath_); }

private:
    int open(Output kind, const std::string& path) {
        switch (kind) {
            case Output::File:
                return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            case Output::Full:
                return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            case Output::ClosedPipe: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
                ::close(ends[0]);
                return ends[1];
            }
            case Output::Terminal:
            case Output::OtherTerminal:
                if (slave_ < 0 && ::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
                    throw std::runtime_error("openpty failed");
                // The child must not hold the master open: the terminal would never go.
                ::fcntl(master_, F_SETFD, FD_CLOEXEC);
                return slave_;
        }
        return -1;
    }

    std::string outPath_, errPath_;
    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stopReading_{false};
    pid_t pid_ = -1;
    int status_ = -1;
};

// Returns the lines of the fault harness's read log so far.
size_t ReadsLogged(const std::string& log) {
    std::ifstream in(log);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

bool WaitForReads(const std::string& log, size_t reads) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (ReadsLogged(log) < reads)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(5ms);
    return true;
}

class SignalTest : public ::testing::Test {
protected:
    TempDir dir;
    static constexpr int64_t Size = 3'000'000;
    std::string src = dir.file("disk.img"), dst = dir.file("disk.copy"), map = dst + ".map";
    std::string log = dir.file("reads.log");
    std::string data = PatternBytes(Size, 29);
    void SetUp() override { ASSERT_TRUE(WriteFileBytes(src, data)); }

    // The environment of a slow source: every read takes `delayMs`, and is logged.
    std::map<std::string, std::string> slow(int delayMs) {
        auto env = FaultEnv(src, "");
        env["VELMORA_FAULT_DELAY_US"] = std::to_string(delayMs * 1000);
        env["VELMORA_FAULT_LOG"] = log;
        return env;
    }
};

struct HangUpCase {
    const char* name;
    Output out, err;
    bool hangUp;  // the terminal's master is closed; otherwise SIGHUP is sent by kill
    int signal;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class HangUpTest : public SignalTest, public ::testing::WithParamInterface<HangUpCase> {};

// A rescue whose terminal goes away (SIGHUP; its output then fails with EIO or EPIPE) stops as
// Ctrl+C stops it: status 1, the map saved with what was read; the same command then finishes
// the job from it.
TEST_P(HangUpTest, RescueStopsWithItsMapSavedAndTheNextRunFinishes) {
    const HangUpCase& c = GetParam();
    {
        Child child({"--rescue", "--block-size", "64", src, dst}, slow(40), c.out, c.err,
                    dir.path());
        ASSERT_TRUE(WaitForReads(log, 8));
        if (c.hangUp) {
            child.hangUp();
        } else {
            child.signal(c.signal);
        }
        ASSERT_EQ(child.wait(15s), 1) << child.err();
        if (c.out == Output::File) {
            EXPECT_EQ(child.out(), "用户停止\t" + src + "\t" + dst + "\n");
        }
    }
    const MapFile saved = ParseMapFile(ReadFileBytes(map));
    const int64_t read = saved.map.count(MapState::Finished, 0, Size);
    EXPECT_GE(read, 8 * 65536);
    EXPECT_LT(read, Size) << "stopped before the end";
    // What the map calls read is on the target.
    const std::string target = ReadFileBytes(dst);
    for (const ByteRange& r : saved.map.areas(MapState::Finished, 0, Size))
        EXPECT_TRUE(target.compare(r.pos, r.size, data, r.pos, r.size) == 0) << r.pos;

    std::filesystem::remove(log);
    const CliResult again =
        RunCli({"--rescue", "--block-size", "64", src, dst}, {FaultEnv(src, "")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(ReadFileBytes(dst) == data);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HangUpTest,
    ::testing::Values(HangUpCase{"TerminalClosed", Output::Terminal, Output::Terminal, true, 0},
                      HangUpCase{"SighupWithOutputClosedPipes", Output::ClosedPipe,
                                 Output::ClosedPipe, false, SIGHUP},
                      HangUpCase{"SighupWithOutputToFiles", Output::File, Output::File, false,
                                 SIGHUP},
                      HangUpCase{"SigtermWithOutputClosedPipes", Output::ClosedPipe,
                                 Output::ClosedPipe, false, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that cannot be written (a full disk, a reader gone) is not a success, and says why on
// stderr; the copy itself is made whole.
TEST_F(SignalTest, ReportThatCannotBeWrittenEndsWithStatus4) {
    struct Case {
        std::vector<std::string> args;
        Output out;
        const char* reason;
    };
    const Case cases[] = {
        {{src, dst}, Output::Full, "No space left on device"},
        {{"--rescue", src, dst}, Output::Full, "No space left on device"},
        {{"--help"}, Output::Full, "No space left on device"},
        {{src, dst}, Output::ClosedPipe, "Broken pipe"},
        {{"--maps", src, dst}, Output::ClosedPipe, "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::filesystem::remove(dst);
        std::filesystem::remove(map);
        Child child(c.args, {}, c.out, Output::File, dir.path());
        EXPECT_EQ(child.wait(30s), 4);
        EXPECT_EQ(child.err(),
                  std::string("velmora-cli: cannot write the report to standard output: ") +
                      c.reason + "\n");
        if (c.args.size() > 1) {
            EXPECT_TRUE(ReadFileBytes(dst) == data);
        }
        if (c.args.front() == "--rescue" || c.args.front() == "--maps") {
            EXPECT_EQ(ParseMapFile(ReadFileBytes(map)).map.count(MapState::Finished, 0, Size),
                      Size);
        }
    }
}

// Several rows to a pipe whose reader has gone (`velmora-cli ... | head -0`): every row is
// copied, and the status says the report was lost.
TEST_F(SignalTest, PlainCopyToAClosedPipeCopiesEveryRow) {
    const std::string b = dir.file("b.img"), out = dir.file("out");
    ASSERT_TRUE(WriteFileBytes(b, PatternBytes(100'000, 3)));
    std::filesystem::create_directory(out);
    Child child({"--block-size", "64", src, b, out + "/"}, {}, Output::ClosedPipe, Output::File,
                dir.path());
    EXPECT_EQ(child.wait(30s), 4);
    EXPECT_EQ(child.err(),
              "velmora-cli: cannot write the report to standard output: Broken pipe\n");
    EXPECT_TRUE(ReadFileBytes(out + "/disk.img") == data);
    EXPECT_TRUE(ReadFileBytes(out + "/b.img") == ReadFileBytes(b));
}

// The progress line on a terminal that goes away (not the controlling one, so no SIGHUP comes):
// the copy goes on to the end, the report on stdout is whole, and the status says what was lost.
TEST_F(SignalTest, ProgressLineThatFailsDoesNotCutTheCopyShort) {
    Child child({"--block-size", "64", src, dst}, slow(20), Output::File, Output::OtherTerminal,
                dir.path());
    ASSERT_TRUE(WaitForReads(log, 5));
    child.hangUp();
    EXPECT_EQ(child.wait(30s), 4);
    EXPECT_EQ(child.out().substr(0, child.out().find('\n') + 1),
              "完成\t" + src + "\t" + dst + "\n");
    EXPECT_TRUE(ReadFileBytes(dst) == data);
}

}  // namespace
}  // namespace velmora::test
