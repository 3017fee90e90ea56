#include "FileStream.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace velmora {
namespace {

// The system's device probing holds a disk that has just appeared for a moment.
constexpr auto DeviceLockWait = std::chrono::seconds(10);
constexpr int64_t Page = static_cast<int64_t>(PageBytes);

std::string Reason(int error) {
    return error == EWOULDBLOCK ? "in use" : std::strerror(error);
}

// Returns what a user refused a block device at path needs to be told, or nothing for a file.
std::string DeviceAccessHint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    std::string group = std::to_string(st.st_gid);
    struct group entry {};
    struct group* found = nullptr;
    char text[4096];
    if (::getgrgid_r(st.st_gid, &entry, text, sizeof text, &found) == 0 && found)
        group = found->gr_name;
    return " (reading a disk needs root or membership of its group " + group + ")";
}

// Takes the lock that holds a file without sharing. Returns 0 or the errno of the failure.
int LockAlone(int fd, bool waitForOthers) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (!waitForOthers || errno != EWOULDBLOCK) return errno;
    const auto until = std::chrono::steady_clock::now() + DeviceLockWait;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK) return errno;
    }
    return EWOULDBLOCK;
}

int64_t AlignDown(int64_t pos) {
    return pos - pos % Page;
}

int64_t AlignUp(int64_t pos) {
    return AlignDown(pos + Page - 1);
}

}  // namespace

FileStream::FileStream(const std::string& path, OpenMode mode, bool treeFile) : path_(path) {
    source_ = mode == OpenMode::Read || mode == OpenMode::ReadDirect;
    const int flags = source_ ? O_RDONLY : mode == OpenMode::ReadWrite ? O_RDWR : O_RDWR | O_CREAT;
    const std::string failure =
        (mode == OpenMode::Create ? "Cannot create file " : "Cannot open file ") + path;
    if (path.empty()) throw FileError(failure);
    // O_NONBLOCK keeps a FIFO without a writer from holding the open for ever; it is cleared
    // at once, so reads and writes of files and devices wait as usual.
    const int common = flags | O_CLOEXEC | O_NONBLOCK;
    // A tree's file that was listed as a file is not followed through a link put there since.
    const int treeFlags = treeFile && source_ ? O_NOFOLLOW : 0;
    // A tree's target made new here is known to be an empty regular file: nothing to look at.
    const bool exclusiveFirst = treeFile && mode == OpenMode::Create;
    if (exclusiveFirst) fd_ = ::open(path.c_str(), common | O_EXCL, 0666);
    const bool madeNew = fd_ >= 0;
    if (!exclusiveFirst || (fd_ < 0 && errno == EEXIST))
        fd_ = ::open(path.c_str(), common | treeFlags, 0666);
    if (fd_ < 0) {
        const int error = errno;
        std::string reason = Reason(error);
        if (source_ && (error == EACCES || error == EPERM)) reason += DeviceAccessHint(path);
        throw FileError(failure + ": " + reason, error);
    }
    const auto fail = [&](const std::string& reason, int error) {
        ::close(fd_);
        fd_ = -1;
        throw FileError(failure + ": " + reason, error);
    };
    const auto failed = [&](int error) { fail(Reason(error), error); };
    const auto blocking = [&] {
        const int fl = ::fcntl(fd_, F_GETFL);
        if (fl < 0 || ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) failed(errno);
    };
    struct stat st {};
    if (madeNew) {
        st.st_mode = S_IFREG;
    } else {
        if (!treeFile) blocking();
        if (::fstat(fd_, &st) != 0) failed(errno);
        if (treeFile && !S_ISREG(st.st_mode)) blocking();
    }
    // Only a file or a whole disk has bytes at positions; anything else would copy as empty.
    if (source_ && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        fail("not a file or block device", 0);
    // The lock comes before any truncation: a target that is the file being copied (by the
    // same path, a hard link or a symbolic link) must fail here, not be emptied first.
    // An empty file is not truncated again: on ext4 a truncate marks the file for a flush on
    // close, which would make closing a freshly written target wait for the whole file.
    const bool device = S_ISBLK(st.st_mode);
    if (const int error = LockAlone(fd_, source_ && device); error != 0)
        fail(error == EWOULDBLOCK && device ? "in use by another program" : Reason(error), error);
    if (mode == OpenMode::Create && st.st_size != 0 && ::ftruncate(fd_, 0) != 0) failed(errno);
    writable_ = !source_;
    special_ = !S_ISREG(st.st_mode);
    blockDevice_ = device;
    // A regular file's size is in its status already; a device's is found by seeking.
    if (source_)
        openSource(mode == OpenMode::ReadDirect || device,
                   treeFile && !device ? static_cast<int64_t>(st.st_size) : -1);
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

void FileStream::openSource(bool directFromStart, int64_t knownSize) {
    if (knownSize >= 0) {
        size_ = knownSize;
    } else {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        size_ = end < 0 ? 0 : static_cast<int64_t>(end);
    }
    // A plain copy of a healthy file is fastest through the cache, warm or with read-ahead; the
    // kernel is asked about direct reads once they are wanted.
    if (!directFromStart) return;
    findDirectUnit();
    if (!canDirect_ || !setDirect(true)) noReadAhead();
}

void FileStream::findDirectUnit() {
    if (unitKnown_) return;
    unitKnown_ = true;
    bool reported = false;
    if (special_) {
        int sector = 0;
        reported = ::ioctl(fd_, BLKSSZGET, &sector) == 0 && sector > 0;
        if (reported) unit_ = memoryUnit_ = sector;
    } else {
        struct statx sx {};
        reported = ::statx(fd_, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 &&
                   (sx.stx_mask & STATX_DIOALIGN) != 0;
        // An alignment of 0: this file system reads the file through the cache only.
        if (reported && sx.stx_dio_offset_align == 0) return;
        if (reported) {
            unit_ = sx.stx_dio_offset_align;
            memoryUnit_ = std::max<int64_t>(sx.stx_dio_mem_align, 1);
        }
    }
    // Whatever is reported, the file must take the flag.
    canDirect_ = true;
    if (!setDirect(true)) return;
    if (!reported) {
        // Nothing reported: direct reads of the first unit are tried, smallest first, each into a
        // buffer aligned to the unit and no further. A unit the kernel refuses fails with EINVAL
        // before any reading; any other failure is the medium's.
        canDirect_ = false;
        spare_.resize(2 * PageBytes);
        for (const int64_t unit : {1, 512, 1024, 2048, 4096}) {
            char* buffer = spare_.data() + (unit < Page ? unit : 0);
            if (preadOnce(buffer, 0, unit) >= 0 || errno != EINVAL) {
                unit_ = memoryUnit_ = unit;
                canDirect_ = true;
                break;
            }
        }
    }
    setDirect(false);
}

bool FileStream::setDirect(bool on) {
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0 || ::fcntl(fd_, F_SETFL, on ? fl | O_DIRECT : fl & ~O_DIRECT) != 0) {
        if (on) canDirect_ = false;
        return false;
    }
    direct_ = on;
    return true;
}

void FileStream::noReadAhead() {
    if (noReadAhead_) return;
    noReadAhead_ = true;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
}

int64_t FileStream::alignment() {
    if (!source_) return 1;
    findDirectUnit();
    return canDirect_ ? unit_ : 1;
}

int64_t FileStream::size() {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0)
        throw FileError("Cannot take the size of file " + path_ + ": " + Reason(errno), errno);
    return static_cast<int64_t>(end);
}

void FileStream::close(bool flush) {
    if (fd_ < 0) return;
    int error = 0;
    // A device that cannot be synchronised (a terminal, /dev/null) has nothing to flush.
    if (flush && writable_ && ::fdatasync(fd_) != 0 &&
        !(special_ && (errno == EINVAL || errno == EROFS)))
        error = errno;
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
    fd_ = -1;
    if (error != 0) throw FileError("Cannot write file " + path_ + ": " + Reason(error), error);
}

bool FileStream::extendTo(int64_t size) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_size >= size) return true;
    return ::ftruncate(fd_, size) == 0;
}

int64_t FileStream::read(void* buffer, int64_t count) {
    char* out = static_cast<char*>(buffer);
    if (source_) {
        const int64_t got = readSource(out, pos_, count);
        if (got > 0) pos_ += got;
        return got;
    }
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

int64_t FileStream::readSource(char* out, int64_t pos, int64_t count) {
    if (count <= 0) return 0;
    if (direct_) {
        const int64_t got = readDirect(out, pos, count);
        if (got >= 0 || errno != EINVAL) return got;
        // The kernel refused the alignment after all: the cache it is, from here on.
        setDirect(false);
        canDirect_ = false;
    }
    const int64_t got = readCached(out, pos, count);
    const int64_t done = std::max<int64_t>(got, 0);
    if (done == count || pos + done >= size_) return got;
    // The first failure of a file read through the cache: the rest of the block is read again
    // directly, past whatever failure the cache now holds, and so is every later read.
    findDirectUnit();
    if (canDirect_ && setDirect(true)) {
        const int64_t rest = readDirect(out + done, pos + done, count - done);
        return rest > 0 ? done + rest : got;
    }
    noReadAhead();
    return got;
}

int64_t FileStream::readDirect(char* out, int64_t pos, int64_t count) {
    const UnitReader direct = [this](void* buffer, int64_t at, int64_t n) {
        return preadOnce(buffer, at, n);
    };
    // A direct read that reaches past the end of a file is served by the kernel through the page
    // cache instead, read-ahead and all: the file's last, partial unit is read on its own, so
    // that the whole units before it are still read directly. And a cache folio that failed
    // around a bad sector before (it can start a megabyte before the end) would fail that read
    // again without reaching the medium, good tail or not: dropped first, the read fills fresh
    // pages of its own.
    const int64_t whole = size_ - size_ % unit_;
    if (special_ || pos + count <= whole || pos >= size_)
        return ReadInUnits(unit_, memoryUnit_, out, pos, count, spare_, direct);
    int64_t done = 0;
    if (pos < whole) {
        done = ReadInUnits(unit_, memoryUnit_, out, pos, whole - pos, spare_, direct);
        if (done < whole - pos || whole == size_) return done;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    const int64_t from = pos + done;
    const int64_t tail =
        ReadInUnits(unit_, memoryUnit_, out + done, from, pos + count - from, spare_, direct);
    return tail >= 0 ? done + tail : done > 0 ? done : -1;
}

int64_t FileStream::readCached(char* out, int64_t pos, int64_t count) {
    const auto firstFailed = [this](int64_t at) {
        auto it = failedPages_.upper_bound(at);
        if (it != failedPages_.begin() && std::prev(it)->second > at) --it;
        return it;
    };
    const auto overlapsFailed = [&](int64_t from, int64_t to) {
        const auto it = firstFailed(from);
        return it != failedPages_.end() && it->first < to;
    };
    if (!overlapsFailed(AlignDown(pos), AlignUp(pos + count))) {
        const int64_t n = preadOnce(out, pos, count);
        const int64_t done = std::max<int64_t>(n, 0);
        if (done < count && pos + done < size_) noteCached(pos + done, pos + count, true);
        return n;
    }
    // A range that failed before is dropped from the cache first, so that the read reaches the
    // medium instead of being served the old failure; and it is read a page at a time, so that
    // one bad page does not fail the good ones beside it.
    int64_t done = 0;
    while (done < count) {
        const int64_t at = pos + done;
        const int64_t piece = std::min(count - done, Page - at % Page);
        for (auto it = firstFailed(AlignDown(at));
             it != failedPages_.end() && it->first < AlignUp(at + piece); ++it) {
            const int64_t from = std::max(it->first, AlignDown(at));
            const int64_t to = std::min(it->second, AlignUp(at + piece));
            ::posix_fadvise(fd_, from, to - from, POSIX_FADV_DONTNEED);
        }
        const int64_t n = preadOnce(out + done, at, piece);
        if (n > 0) {
            noteCached(at, at + n, false);
            done += n;
        }
        if (n < piece) {
            if (at + std::max<int64_t>(n, 0) < size_)
                noteCached(at + std::max<int64_t>(n, 0), pos + count, true);
            return done > 0 ? done : n;
        }
    }
    return done;
}

void FileStream::noteCached(int64_t from, int64_t to, bool failed) {
    int64_t begin = AlignDown(from), end = AlignUp(to);
    auto it = failedPages_.upper_bound(begin);
    if (it != failedPages_.begin()) --it;
    if (failed) {
        // Joined with the failed ranges that it touches.
        if (it != failedPages_.end() && it->second < begin) ++it;
        while (it != failedPages_.end() && it->first <= end) {
            begin = std::min(begin, it->first);
            end = std::max(end, it->second);
            it = failedPages_.erase(it);
        }
        failedPages_[begin] = end;
        return;
    }
    // A byte read through the cache means that its page is there and good.
    while (it != failedPages_.end() && it->first < end) {
        const auto [b, e] = *it;
        if (e <= begin) {
            ++it;
            continue;
        }
        it = failedPages_.erase(it);
        if (b < begin) failedPages_[b] = begin;
        if (e > end) {
            failedPages_[end] = e;
            break;
        }
    }
}

int64_t FileStream::preadOnce(void* out, int64_t pos, int64_t count) {
    ssize_t n;
    do n = ::pread(fd_, out, static_cast<size_t>(count), pos);
    while (n < 0 && errno == EINTR);
    return n;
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

FileError WriteFailure(const std::string& path, int error) {
    std::string message = "Cannot write file " + path;
    if (error != 0) message += std::string(": ") + std::strerror(error);
    return FileError(message, error);
}

FileError TargetIsSource(const std::string& path, OpenMode mode) {
    return FileError(
        std::string(mode == OpenMode::Create ? "Cannot create file " : "Cannot open file ") + path +
        ": is the source");
}

}  // namespace velmora
