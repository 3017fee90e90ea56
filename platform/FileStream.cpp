#include "FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

FileStream::FileStream(const std::string& path, OpenMode mode) : path_(path) {
    const int flags = mode == OpenMode::Read       ? O_RDONLY
                      : mode == OpenMode::ReadWrite ? O_RDWR
                                                    : O_RDWR | O_CREAT;
    const std::string failure =
        (mode == OpenMode::Create ? "Cannot create file " : "Cannot open file ") + path;
    if (path.empty()) throw FileError(failure);
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) throw FileError(failure);
    // The lock comes before any truncation: a target that is the file being copied (by the
    // same path, a hard link or a symbolic link) must fail here, not be emptied first.
    // An empty file is not truncated again: on ext4 a truncate marks the file for a flush on
    // close, which would make closing a freshly written target wait for the whole file.
    struct stat st {};
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
        (mode == OpenMode::Create &&
         (::fstat(fd_, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd_, 0) != 0)))) {
        ::close(fd_);
        fd_ = -1;
        throw FileError(failure);
    }
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::size() {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

int64_t FileStream::read(void* buffer, int64_t count) {
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), pos_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (done == 0) return -1;
            break;  // what came before the failure was delivered and counts
        }
        if (n == 0) break;
        done += n;
    }
    pos_ += done;
    return done;
}

int64_t FileStream::write(const void* buffer, int64_t count) {
    const char* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), pos_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    pos_ += done;
    return done;
}

}  // namespace velmora
