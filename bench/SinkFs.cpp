// A FUSE file system whose files keep their sizes and nothing else: writes are taken and dropped,
// reads give zeros. It holds the targets of bench/rescue_scale.sh when a source is too large for
// any disk here (64 GiB), so that both programs still write every byte they would write.
//
//   velmora_sinkfs MOUNTPOINT      (in the foreground until unmounted: fusermount3 -u MOUNTPOINT)
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::map<std::string, off_t> g_sizes;  // by path

void* Init(fuse_conn_info* conn, fuse_config*) {
    // The kernel gathers the programs' writes, of a sector at a time in their last passes, into
    // large ones: a call each would cost more than the rescue itself.
    conn->max_write = 1 << 20;
    if (conn->capable & FUSE_CAP_WRITEBACK_CACHE) conn->want |= FUSE_CAP_WRITEBACK_CACHE;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    std::lock_guard lock(g_mutex);
    const auto it = g_sizes.find(path);
    if (it == g_sizes.end()) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = it->second;
    st->st_blocks = it->second / 512;
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    std::lock_guard lock(g_mutex);
    for (const auto& [name, size] : g_sizes)
        fill(buf, name.c_str() + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int Create(const char* path, mode_t, fuse_file_info*) {
    std::lock_guard lock(g_mutex);
    g_sizes.try_emplace(path, 0);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    std::lock_guard lock(g_mutex);
    if (!g_sizes.count(path)) {
        if (!(fi->flags & O_CREAT)) return -ENOENT;
        g_sizes[path] = 0;
    }
    if (fi->flags & O_TRUNC) g_sizes[path] = 0;
    return 0;
}

int Read(const char* path, char* buf, size_t count, off_t pos, fuse_file_info*) {
    std::lock_guard lock(g_mutex);
    const auto it = g_sizes.find(path);
    if (it == g_sizes.end()) return -ENOENT;
    if (pos >= it->second) return 0;
    const size_t n = std::min<off_t>(static_cast<off_t>(count), it->second - pos);
    std::memset(buf, 0, n);
    return static_cast<int>(n);
}

int Write(const char* path, const char*, size_t count, off_t pos, fuse_file_info*) {
    std::lock_guard lock(g_mutex);
    off_t& size = g_sizes[path];
    size = std::max<off_t>(size, pos + static_cast<off_t>(count));
    return static_cast<int>(count);
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
    std::lock_guard lock(g_mutex);
    const auto it = g_sizes.find(path);
    if (it == g_sizes.end()) return -ENOENT;
    it->second = size;
    return 0;
}

int Unlink(const char* path) {
    std::lock_guard lock(g_mutex);
    return g_sizes.erase(path) ? 0 : -ENOENT;
}

int Rename(const char* from, const char* to, unsigned) {
    std::lock_guard lock(g_mutex);
    const auto it = g_sizes.find(from);
    if (it == g_sizes.end()) return -ENOENT;
    const off_t size = it->second;
    g_sizes.erase(it);
    g_sizes[to] = size;
    return 0;
}

int Fsync(const char*, int, fuse_file_info*) {
    return 0;
}

int Fallocate(const char* path, int, off_t pos, off_t length, fuse_file_info*) {
    std::lock_guard lock(g_mutex);
    off_t& size = g_sizes[path];
    size = std::max(size, pos + length);
    return 0;
}

int StatFs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = st->f_bfree = st->f_bavail = 1ull << 40;  // 4 PiB: room for anything
    st->f_files = st->f_ffree = 1 << 20;
    st->f_namemax = 255;
    return 0;
}

int Utimens(const char*, const timespec[2], fuse_file_info*) {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.fsync = Fsync;
    ops.fallocate = Fallocate;
    ops.statfs = StatFs;
    ops.utimens = Utimens;
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_sinkfs MOUNTPOINT\n");
        return 2;
    }
    char* args[] = {argv[0], const_cast<char*>("-f"), argv[1], nullptr};
    return fuse_main(3, args, &ops, nullptr);
}
