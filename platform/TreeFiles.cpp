#include "TreeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora {
namespace {

EntryStatus StatusOf(const struct stat& st) {
    EntryStatus s;
    s.kind = S_ISREG(st.st_mode)   ? EntryKind::File
             : S_ISDIR(st.st_mode) ? EntryKind::Folder
             : S_ISLNK(st.st_mode) ? EntryKind::Link
                                   : EntryKind::Other;
    s.size = st.st_size;
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.atimeSec = st.st_atim.tv_sec;
    s.atimeNsec = st.st_atim.tv_nsec;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    return s;
}

// Opens `name` in the folder open as `dir` (AT_FDCWD: path) and asks FIEMAP where its first
// byte lies; -1 where the file system does not say.
int64_t OffsetAt(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // One extent is asked for: the request is the header with room for it after.
    alignas(fiemap) unsigned char room[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(room);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    int64_t offset = -1;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0 &&
        !(map->fm_extents[0].fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_NOT_ALIGNED)))
        offset = static_cast<int64_t>(map->fm_extents[0].fe_physical);
    ::close(fd);
    return offset;
}

}  // namespace

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries, bool offsets) {
    // Opened without following a link: a folder swapped for a link meanwhile is not left for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            error = errno;  // 0 at the end; a directory block that will not read fails here
            break;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        FolderEntry entry;
        entry.name = d->d_name;
        struct stat st {};
        // Relative to the folder's descriptor: one lookup of the name, not of the whole path.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.status = StatusOf(st);
            // Opened by its name in the open folder as well, not by its whole path again.
            if (offsets && S_ISREG(st.st_mode)) entry.offset = OffsetAt(fd, d->d_name);
        } else {
            entry.statusError = errno;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return error;
}

int EntryStatusOf(const std::string& path, EntryStatus& status) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    status = StatusOf(st);
    return 0;
}

int64_t PhysicalOffset(const std::string& path) {
    return OffsetAt(AT_FDCWD, path.c_str());
}

int ReadLinkText(const std::string& path, std::string& text) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < buffer.size()) {
            text.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return error;
}

int MakeLink(const std::string& text, const std::string& path) {
    if (::symlink(text.c_str(), path.c_str()) == 0) return 0;
    int error = errno;
    struct stat st {};
    // A link left by an earlier run of the same tree is replaced; nothing else is.
    if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return errno;
        if (::symlink(text.c_str(), path.c_str()) == 0) return 0;
        error = errno;
    }
    return error;
}

int RenameEntry(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ApplyStatus(const std::string& path, const EntryStatus& status, bool owner) {
    const bool link = status.kind == EntryKind::Link;
    // The owner first: changing it clears the set-user and set-group bits.
    if (owner &&
        ::fchownat(AT_FDCWD, path.c_str(), status.uid, status.gid, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // A link has no permission bits of its own on Linux.
    if (!link && ::chmod(path.c_str(), status.mode) != 0) return errno;
    const timespec times[2] = {{status.atimeSec, status.atimeNsec},
                               {status.mtimeSec, status.mtimeNsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return 0;
}

int ApplyStatusOpen(int fd, const EntryStatus& status, bool owner) {
    if (owner && ::fchown(fd, status.uid, status.gid) != 0) return errno;
    if (::fchmod(fd, status.mode) != 0) return errno;
    const timespec times[2] = {{status.atimeSec, status.atimeNsec},
                               {status.mtimeSec, status.mtimeNsec}};
    if (::futimens(fd, times) != 0) return errno;
    return 0;
}

int SyncFileSystem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace velmora
