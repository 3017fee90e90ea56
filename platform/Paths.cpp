/*
 * Answers what a path names, how big it is and whether two paths meet in one file, using fresh
 * stat calls, next to helpers that only cut path text. FileIdentity combines both kinds, falling
 * back from inode to folder to plain text as less of the path exists. Nothing is cached, so an
 * answer can be outdated as soon as the file system changes. CreateFileBeside alone creates
 * something, and its caller must close the descriptor.
 */
#include "Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace velmora {

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SourceFileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

namespace {

std::string InodeKey(const std::string& path) {
    struct stat st;
    // An empty key tells FileIdentity to try its next fallback.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return "inode:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Returns path made absolute against the current folder, "." segments and doubled "/" dropped.
std::string AbsolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        if (::getcwd(cwd.data(), cwd.size()) != nullptr)
            full = std::string(cwd.data()) + "/" + path;
    }
    std::string out;
    size_t i = 0;
    while (i < full.size()) {
        size_t end = full.find('/', i);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(i, end - i);
        // "/a/./b//c" becomes "/a/b/c". A ".." segment stays, since cutting it as text would go
        // wrong after a symbolic link.
        if (!part.empty() && part != ".") out += "/" + part;
        i = end + 1;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

std::string FileIdentity(const std::string& path) {
    if (std::string key = InodeKey(path); !key.empty()) return key;
    const std::string name = FileNamePart(path);
    const std::string folder = FolderPart(path);
    // For a missing "x/new", both "x/new" and "./x/new" give the key of folder x plus "/new". Once
    // the file is created its own inode key replaces this one, so compare keys taken in the same
    // state.
    if (std::string key = InodeKey(folder.empty() ? "." : folder); !key.empty() && !name.empty())
        return key + "/" + name;
    return "path:" + AbsolutePath(path);
}

FileKind KindOf(const std::string& path) {
    struct stat st;
    // Any stat failure lands here, a dangling link or a denied folder included.
    if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
    return S_ISREG(st.st_mode)    ? FileKind::Regular
           : S_ISDIR(st.st_mode)  ? FileKind::Folder
           : S_ISBLK(st.st_mode)  ? FileKind::BlockDevice
           : S_ISFIFO(st.st_mode) ? FileKind::Fifo
           : S_ISCHR(st.st_mode)  ? FileKind::CharDevice
           : S_ISSOCK(st.st_mode) ? FileKind::Socket
                                  : FileKind::Other;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int64_t ByteSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return -1;
    if (S_ISREG(st.st_mode)) return st.st_size;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // stat reports no length for a block device, so the end position serves as its size; a failed
    // seek yields -1 as well.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size;
}

std::string FileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    // Keeping the slash means FolderPart + FileNamePart rebuilds the path: "/a/b" splits into
    // "/a/" and "b".
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int CreateFileBeside(const std::string& path, std::string& temp) {
    // Created exclusively: whatever already stands under a name, a link to a source included,
    // is never opened, emptied or renamed.
    const std::string stem =
        FolderPart(path) + "." + FileNamePart(path) + ".tmp" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + std::to_string(attempt);
        // O_EXCL makes the check and the creation one step. For "/d/a.img" and process 42 the
        // first name is "/d/.a.img.tmp42-0".
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name is worth another number; other errors return at once with errno
        // intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace velmora
