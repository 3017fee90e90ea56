#include "AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

int ReplaceFileWhole(const std::string& path, std::string_view text, bool* renaming) {
    if (renaming) *renaming = false;
    std::string temp;
    int fd = CreateUnnamedBeside(path);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = CreateFileBeside(path, temp);
    if (fd < 0) return errno;
    const auto fail = [&](int error) {
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        return error;
    };
    if (!WriteAll(fd, text) || ::fdatasync(fd) != 0) return fail(errno);
    // Named only once it is whole: a kill before this leaves no file at all.
    if (unnamed && !NameBeside(fd, path, temp)) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return error;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (renaming) *renaming = true;
        return error;
    }
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace velmora
