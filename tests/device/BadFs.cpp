// A read-only FUSE file system that serves one image file as MOUNTPOINT/img and fails every read
// that touches a chosen byte range with EIO, as a failing disk fails a read that covers a bad
// sector. A loop device on top of MOUNTPOINT/img then stands between the program and the damage
// exactly as the kernel's block layer and page cache stand in front of a real damaged medium.
//
//   velmora_badfs [--bad POS+LEN[,POS+LEN...]] [--log FILE] [--delay-us N] IMAGE MOUNTPOINT
//
// The file is opened with direct_io, so every read the kernel makes reaches this program; none is
// answered from a FUSE page cache that would hide a failure. The log gets one line per read:
// "POS SIZE ok" or "POS SIZE fail". --delay-us makes every failing read take that long, as a drive
// struggling with a bad sector does. Runs in the foreground and single-threaded (one read at a
// time, like a drive's one head) until unmounted.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* ImageName = "/img";

struct Range {
    int64_t pos, end;
};

struct Served {
    int image = -1;
    int64_t size = 0;
    std::vector<Range> bad;
    int log = -1;
    useconds_t delay = 0;
} g;

// Returns whether [pos, pos + count) of the image holds a bad byte.
bool TouchesBad(int64_t pos, int64_t count) {
    const int64_t end = pos + count < g.size ? pos + count : g.size;
    for (const Range& r : g.bad)
        if (r.pos < end && r.end > pos) return true;
    return false;
}

void LogRead(int64_t pos, size_t count, bool failed) {
    if (g.log < 0) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%" PRId64 " %zu %s\n", pos, count,
                                failed ? "fail" : "ok");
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
    const bool failed = pos < g.size && TouchesBad(pos, static_cast<int64_t>(count));
    LogRead(pos, count, failed);
    if (failed) {
        if (g.delay) ::usleep(g.delay);
        return -EIO;
    }
    const ssize_t n = ::pread(g.image, buf, count, pos);
    return n < 0 ? -errno : static_cast<int>(n);
}

// Parses "POS+LEN,POS+LEN,..." (decimal bytes); returns false on anything else.
bool ParseRanges(const char* text, std::vector<Range>& out) {
    while (*text) {
        char* end;
        errno = 0;
        const long long pos = std::strtoll(text, &end, 10);
        if (end == text || *end != '+' || pos < 0) return false;
        text = end + 1;
        const long long len = std::strtoll(text, &end, 10);
        if (end == text || len <= 0 || errno) return false;
        out.push_back({pos, pos + len});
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
                 "usage: velmora_badfs [--bad POS+LEN[,...]] [--log FILE] [--delay-us N] IMAGE "
                 "MOUNTPOINT\n");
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
