// A read-only FUSE file system that serves one image file as MOUNTPOINT/img and fails every read
// that touches a chosen byte range with EIO, as a failing disk fails a read that covers a bad
// sector. A loop device on top of MOUNTPOINT/img then stands between the program and the damage
// exactly as the kernel's block layer and page cache stand in front of a real damaged medium.
//
//   velmora_badfs [--bad POS+LEN[,POS+LEN...]] [--log FILE] [--delay-us N]
//                 [--slow POS+LEN:MS[,...]] [--hold POS+LEN[:MS][,...]] [--hold-release FILE]
//                 IMAGE MOUNTPOINT
//
// The file is opened with direct_io, so every read the kernel makes reaches this program; none is
// answered from a FUSE page cache that would hide a failure. The log gets one line per read:
// "POS SIZE ok" or "POS SIZE fail". --delay-us makes every failing read take that long, as a drive
// struggling with a bad sector does. Runs in the foreground and single-threaded (one read at a
// time, like a drive's one head) until unmounted.
//
// A weak area that still reads, slowly: a read touching a --slow range answers after MS
// milliseconds (the longest of the ranges it touches), then as it would have (so a slow range
// over a bad one fails late). A drive that stops answering: a read touching a --hold range does
// not return until the hold is released, or for MS milliseconds where one is given; it is logged
// as "POS SIZE held" when the hold begins, so a test can wait for the hang, and with its usual
// line when it ends. The hold is released for good, and a held read returns at once, when the
// --hold-release FILE exists (polled) or on SIGUSR1: whatever ends a test can end the hang too,
// since a loop device with a read held below it cannot be detached.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* ImageName = "/img";

struct Range {
    int64_t pos, end;
    long ms = 0;  // a slow range's delay; a hold's longest wait (0: until released)
};

struct Served {
    int image = -1;
    int64_t size = 0;
    std::vector<Range> bad, slow, hold;
    int log = -1;
    useconds_t delay = 0;
    std::string releaseFile;
} g;

volatile sig_atomic_t g_released = 0;

void OnRelease(int) {
    g_released = 1;
}

// Returns the first of RANGES that [pos, pos + count) of the image touches, or nullptr.
const Range* Touched(const std::vector<Range>& ranges, int64_t pos, int64_t count) {
    const int64_t end = pos + count < g.size ? pos + count : g.size;
    for (const Range& r : ranges)
        if (r.pos < end && r.end > pos) return &r;
    return nullptr;
}

// The longest delay of the slow ranges [pos, pos + count) touches, in milliseconds.
long SlowDelay(int64_t pos, int64_t count) {
    const int64_t end = pos + count < g.size ? pos + count : g.size;
    long ms = 0;
    for (const Range& r : g.slow)
        if (r.pos < end && r.end > pos) ms = std::max(ms, r.ms);
    return ms;
}

bool Released() {
    if (g_released) return true;
    if (!g.releaseFile.empty() && ::access(g.releaseFile.c_str(), F_OK) == 0) g_released = 1;
    return g_released;
}

// Blocks until the hold is released or MS milliseconds have gone by (MS 0: no limit).
void Hold(long ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Released() && (ms == 0 || std::chrono::steady_clock::now() < until))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void LogLine(int64_t pos, size_t count, const char* what) {
    if (g.log < 0) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%" PRId64 " %zu %s\n", pos, count, what);
    // One write per line on an O_APPEND descriptor: a reader never sees half a line.
    if (::write(g.log, line, static_cast<size_t>(n)) != n) std::perror("velmora_badfs: log");
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->use_ino = 0;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
    } else if (std::strcmp(path, ImageName) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = g.size;
    } else {
        return -ENOENT;
    }
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, ImageName + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, ImageName) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int Read(const char*, char* buf, size_t count, off_t pos, fuse_file_info*) {
    const auto len = static_cast<int64_t>(count);
    const bool inside = pos < g.size;
    if (const Range* held = inside ? Touched(g.hold, pos, len) : nullptr; held && !Released()) {
        LogLine(pos, count, "held");
        Hold(held->ms);
    }
    if (const long ms = inside ? SlowDelay(pos, len) : 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const bool failed = inside && Touched(g.bad, pos, len);
    LogLine(pos, count, failed ? "fail" : "ok");
    if (failed) {
        if (g.delay) ::usleep(g.delay);
        return -EIO;
    }
    const ssize_t n = ::pread(g.image, buf, count, pos);
    return n < 0 ? -errno : static_cast<int>(n);
}

// Parses "POS+LEN,POS+LEN,..." (decimal bytes), each with ":MS" after it where TIMED says so
// (Required: it must be there; Optional: it may); returns false on anything else.
enum class Timed { No, Optional, Required };
bool ParseRanges(const char* text, std::vector<Range>& out, Timed timed = Timed::No) {
    while (*text) {
        char* end;
        errno = 0;
        const long long pos = std::strtoll(text, &end, 10);
        if (end == text || *end != '+' || pos < 0) return false;
        text = end + 1;
        const long long len = std::strtoll(text, &end, 10);
        if (end == text || len <= 0 || errno) return false;
        long ms = 0;
        if (*end == ':' && timed != Timed::No) {
            text = end + 1;
            ms = std::strtol(text, &end, 10);
            if (end == text || ms <= 0 || errno) return false;
        } else if (timed == Timed::Required) {
            return false;
        }
        out.push_back({pos, pos + len, ms});
        text = end;
        if (*text == ',')
            ++text;
        else if (*text)
            return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: velmora_badfs [--bad POS+LEN[,...]] [--log FILE] [--delay-us N]\n"
                 "                     [--slow POS+LEN:MS[,...]] [--hold POS+LEN[:MS][,...]]\n"
                 "                     [--hold-release FILE] IMAGE MOUNTPOINT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--bad" && hasValue) {
            if (!ParseRanges(argv[++i], g.bad)) return Usage();
        } else if (arg == "--log" && hasValue) {
            g.log = ::open(argv[++i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (g.log < 0) return std::perror(argv[i]), 1;
        } else if (arg == "--slow" && hasValue) {
            if (!ParseRanges(argv[++i], g.slow, Timed::Required)) return Usage();
        } else if (arg == "--hold" && hasValue) {
            if (!ParseRanges(argv[++i], g.hold, Timed::Optional)) return Usage();
        } else if (arg == "--hold-release" && hasValue) {
            g.releaseFile = argv[++i];
        } else if (arg == "--delay-us" && hasValue) {
            g.delay = static_cast<useconds_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            plain.push_back(arg);
        }
    }
    if (plain.size() != 2) return Usage();
    g.image = ::open(plain[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (g.image < 0 || ::fstat(g.image, &st) != 0) return std::perror(plain[0].c_str()), 1;
    g.size = st.st_size;

    // Before the mount: a release sent as soon as the device is there must not end this program.
    struct sigaction release {};
    release.sa_handler = OnRelease;
    sigemptyset(&release.sa_mask);
    ::sigaction(SIGUSR1, &release, nullptr);

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    std::string self = argv[0];
    std::string options = "-oro,default_permissions,fsname=velmora_badfs,subtype=badfs";
    std::vector<char*> fuseArgs{self.data(), const_cast<char*>("-f"), const_cast<char*>("-s"),
                                options.data(), plain[1].data()};
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
}
