#include "AtomicFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Paths.h"

namespace velmora {
namespace {

std::string FolderOf(const std::string& path) {
    const std::string folder = FolderPart(path);
    return folder.empty() ? "." : folder;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Returns an unnamed file in the folder of path, or -1 where the file system has none.
int CreateUnnamedBeside(const std::string& path) {
    return ::open(FolderOf(path).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
}

// Gives the unnamed file fd a fresh name beside path. Returns false with errno set.
bool NameBeside(int fd, const std::string& path, std::string& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const std::string stem =
        FolderPart(path) + "." + FileNamePart(path) + ".tmp" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + std::to_string(attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) break;
    }
    // Whatever stands under the names tried is not ours to remove.
    temp.clear();
    return false;
}

// For results that do not change the outcome.
void Ignore(int) {}

// Returns the inode flags of a file or folder (chattr's), or 0 where they cannot be read.
int InodeFlags(const std::string& path, int kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | kind);
    if (fd < 0) return 0;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    ::close(fd);
    return flags;
}

}  // namespace

std::string ReplacedFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // A link that leads nowhere is replaced itself.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

ReplaceResult ReplaceFileWhole(const std::string& path, std::string_view text) {
    const std::string dest = ReplacedFile(path);
    struct stat old;
    const bool replacing = ::stat(dest.c_str(), &old) == 0;
    // Nothing is made for a folder that could never be replaced.
    if (replacing && S_ISDIR(old.st_mode)) return {EISDIR, ReplaceStep::Rename};

    std::string temp;
    int fd = CreateUnnamedBeside(dest);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = CreateFileBeside(dest, temp);
    if (fd < 0) return {errno, ReplaceStep::Create};
    const auto fail = [&](int error, ReplaceStep step) {
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        return ReplaceResult{error, step};
    };
    if (replacing && S_ISREG(old.st_mode)) {
        // The new file takes the old one's place, so it keeps its permissions and, when we may
        // set it, its owner. Neither is worth failing the save for.
        Ignore(::fchmod(fd, old.st_mode & 07777));
        Ignore(::fchown(fd, old.st_uid, old.st_gid));
    }
    if (!WriteAll(fd, text) || ::fdatasync(fd) != 0) return fail(errno, ReplaceStep::Write);
    // Named only once it is whole: a kill before this leaves no file at all.
    if (unnamed && !NameBeside(fd, dest, temp)) return fail(errno, ReplaceStep::Write);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return {error, ReplaceStep::Write};
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return {error, ReplaceStep::Rename};
    }
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(FolderOf(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        Ignore(::fsync(dir));
        ::close(dir);
    }
    return {};
}

ReplaceResult ReplaceBlocked(const std::string& path) {
    const std::string file = ReplacedFile(path);
    const std::string folder = FolderOf(file);
    if ((InodeFlags(folder, O_DIRECTORY) & FS_APPEND_FL) != 0) return {EPERM, ReplaceStep::Rename};
    std::string temp;
    const int fd = CreateFileBeside(file, temp);
    if (fd < 0) return {errno, ReplaceStep::Create};
    ::close(fd);
    ::unlink(temp.c_str());
    struct stat st, dir;
    if (::lstat(file.c_str(), &st) != 0 || ::stat(folder.c_str(), &dir) != 0) return {};
    const uid_t me = ::geteuid();
    if ((InodeFlags(file, 0) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ||
        ((dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me))
        return {EPERM, ReplaceStep::Rename};
    return {};
}

FileOutcome ReadFileChunks(const std::string& path,
                           const std::function<bool(const char*, size_t)>& take) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, false};
    const auto done = [fd](FileOutcome outcome) {
        ::close(fd);
        return outcome;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) return done({errno, false});
    if (S_ISDIR(st.st_mode)) return done({EISDIR, false});
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done({errno, true});
        if (n == 0 || !take(chunk.data(), static_cast<size_t>(n))) return done({});
    }
}

int ReadFileWhole(const std::string& path, std::string& text) {
    text.clear();
    return ReadFileChunks(path,
                          [&](const char* bytes, size_t count) {
                              text.append(bytes, count);
                              return true;
                          })
        .error;
}

FileOutcome FlushFileData(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, false};
    const int error = ::fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return {error, true};
}

void StartWriteback(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

ReplaceResult WriteFileInPlace(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return {errno, ReplaceStep::Create};
    int error = WriteAll(fd, text) ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 ? ReplaceResult{} : ReplaceResult{error, ReplaceStep::Write};
}

}  // namespace velmora
