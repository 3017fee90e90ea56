/*
 * Gives the terminal front end its standard error output, its stop signal handling and a way to
 * end while a device read hangs. For the last, ContinueInChildProcess forks: the child returns to
 * the caller and does the work, while the parent blocks on a pipe into which EndWaitingParent
 * writes one status byte. A byte makes the parent exit at once; end of file means the child is
 * gone and waitpid has its result. A fork copies just the calling thread, so the call belongs
 * before other threads are started.
 */
#include "Console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

namespace velmora {

int WriteAllToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing sets no errno, and retrying it could loop forever, so it
        // counts as an I/O error.
        if (n == 0) return EIO;
        // A write may take part of the text: of 10 bytes with 4 taken, the last 6 go round again.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int StandardErrorColumns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

void IgnoreBrokenPipeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

namespace {

std::atomic<bool> g_stopsCaught{false};  // OnStopSignals is in force

sigset_t StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    return stops;
}

}  // namespace

void OnStopSignals(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
    // Set after the handlers are in place, so a thread that sees it true blocks signals that are
    // already caught.
    g_stopsCaught = true;
}

void HoldStopSignals(bool hold) {
    if (!g_stopsCaught.load(std::memory_order_relaxed)) return;
    const sigset_t stops = StopSignals();
    ::pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

bool IsBlockDevicePath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

namespace {

pid_t g_child = 0;   // the waiting process's child
int g_endPipe = -1;  // the child's end of the pipe to the waiting process

void PassOn(int signal) {
    if (g_child > 0) ::kill(g_child, signal);
}

}  // namespace

bool ContinueInChildProcess() {
    int ends[2];
    // Close-on-exec keeps a program started by the child from holding the write end open, which
    // would delay the end of file the parent waits for.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    std::fflush(nullptr);  // else both would write what is buffered
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        ::close(ends[0]);
        g_endPipe = ends[1];
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);  // it died before the line above
        return true;
    }
    ::close(ends[1]);
    // Must be set before PassOn is installed, which drops signals while this is 0.
    g_child = child;
    struct sigaction sa {};
    sa.sa_handler = PassOn;
    sigemptyset(&sa.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
    unsigned char early = 0;
    // End of file can come because this process has closed its own copy of the write end above.
    for (;;) {
        const ssize_t n = ::read(ends[0], &early, 1);
        if (n == 1) ::_exit(early);
        if (n == 0 || errno != EINTR) break;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) ::_exit(1);
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // PassOn may be installed for this signal, and raise would then just call it; the default
        // action has to be back, and the signal unblocked, for this process to die of it.
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
    }
    ::_exit(1);
}

void EndWaitingParent(int status) {
    std::fflush(stdout);
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    // Keeps the low 8 bits, as an exit status does: 256 becomes 0.
    const auto byte = static_cast<unsigned char>(status);
    if (g_endPipe < 0 || ::write(g_endPipe, &byte, 1) != 1) ::_exit(status);
}

std::string CurrentFolder() {
    std::vector<char> buffer(PATH_MAX);
    // The buffer doubles for as long as the path does not fit, for example from 4096 to 8192
    // bytes.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the length has to come from its result.
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace velmora
