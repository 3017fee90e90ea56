#include "MapJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileStream.h"
#include "Paths.h"

namespace velmora::cli {
namespace {

std::string Reason(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

MapJournal::MapJournal(std::string targetPath, std::string mapPath)
    : targetPath_(std::move(targetPath)), mapPath_(std::move(mapPath)) {}

MapJournal::~MapJournal() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (writebackFd_ >= 0) ::close(writebackFd_);
}

void MapJournal::startWriteback() {
    // Done by the journal's thread: even starting writeback can wait for a busy disk.
    std::lock_guard lock(mutex_);
    writebackAsked_ = true;
    if (!thread_.joinable()) thread_ = std::thread(&MapJournal::work, this);
    changed_.notify_all();
}

void MapJournal::save(std::string text, bool wait) {
    std::unique_lock lock(mutex_);
    if (!failure_.empty()) throw FileError(failure_);
    if (!wait) {
        queued_ = std::move(text);
        if (!thread_.joinable()) thread_ = std::thread(&MapJournal::work, this);
        changed_.notify_all();
        return;
    }
    // This text is newer than anything queued: the queued one need not be written at all.
    queued_.reset();
    changed_.wait(lock, [this] { return !busy_; });
    if (!failure_.empty()) throw FileError(failure_);
    lock.unlock();
    const std::string failure = write(text);
    if (!failure.empty()) throw FileError(failure);
}

void MapJournal::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || queued_.has_value() || writebackAsked_; });
        if (writebackAsked_ && !queued_) {
            writebackAsked_ = false;
            lock.unlock();
            if (writebackFd_ < 0) writebackFd_ = ::open(targetPath_.c_str(), O_RDONLY | O_CLOEXEC);
            // Only a hint: a failure here is met again, and reported, by the flush before a save.
            if (writebackFd_ >= 0) ::sync_file_range(writebackFd_, 0, 0, SYNC_FILE_RANGE_WRITE);
            lock.lock();
            continue;
        }
        if (!queued_) return;
        const std::string text = std::move(*queued_);
        queued_.reset();
        busy_ = true;
        lock.unlock();
        const std::string failure = write(text);
        lock.lock();
        busy_ = false;
        if (!failure.empty() && failure_.empty()) failure_ = failure;
        changed_.notify_all();
    }
}

std::string MapJournal::write(const std::string& text) const {
    // The target's data first: the map may call bytes read only once they are on the disk.
    // fdatasync reaches every dirty page of the file, whichever descriptor wrote them.
    const int target = ::open(targetPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return Reason("open", targetPath_);
    const bool synced = ::fdatasync(target) == 0;
    const std::string syncFailure = synced ? "" : Reason("flush", targetPath_);
    ::close(target);
    if (!synced) return syncFailure;

    const std::string temp = mapPath_ + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Reason("write map", temp);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string failure = Reason("write map", temp);
            ::close(fd);
            ::unlink(temp.c_str());
            return failure;
        }
        done += static_cast<size_t>(n);
    }
    bool flushed = ::fdatasync(fd) == 0;
    const std::string flushFailure = flushed ? "" : Reason("write map", temp);
    flushed = ::close(fd) == 0 && flushed;
    if (!flushed) {
        const std::string failure = flushFailure.empty() ? Reason("write map", temp) : flushFailure;
        ::unlink(temp.c_str());
        return failure;
    }
    if (::rename(temp.c_str(), mapPath_.c_str()) != 0) {
        const std::string failure = Reason("replace map", mapPath_);
        ::unlink(temp.c_str());
        return failure;
    }
    // The rename itself reaches the disk with its folder.
    const std::string folder = FolderPart(mapPath_);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace velmora::cli
