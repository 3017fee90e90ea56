// A preloaded library that makes chosen byte ranges of one real file unreadable to the process it
// is loaded into, so that the terminal front end is tested whole, on real files.
//
//   VELMORA_FAULT_FILE    the file (matched by device and inode, so any path to it counts)
//   VELMORA_FAULT_RANGES  "pos+len:kind,..." in bytes; kind "e": a read that starts in the range
//                         fails with EIO, "s": it delivers nothing (a short read without error).
//                         "w": only a read of more than 1024 bytes fails, so a whole block fails
//                         and its sub-blocks read. "tN": the first N reads that start in it
//                         fail with EIO, the later ones read (a weak sector).
//                         "dN": reads that meet it deliver, but late: N microseconds for each
//                         4 KiB (begun) of the read inside it, as a weak area the drive reads
//                         only after its own retries.
//                         A read that starts before a range delivers the bytes up to it.
//                         Ranges must not overlap.
//   VELMORA_FAULT_RANGES_FILE  a file holding more ranges in the same form (commas or newlines
//                         between them), for layouts of thousands of bad sectors.
//   VELMORA_FAULT_FILE2, VELMORA_FAULT_RANGES2, VELMORA_FAULT_LOG2  a second file with ranges and a
//                         read log of its own, as a second copy of the same data damaged
//                         elsewhere (the kill, signal, delay and direct settings cover both).
//   VELMORA_FAULT_SIGNAL  "pos:signo": raise signo once, on the first read that reaches pos.
//   VELMORA_FAULT_SIGNAL_AT_READ  "n:signo": raise signo once, on the n-th read of the file
//                         (counting from 1), whatever its position.
//   VELMORA_FAULT_RESIZE  "n:size": just before the n-th read of the file (counting from 1), the
//                         file is truncated or extended to size bytes, as a file changed by
//                         another program while it is copied.
//   VELMORA_FAULT_DELAY_US  microseconds to sleep in every read of the file.
//   VELMORA_FAULT_FLUSH_FILE  a second file (matched like the first, when it is opened) whose
//                         flush or close fails with EIO, as on a failing stick or a full share;
//   VELMORA_FAULT_FLUSH   which: "sync" (fsync and fdatasync) or "close" (closed, then EIO).
//   VELMORA_FAULT_FAIL_DELAY_US  microseconds to sleep in every read that fails, as a drive that
//                         struggles with a bad sector does.
//   VELMORA_FAULT_LOG     a file that gets one line per read of the file: "USEC POS COUNT RESULT"
//                         (wall-clock microseconds, the read's position and size, and the bytes
//                         it may deliver or -1), so that a benchmark can tell when each byte
//                         came off the medium and count the failing reads.
//   VELMORA_FAULT_LOG_DELIVERED  "1": the log's RESULT is what the read really returned (-1 on
//                         any failure, the file's own too), for a device whose damage is its own.
//                         Covers read, pread and pread64.
//   VELMORA_FAULT_KILL_SAVE  "STEP:n": SIGKILL inside the n-th save of a map (a file made beside
//                         a "*.map" and renamed over it), at STEP: "write" (half the text
//                         written; a write into a "*.map" itself counts too), "sync" (before its
//                         flush), "link" (before the unnamed file gets its name), "rename" (before
//                         the rename over the map) or "renamed" (after it, before the folder is
//                         flushed).
//   VELMORA_FAULT_SAVE_DUMP  a folder: the text of every map save is copied there as it is
//                         renamed over the map ("save-1", "save-2", ...), and the text of the save
//                         that a kill interrupts as "killed".
//   VELMORA_FAULT_DIRECT  "1": the file may be read directly (O_DIRECT), as its file system
//                         allows. Otherwise the file is on a file system that refuses direct
//                         reads (as squashfs does): an open or fcntl asking for them fails with
//                         EINVAL, so that damage at any byte is seen through the cache.
//
// A folder tree as a damaged file system gives it:
//   VELMORA_FAULT_UNLISTED  a folder whose listing fails: it opens, but reading its entries
//                         fails with EIO (a directory block that will not read).
//   VELMORA_FAULT_NOSTAT  an entry whose status cannot be read: every stat of it (stat, lstat,
//                         fstatat, statx) and every open of it fails with EIO (an inode-table
//                         sector that will not read).
//   VELMORA_FAULT_NOOPEN  a file that lists and has a status, but whose open fails with EIO.
//
// Reads through read, pread, pread64, readv, preadv and preadv64 are covered.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct BadRange {
    int64_t pos, end;
    bool error;
    bool wholeBlocksOnly;    // reads of a sub-block's size pass
    long long failuresLeft;  // of a weak range; -1: it always fails
    long long slowUs = 0;    // of a slow range: the delay per 4 KiB read in it; it never fails
};

constexpr int MaxFds = 4096;

bool g_configured = false;
bool g_constructed = false;
// A file whose reads are answered here.
struct Faulty {
    const char* path = nullptr;
    // Sorted by position, so that a read finds the ranges it meets at once among thousands.
    std::vector<BadRange> ranges;
    int logFd = -1;
};
Faulty g_files[2];
int64_t g_signalPos = -1;
int g_signal = 0;
useconds_t g_delay = 0;
useconds_t g_failDelay = 0;
long long g_signalRead = -1, g_reads = 0;
int g_readSignal = 0;
long long g_resizeRead = 0, g_resizeReads = 0, g_resizeTo = 0;
unsigned char g_chosen[MaxFds];  // 0, or 1 + the index of its file in g_files
const char* g_flushPath = nullptr;
bool g_failSync = false, g_failClose = false;
bool g_direct = false;
bool g_logDelivered = false;
bool g_flushChosen[MaxFds];
const char* g_killStep = nullptr;  // of VELMORA_FAULT_KILL_SAVE
long long g_killSave = 0;
const char* g_dumpFolder = nullptr;

// A file or folder of the tree faults, known by device and inode; `name` is the last part of the
// path of an entry whose status cannot be read, which is known only by its folder and name.
// Plain data, set up before any constructor runs: a library loaded with the program may open a
// file (and so configure the faults here) before this library's constructors have run, which
// would then set a std::string member back to empty.
struct TreeFault {
    bool set = false;
    dev_t device = 0;
    ino_t inode = 0;
    char name[256] = {};
};
TreeFault g_unlisted, g_noStat, g_noOpen;
long long g_saves[5];  // events seen of each step, in the order of SaveSteps
constexpr const char* SaveSteps[] = {"write", "sync", "link", "rename", "renamed"};

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Adds the ranges of "pos+len:kind,..." (commas or blanks between them).
void AddRanges(const char* p, std::vector<BadRange>& ranges) {
    while (*p) {
        while (*p == ',' || *p == '\n' || *p == ' ') ++p;
        if (!*p) break;
        char* q;
        const long long pos = std::strtoll(p, &q, 10);
        if (*q != '+') break;
        const long long len = std::strtoll(q + 1, &q, 10);
        if (*q != ':' || !q[1]) break;
        const char kind = q[1];
        p = q + 2;
        long long failures = -1, slowUs = 0;
        if (kind == 't') {
            failures = std::strtoll(p, &q, 10);
            p = q;
        } else if (kind == 'd') {
            slowUs = std::strtoll(p, &q, 10);
            p = q;
        }
        ranges.push_back({pos, pos + len, kind != 's', kind == 'w', failures, slowUs});
    }
}

using StatCall = int (*)(const char*, struct stat*);

int RealStat(const char* path, struct stat* st) {
    static const StatCall real = Next<StatCall>("stat");
    return real(path, st);
}

// Takes the identity of the file at `path` (of its folder, with its name, when `byFolder`).
void TakeFault(const char* variable, TreeFault& fault, bool byFolder) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return;
    std::string path = value;
    if (byFolder) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return;
        std::snprintf(fault.name, sizeof fault.name, "%s", path.c_str() + slash + 1);
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    struct stat st {};
    if (RealStat(path.c_str(), &st) != 0) return;
    fault.set = true;
    fault.device = st.st_dev;
    fault.inode = st.st_ino;
}

void ConfigureTree() {
    TakeFault("VELMORA_FAULT_UNLISTED", g_unlisted, false);
    TakeFault("VELMORA_FAULT_NOSTAT", g_noStat, true);
    TakeFault("VELMORA_FAULT_NOOPEN", g_noOpen, false);
}

void Configure();

bool Is(const TreeFault& fault, const struct stat& st) {
    return fault.set && st.st_dev == fault.device && st.st_ino == fault.inode;
}

bool IsFd(const TreeFault& fault, int fd) {
    struct stat st {};
    return fault.set && ::fstat(fd, &st) == 0 && Is(fault, st);
}

// True when `name` in the folder open as `dir` (AT_FDCWD: the current one), or `name` as a path
// when it holds a "/", is the entry whose status cannot be read.
bool StatFails(int dir, const char* name) {
    Configure();
    if (!g_noStat.set || !name) return false;
    std::string folder, last = name;
    while (last.size() > 1 && last.back() == '/') last.pop_back();
    if (const size_t slash = last.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : last.substr(0, slash);
        last = last.substr(slash + 1);
    }
    if (last != g_noStat.name) return false;
    struct stat st {};
    if (folder.empty() && dir != AT_FDCWD) return ::fstat(dir, &st) == 0 && Is(g_noStat, st);
    if (folder.empty()) folder.assign(1, '.');
    if (folder[0] != '/' && dir != AT_FDCWD) {
        const int at = Next<int (*)(int, const char*, struct stat*, int)>("fstatat")(
            dir, folder.c_str(), &st, 0);
        return at == 0 && Is(g_noStat, st);
    }
    return RealStat(folder.c_str(), &st) == 0 && Is(g_noStat, st);
}

int Failed(int error) {
    errno = error;
    return -1;
}

void Configure() {
    // A library that the program links may call stat or open from its own constructor, before
    // this one's globals are constructed (which would wipe what was set): no fault until then.
    if (g_configured || !g_constructed) return;
    g_configured = true;
    g_files[0].path = std::getenv("VELMORA_FAULT_FILE");
    if (const char* r = std::getenv("VELMORA_FAULT_RANGES")) AddRanges(r, g_files[0].ranges);
    g_files[1].path = std::getenv("VELMORA_FAULT_FILE2");
    if (const char* r = std::getenv("VELMORA_FAULT_RANGES2")) AddRanges(r, g_files[1].ranges);
    if (const char* f = std::getenv("VELMORA_FAULT_RANGES_FILE")) {
        std::string text;
        if (FILE* in = std::fopen(f, "re")) {
            char chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
            std::fclose(in);
        }
        AddRanges(text.c_str(), g_files[0].ranges);
    }
    for (Faulty& f : g_files)
        std::sort(f.ranges.begin(), f.ranges.end(),
                  [](const BadRange& a, const BadRange& b) { return a.pos < b.pos; });
    if (const char* s = std::getenv("VELMORA_FAULT_SIGNAL")) {
        char* q;
        g_signalPos = std::strtoll(s, &q, 10);
        g_signal = *q == ':' ? std::atoi(q + 1) : SIGINT;
    }
    if (const char* s = std::getenv("VELMORA_FAULT_RESIZE")) {
        char* q;
        g_resizeRead = std::strtoll(s, &q, 10);
        if (*q == ':') g_resizeTo = std::strtoll(q + 1, nullptr, 10);
    }
    if (const char* d = std::getenv("VELMORA_FAULT_DELAY_US")) g_delay = std::atoi(d);
    if (const char* d = std::getenv("VELMORA_FAULT_FAIL_DELAY_US")) g_failDelay = std::atoi(d);
    if (const char* s = std::getenv("VELMORA_FAULT_SIGNAL_AT_READ")) {
        char* q;
        g_signalRead = std::strtoll(s, &q, 10);
        g_readSignal = *q == ':' ? std::atoi(q + 1) : SIGINT;
    }
    const char* logs[] = {std::getenv("VELMORA_FAULT_LOG"), std::getenv("VELMORA_FAULT_LOG2")};
    for (int i = 0; i < 2; ++i)
        if (logs[i])
            g_files[i].logFd = Next<int (*)(const char*, int, ...)>("open")(
                logs[i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    g_flushPath = std::getenv("VELMORA_FAULT_FLUSH_FILE");
    if (const char* k = std::getenv("VELMORA_FAULT_KILL_SAVE")) {
        const char* colon = std::strchr(k, ':');
        if (colon) {
            g_killStep = k;
            g_killSave = std::atoll(colon + 1);
        }
    }
    g_dumpFolder = std::getenv("VELMORA_FAULT_SAVE_DUMP");
    ConfigureTree();
    if (const char* d = std::getenv("VELMORA_FAULT_DIRECT")) g_direct = std::strcmp(d, "1") == 0;
    if (const char* d = std::getenv("VELMORA_FAULT_LOG_DELIVERED"))
        g_logDelivered = std::strcmp(d, "1") == 0;
    if (const char* f = std::getenv("VELMORA_FAULT_FLUSH")) {
        g_failSync = std::strcmp(f, "sync") == 0;
        g_failClose = std::strcmp(f, "close") == 0;
    }
}

bool SameFile(const char* path, int fd) {
    struct stat want, got;
    return path && ::stat(path, &want) == 0 && ::fstat(fd, &got) == 0 &&
           want.st_dev == got.st_dev && want.st_ino == got.st_ino;
}

void LogRead(int logFd, int64_t pos, int64_t count, int64_t result) {
    if (logFd < 0) return;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%lld %lld %lld %lld\n",
                                static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000,
                                static_cast<long long>(pos), static_cast<long long>(count),
                                static_cast<long long>(result));
    if (n > 0) (void)!::write(logFd, line, static_cast<size_t>(n));
}

// Notes an opened descriptor; returns it, or -1 with EINVAL for a direct open of the file that
// its file system would refuse.
int NoteOpen(int fd, int flags) {
    Configure();
    if (fd >= 0 && IsFd(g_noOpen, fd)) {
        Next<int (*)(int)>("close")(fd);
        return Failed(EIO);
    }
    if (fd < 0 || fd >= MaxFds) return fd;
    g_chosen[fd] = SameFile(g_files[0].path, fd) ? 1 : SameFile(g_files[1].path, fd) ? 2 : 0;
    g_flushChosen[fd] = SameFile(g_flushPath, fd);
    if (!g_chosen[fd] || g_direct || (flags & O_DIRECT) == 0) return fd;
    Next<int (*)(int)>("close")(fd);
    g_chosen[fd] = 0;
    g_flushChosen[fd] = false;
    errno = EINVAL;
    return -1;
}

// The file that fd reads, or nullptr for any other.
Faulty* Chosen(int fd) {
    return fd >= 0 && fd < MaxFds && g_chosen[fd] ? &g_files[g_chosen[fd] - 1] : nullptr;
}

bool FlushChosen(int fd) {
    return fd >= 0 && fd < MaxFds && g_flushChosen[fd];
}

// Returns how many bytes a read of count at pos may deliver, or -1 for a failure with EIO.
int64_t Allowed(Faulty& file, int64_t pos, int64_t count) {
    if (g_delay) ::usleep(g_delay);
    if (g_resizeRead > 0 && &file == &g_files[0] && ++g_resizeReads == g_resizeRead) {
        g_resizeRead = 0;
        if (::truncate(file.path, static_cast<off_t>(g_resizeTo)) != 0) std::abort();
    }
    if (g_readSignal && ++g_reads == g_signalRead) {
        const int sig = g_readSignal;
        g_readSignal = 0;
        ::raise(sig);
    }
    if (g_signal && g_signalPos >= 0 && pos + count > g_signalPos) {
        const int sig = g_signal;
        g_signal = 0;
        ::raise(sig);
    }
    int64_t allowed = count;
    bool fail = false;
    long long slowUs = 0;
    // The first range that ends after pos, then every one that starts before the read's end.
    auto it = std::upper_bound(file.ranges.begin(), file.ranges.end(), pos,
                               [](int64_t p, const BadRange& r) { return p < r.end; });
    for (; it != file.ranges.end() && it->pos < pos + count; ++it) {
        BadRange& r = *it;
        if (r.slowUs > 0) {
            const int64_t inside = std::min(pos + count, r.end) - std::max(pos, r.pos);
            slowUs += r.slowUs * ((inside + 4095) / 4096);
            continue;
        }
        if ((r.wholeBlocksOnly && count <= 1024) || r.failuresLeft == 0) continue;
        if (r.pos <= pos) {
            if (r.failuresLeft > 0) --r.failuresLeft;
            allowed = 0;
            fail = fail || r.error;
        } else if (r.pos - pos < allowed) {
            allowed = r.pos - pos;
        }
    }
    if (fail && g_failDelay) ::usleep(g_failDelay);
    if (!fail && slowUs > 0) ::usleep(static_cast<useconds_t>(slowUs));
    if (!g_logDelivered) LogRead(file.logFd, pos, count, fail ? -1 : allowed);
    return fail ? -1 : allowed;
}

// Returns result, logged as what the read delivered when the log says so.
ssize_t Delivered(const Faulty& file, int64_t pos, int64_t count, ssize_t result) {
    if (g_logDelivered) LogRead(file.logFd, pos, count, result);
    return result;
}

int64_t CurrentOffset(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}

// A direct read must keep the size it was made with, so the whole of it is read and only the
// part allowed is delivered.
bool Direct(int fd) {
    static auto real = Next<int (*)(int, int, ...)>("fcntl");
    const int fl = real(fd, F_GETFL);
    return fl >= 0 && (fl & O_DIRECT) != 0;
}

ssize_t Deliver(ssize_t got, int64_t allowed) {
    return got < 0 ? got : static_cast<ssize_t>(std::min<int64_t>(got, allowed));
}

// Cuts an iovec list to `allowed` bytes in all; returns the number of entries kept.
int CutIov(const struct iovec* iov, int n, int64_t allowed, struct iovec* out) {
    int kept = 0;
    for (int i = 0; i < n && allowed > 0 && kept < 64; ++i) {
        out[kept] = iov[i];
        if (static_cast<int64_t>(out[kept].iov_len) > allowed) out[kept].iov_len = allowed;
        allowed -= out[kept].iov_len;
        ++kept;
    }
    return kept;
}

int64_t IovTotal(const struct iovec* iov, int n) {
    int64_t total = 0;
    for (int i = 0; i < n; ++i) total += iov[i].iov_len;
    return total;
}

// True for a file that map text goes into: the new file of a save, unnamed in a folder
// (O_TMPFILE) or named ".*.map.tmp*", or a "*.map" itself, as a writer that writes in place has.
bool IsMapTemp(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* name = std::strrchr(target, '/');
    name = name ? name + 1 : target;
    const size_t len = std::strlen(name);
    return (name[0] == '#' && std::strstr(name, " (deleted)")) || std::strstr(name, ".map.tmp") ||
           (len > 4 && std::strcmp(name + len - 4, ".map") == 0);
}

bool IsMapPath(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    return n > 4 && std::strcmp(path + n - 4, ".map") == 0;
}

// Creates the file name in the dump folder; -1 without a dump folder or when it cannot be made.
int OpenDump(const char* name) {
    if (!g_dumpFolder) return -1;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", g_dumpFolder, name);
    return Next<int (*)(const char*, int, ...)>("open")(
        path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Copies the bytes read from fd (from its start) into the dump folder under name.
void DumpFrom(int fd, const char* name) {
    const int out = OpenDump(name);
    if (out < 0) return;
    static auto realWrite = Next<ssize_t (*)(int, const void*, size_t)>("write");
    char chunk[65536];
    ssize_t got;
    for (off_t at = 0; (got = ::pread(fd, chunk, sizeof chunk, at)) > 0; at += got)
        (void)!realWrite(out, chunk, static_cast<size_t>(got));
    Next<int (*)(int)>("close")(out);
}

void DumpText(const void* data, size_t size, const char* name) {
    const int out = OpenDump(name);
    if (out < 0) return;
    (void)!Next<ssize_t (*)(int, const void*, size_t)>("write")(out, data, size);
    Next<int (*)(int)>("close")(out);
}

// Counts an event of a map save at step; returns true when the kill is due there.
bool SaveStep(int step) {
    Configure();
    const long long n = ++g_saves[step];
    const char* name = SaveSteps[step];
    const size_t len = std::strlen(name);
    return g_killStep && std::strncmp(g_killStep, name, len) == 0 && g_killStep[len] == ':' &&
           n == g_killSave;
}

[[noreturn]] void Kill() {
    ::raise(SIGKILL);
    for (;;) ::pause();
}

mode_t ModeArg(int flags, va_list ap) {
    const bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takesMode ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// Defined after every other global of this file, so set once all of them are constructed.
[[maybe_unused]] const bool g_constructedNow = (g_constructed = true);

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    const int fd = Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    return NoteOpen(fd, flags);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    const int fd = Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
    return NoteOpen(fd, flags);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (StatFails(dir, path)) return Failed(EIO);
    const int fd = Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
    return NoteOpen(fd, flags);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (StatFails(dir, path)) return Failed(EIO);
    const int fd = Next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
    return NoteOpen(fd, flags);
}

int __open_2(const char* path, int flags) {
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    const int fd = Next<int (*)(const char*, int)>("__open_2")(path, flags);
    return NoteOpen(fd, flags);
}

int __open64_2(const char* path, int flags) {
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    const int fd = Next<int (*)(const char*, int)>("__open64_2")(path, flags);
    return NoteOpen(fd, flags);
}

int close(int fd) {
    static auto real = Next<int (*)(int)>("close");
    const bool fail = g_failClose && FlushChosen(fd);
    if (fd >= 0 && fd < MaxFds) {
        g_chosen[fd] = 0;
        g_flushChosen[fd] = false;
    }
    const int result = real(fd);
    if (!fail || result != 0) return result;
    errno = EIO;  // Linux frees the descriptor even when close reports a write-back error
    return -1;
}

int fsync(int fd) {
    static auto real = Next<int (*)(int)>("fsync");
    if (!(g_failSync && FlushChosen(fd))) return real(fd);
    errno = EIO;
    return -1;
}

int fdatasync(int fd) {
    static auto real = Next<int (*)(int)>("fdatasync");
    Configure();
    if (g_killStep && IsMapTemp(fd) && SaveStep(1)) {
        DumpFrom(fd, "killed");
        Kill();
    }
    if (!(g_failSync && FlushChosen(fd))) return real(fd);
    errno = EIO;
    return -1;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    Configure();
    if (g_killStep && count > 1 && fd > 2 && IsMapTemp(fd) && SaveStep(0)) {
        DumpText(buf, count, "killed");
        (void)!real(fd, buf, count / 2);
        Kill();
    }
    return real(fd, buf, count);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    Configure();
    int fd = -1;
    if (g_killStep && std::sscanf(from, "/proc/self/fd/%d", &fd) == 1 && IsMapTemp(fd) &&
        SaveStep(2)) {
        DumpFrom(fd, "killed");
        Kill();
    }
    return real(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to) {
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    Configure();
    if (!(g_killStep || g_dumpFolder) || !IsMapPath(to)) return real(from, to);
    const int fd = Next<int (*)(const char*, int, ...)>("open")(from, O_RDONLY | O_CLOEXEC);
    const bool killBefore = SaveStep(3), killAfter = SaveStep(4);
    char name[32];
    std::snprintf(name, sizeof name, "save-%lld", g_saves[3]);
    if (fd >= 0) DumpFrom(fd, killBefore || killAfter ? "killed" : name);
    if (fd >= 0) Next<int (*)(int)>("close")(fd);
    if (killBefore) Kill();
    const int result = real(from, to);
    if (killAfter) Kill();
    return result;
}

ssize_t read(int fd, void* buf, size_t count) {
    static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    Faulty* file = Chosen(fd);
    if (!file) return real(fd, buf, count);
    const int64_t at = CurrentOffset(fd), allowed = Allowed(*file, at, count);
    if (allowed < 0) {
        errno = EIO;
        return Delivered(*file, at, count, -1);
    }
    return Delivered(*file, at, count, allowed == 0 ? 0 : real(fd, buf, allowed));
}

ssize_t pread(int fd, void* buf, size_t count, off_t pos) {
    static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    Faulty* file = Chosen(fd);
    if (!file) return real(fd, buf, count, pos);
    const int64_t allowed = Allowed(*file, pos, count);
    if (allowed < 0) {
        errno = EIO;
        return Delivered(*file, pos, count, -1);
    }
    if (Direct(fd))
        return Delivered(*file, pos, count,
                         allowed == 0 ? 0 : Deliver(real(fd, buf, count, pos), allowed));
    return Delivered(*file, pos, count, allowed == 0 ? 0 : real(fd, buf, allowed, pos));
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t pos) {
    static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    Faulty* file = Chosen(fd);
    if (!file) return real(fd, buf, count, pos);
    const int64_t allowed = Allowed(*file, pos, count);
    if (allowed < 0) {
        errno = EIO;
        return Delivered(*file, pos, count, -1);
    }
    if (Direct(fd))
        return Delivered(*file, pos, count,
                         allowed == 0 ? 0 : Deliver(real(fd, buf, count, pos), allowed));
    return Delivered(*file, pos, count, allowed == 0 ? 0 : real(fd, buf, allowed, pos));
}

ssize_t readv(int fd, const struct iovec* iov, int n) {
    static auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("readv");
    Faulty* file = Chosen(fd);
    if (!file) return real(fd, iov, n);
    const int64_t allowed = Allowed(*file, CurrentOffset(fd), IovTotal(iov, n));
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    struct iovec cut[64];
    const int kept = CutIov(iov, n, allowed, cut);
    return kept == 0 ? 0 : real(fd, cut, kept);
}

ssize_t preadv(int fd, const struct iovec* iov, int n, off_t pos) {
    static auto real = Next<ssize_t (*)(int, const struct iovec*, int, off_t)>("preadv");
    Faulty* file = Chosen(fd);
    if (!file) return real(fd, iov, n, pos);
    const int64_t allowed = Allowed(*file, pos, IovTotal(iov, n));
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    struct iovec cut[64];
    const int kept = CutIov(iov, n, allowed, cut);
    return kept == 0 ? 0 : real(fd, cut, kept, pos);
}

ssize_t preadv64(int fd, const struct iovec* iov, int n, off64_t pos) {
    static auto real = Next<ssize_t (*)(int, const struct iovec*, int, off64_t)>("preadv64");
    Faulty* file = Chosen(fd);
    if (!file) return real(fd, iov, n, pos);
    const int64_t allowed = Allowed(*file, pos, IovTotal(iov, n));
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    struct iovec cut[64];
    const int kept = CutIov(iov, n, allowed, cut);
    return kept == 0 ? 0 : real(fd, cut, kept, pos);
}

// Asking for direct reads of the file fails where its file system would refuse them.
static int FcntlAsked(const char* name, int fd, int cmd, va_list ap) {
    auto real = Next<int (*)(int, int, ...)>(name);
    switch (cmd) {
        case F_SETFL: {
            const int flags = va_arg(ap, int);
            if (Chosen(fd) && !g_direct && (flags & O_DIRECT) != 0) {
                errno = EINVAL;
                return -1;
            }
            return real(fd, cmd, flags);
        }
        case F_GETFD:
        case F_GETFL:
        case F_GETSIG:
        case F_GETLEASE:
        case F_GETPIPE_SZ:
        case F_GET_SEALS:
            return real(fd, cmd);
        default:
            return real(fd, cmd, va_arg(ap, void*));
    }
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const int result = FcntlAsked("fcntl", fd, cmd, ap);
    va_end(ap);
    return result;
}

struct dirent* readdir(DIR* dir) {
    Configure();
    if (IsFd(g_unlisted, ::dirfd(dir))) {
        errno = EIO;
        return nullptr;
    }
    return Next<struct dirent* (*)(DIR*)>("readdir")(dir);
}

struct dirent64* readdir64(DIR* dir) {
    Configure();
    if (IsFd(g_unlisted, ::dirfd(dir))) {
        errno = EIO;
        return nullptr;
    }
    return Next<struct dirent64* (*)(DIR*)>("readdir64")(dir);
}

int stat(const char* path, struct stat* st) {
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    return RealStat(path, st);
}

int lstat(const char* path, struct stat* st) {
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    return Next<StatCall>("lstat")(path, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    if (*path != 0 && StatFails(dir, path)) return Failed(EIO);
    return Next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, st, flags);
}

int stat64(const char* path, struct stat64* st) {
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    return Next<int (*)(const char*, struct stat64*)>("stat64")(path, st);
}

int lstat64(const char* path, struct stat64* st) {
    if (StatFails(AT_FDCWD, path)) return Failed(EIO);
    return Next<int (*)(const char*, struct stat64*)>("lstat64")(path, st);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
    if (*path != 0 && StatFails(dir, path)) return Failed(EIO);
    return Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dir, path, st, flags);
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
    if (*path != 0 && StatFails(dir, path)) return Failed(EIO);
    return Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(dir, path, flags,
                                                                                  mask, st);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const int result = FcntlAsked("fcntl64", fd, cmd, ap);
    va_end(ap);
    return result;
}

}  // extern "C"
