#include "MapJournal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AtomicFile.h"
#include "FileStream.h"
#include "MapFile.h"
#include "MediumIdentity.h"
#include "Paths.h"

namespace velmora {
namespace {

// Returns the failure to `what` the file at path, with errno as the reason.
RescueError Failure(const std::string& what, const std::string& path, RescueFault::Code code) {
    const int error = errno;
    return RescueError("cannot " + what + " " + path + ": " + std::strerror(error),
                       {.code = code, .path = path, .error = error});
}

// Returns the inode flags of a file or folder (chattr's), or 0 where they cannot be read.
int InodeFlags(const std::string& path, int kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | kind);
    if (fd < 0) return 0;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    ::close(fd);
    return flags;
}

std::string FolderOf(const std::string& path) {
    const std::string folder = FolderPart(path);
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string MapJournal::replaceProblem(const std::string& mapPath, RescueFault* fault) {
    const auto problem = [&](const RescueError& e) {
        if (fault) *fault = e.fault();
        return std::string(e.what());
    };
    // A save makes a new file in the map's folder and renames it over the old map. The system
    // refuses the rename in an append-only folder, over an immutable or append-only map, and in
    // a sticky folder where neither the map nor the folder is ours.
    // A map that is a symbolic link is replaced where it points.
    const std::string file = ReplacedFile(mapPath);
    const std::string folder = FolderOf(file);
    errno = EPERM;
    if ((InodeFlags(folder, O_DIRECTORY) & FS_APPEND_FL) != 0)
        return problem(Failure("replace map", mapPath, RescueFault::MapNotReplaceable));
    std::string temp;
    const int fd = CreateFileBeside(file, temp);
    if (fd < 0) return problem(Failure("write map", mapPath, RescueFault::MapNotWritable));
    ::close(fd);
    ::unlink(temp.c_str());
    struct stat map, dir;
    if (::lstat(file.c_str(), &map) != 0 || ::stat(folder.c_str(), &dir) != 0) return {};
    const uid_t me = ::geteuid();
    errno = EPERM;
    if ((InodeFlags(file, 0) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ||
        ((dir.st_mode & S_ISVTX) != 0 && me != 0 && map.st_uid != me && dir.st_uid != me))
        return problem(Failure("replace map", mapPath, RescueFault::MapNotReplaceable));
    return {};
}

MapJournal::MapJournal(std::string targetPath, std::string mapPath,
                       std::vector<std::string> comments, MapOrigin origin)
    : targetPath_(std::move(targetPath)),
      mapPath_(std::move(mapPath)),
      comments_(std::move(comments)),
      origin_(std::move(origin)) {}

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

void MapJournal::save(std::string blocks, bool wait, std::vector<ByteRange> samples) {
    std::unique_lock lock(mutex_);
    if (failure_) throw *failure_;
    if (!wait) {
        queued_ = std::move(blocks);
        queuedSamples_ = std::move(samples);
        if (!thread_.joinable()) thread_ = std::thread(&MapJournal::work, this);
        changed_.notify_all();
        return;
    }
    // This text is newer than anything queued: the queued one need not be written at all.
    queued_.reset();
    changed_.wait(lock, [this] { return !busy_; });
    if (failure_) throw *failure_;
    lock.unlock();
    if (const std::optional<RescueError> failure = write(blocks, samples)) throw *failure;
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
        const std::string blocks = std::move(*queued_);
        const std::vector<ByteRange> samples = std::move(queuedSamples_);
        queued_.reset();
        queuedSamples_.clear();
        busy_ = true;
        lock.unlock();
        std::optional<RescueError> failure = write(blocks, samples);
        lock.lock();
        busy_ = false;
        if (failure && !failure_) failure_ = std::move(failure);
        changed_.notify_all();
    }
}

std::optional<RescueError> MapJournal::write(const std::string& blocks,
                                             const std::vector<ByteRange>& samples) const {
    // The target's data first: the map may call bytes read only once they are on the disk.
    // fdatasync reaches every dirty page of the file, whichever descriptor wrote them.
    const int target = ::open(targetPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return Failure("open", targetPath_, RescueFault::CannotOpen);
    std::optional<RescueError> syncFailure;
    if (::fdatasync(target) != 0)
        syncFailure = Failure("flush", targetPath_, RescueFault::CannotWrite);
    ::close(target);
    if (syncFailure) return syncFailure;

    // Read back once on the disk: the hashes are of what the target holds, not of what was meant
    // to be written. A piece that cannot be read back is left out.
    MapOrigin origin = origin_;
    for (const ByteRange& piece : samples) {
        MapSample sample{piece, 0};
        if (HashFileBytes(targetPath_, piece.pos, piece.size, sample.hash))
            origin.samples.push_back(sample);
    }
    const std::string text = MapHeadText(comments_, origin) + blocks;

    if (const ReplaceResult result = ReplaceFileWhole(mapPath_, text); result.failed()) {
        errno = result.error;
        const bool renaming = result.step == ReplaceStep::Rename;
        return Failure(renaming ? "replace map" : "write map", mapPath_,
                       renaming ? RescueFault::MapNotReplaceable : RescueFault::MapNotWritable);
    }
    return {};
}

}  // namespace velmora
