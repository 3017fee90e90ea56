/*
 * Runs a program as a child process and gathers its exit status and its two output streams. The
 * child's stdout goes to a file in a temporary folder, and its stderr to another file or to a
 * pseudo-terminal, which the parent has to read while the child runs. Files are read back only
 * after the child has been waited for, when they are complete.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "TempDir.h"

namespace velmora::test {
namespace {

// Reads until end of file or an error; a read broken off by a signal is tried again.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a pseudo-terminal's master reports EIO once the child has gone
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options) {
    const std::string program = options.program.empty() ? VELMORA_CLI : options.program;
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    int master = -1, slave = -1;
    if (options.stderrOnTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (options.timeLimitSeconds > 0) ::alarm(options.timeLimitSeconds);  // outlives exec
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            slave >= 0 ? slave : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With an empty stdin the program cannot sit waiting for input.
        const int in = ::open("/dev/null", O_RDONLY);
        // Status 126 tells a child that could not be set up from one whose program could not be
        // started, which ends with 127.
        if (out < 0 || err < 0 || in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (master >= 0) ::close(master);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    CliResult result;
    if (master >= 0) {
        ::close(slave);
        // The parent's own slave end is closed first, since reading would not end while it stayed
        // open. Draining comes before waitpid because a child that fills the terminal's buffer
        // would block and never exit.
        result.err = Drain(master);  // ends when the child's side closes
        ::close(master);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGALRM, signal 14 on Linux, gives 128 + 14 = 142.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = ReadFileBytes(outPath);
    if (master < 0) result.err = ReadFileBytes(errPath);
    return result;
}

std::map<std::string, std::string> FaultEnv(const std::string& file, const std::string& ranges) {
    return {{"LD_PRELOAD", VELMORA_FAULT_LIB},
            {"VELMORA_FAULT_FILE", file},
            {"VELMORA_FAULT_RANGES", ranges}};
}

}  // namespace velmora::test
