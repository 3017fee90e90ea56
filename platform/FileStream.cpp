#include "FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {
namespace {

std::string Reason(int error) {
    return error == EWOULDBLOCK ? "in use" : std::strerror(error);
}

}  // namespace

FileStream::FileStream(const std::string& path, OpenMode mode) : path_(path) {
    const int flags = mode == OpenMode::Read       ? O_RDONLY
                      : mode == OpenMode::ReadWrite ? O_RDWR
                                                    : O_RDWR | O_CREAT;
    const std::string failure =
        (mode == OpenMode::Create ? "Cannot create file " : "Cannot open file ") + path;
    if (path.empty()) throw FileError(failure);
    // O_NONBLOCK keeps a FIFO without a writer from holding the open for ever; it is cleared
    // at once, so reads and writes of files and devices wait as usual.
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) throw FileError(failure + ": " + Reason(errno));
    const auto fail = [&](const std::string& reason) {
        ::close(fd_);
        fd_ = -1;
        throw FileError(failure + ": " + reason);
    };
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0 || ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) fail(Reason(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(Reason(errno));
    // Only a file or a whole disk has bytes at positions; anything else would copy as empty.
    if (mode == OpenMode::Read && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        fail("not a file or block device");
    // The lock comes before any truncation: a target that is the file being copied (by the
    // same path, a hard link or a symbolic link) must fail here, not be emptied first.
    // An empty file is not truncated again: on ext4 a truncate marks the file for a flush on
    // close, which would make closing a freshly written target wait for the whole file.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) fail(Reason(errno));
    if (mode == OpenMode::Create && st.st_size != 0 && ::ftruncate(fd_, 0) != 0) fail(Reason(errno));
    writable_ = mode != OpenMode::Read;
    special_ = !S_ISREG(st.st_mode);
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::size() {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw FileError("Cannot take the size of file " + path_ + ": " + Reason(errno));
    return static_cast<int64_t>(end);
}

void FileStream::close() {
    if (fd_ < 0) return;
    int error = 0;
    // A device that cannot be synchronised (a terminal, /dev/null) has nothing to flush.
    if (writable_ && ::fdatasync(fd_) != 0 &&
        !(special_ && (errno == EINVAL || errno == EROFS)))
        error = errno;
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
    fd_ = -1;
    if (error != 0) throw FileError("Cannot write file " + path_ + ": " + Reason(error));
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
