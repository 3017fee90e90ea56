#include "MapJournal.h"

#include <cstring>

namespace velmora {
namespace {

// Returns the failure to `what` the file at path, for the system's reason `error`: passed on from
// the system, so its line is the error's own.
RescueError Failure(const std::string& what, const std::string& path, RescueFault::Code code,
                    int error) {
    return RescueError("cannot " + what + " " + path + ": " + std::strerror(error),
                       {.code = code, .path = path, .error = error});
}

// Returns the fault of a replace of the map that ended as `result`; the front ends word it.
RescueFault MapFault(const std::string& mapPath, const ReplaceResult& result) {
    return {.code = result.step == ReplaceStep::Rename ? RescueFault::MapNotReplaceable
                                                       : RescueFault::MapNotWritable,
            .path = mapPath,
            .error = result.error};
}

}  // namespace

std::optional<RescueFault> MapJournal::replaceProblem(FileSystem& files,
                                                      const std::string& mapPath) {
    const ReplaceResult blocked = files.replaceBlocked(mapPath);
    if (!blocked.failed()) return {};
    return MapFault(mapPath, blocked);
}

MapJournal::MapJournal(FileSystem& files, std::string targetPath, std::string mapPath,
                       std::vector<std::string> comments, MapOrigin origin)
    : files_(files),
      targetPath_(std::move(targetPath)),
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
    if (const std::optional<RescueError> failure = write(std::move(blocks), samples))
        throw *failure;
}

void MapJournal::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || queued_.has_value() || writebackAsked_; });
        if (writebackAsked_ && !queued_) {
            writebackAsked_ = false;
            lock.unlock();
            // Only a hint: a failure here is met again, and reported, by the flush before a save.
            files_.startWriteback(targetPath_);
            lock.lock();
            continue;
        }
        if (!queued_) return;
        std::string blocks = std::move(*queued_);
        const std::vector<ByteRange> samples = std::move(queuedSamples_);
        queued_.reset();
        queuedSamples_.clear();
        busy_ = true;
        lock.unlock();
        std::optional<RescueError> failure = write(std::move(blocks), samples);
        lock.lock();
        busy_ = false;
        if (failure && !failure_) failure_ = std::move(failure);
        changed_.notify_all();
    }
}

std::optional<RescueError> MapJournal::write(std::string blocks,
                                             const std::vector<ByteRange>& samples) const {
    // The target's data first: the map may call bytes read only once they are on the disk.
    if (const FileOutcome flushed = files_.flushData(targetPath_); flushed.error != 0)
        return flushed.opened
                   ? Failure("flush", targetPath_, RescueFault::CannotWrite, flushed.error)
                   : Failure("open", targetPath_, RescueFault::CannotOpen, flushed.error);

    // Read back once on the disk: the hashes are of what the target holds, not of what was meant
    // to be written. A piece that cannot be read back is left out.
    MapOrigin origin = origin_;
    for (const ByteRange& piece : samples) {
        MapSample sample{piece, 0};
        if (files_.hashBytes(targetPath_, piece.pos, piece.size, sample.hash))
            origin.samples.push_back(sample);
    }
    // The head goes in front of the blocks in their own string: a map of millions of blocks is
    // tens of MiB, and MapBlocksText leaves room for it.
    blocks.insert(0, MapHeadText(comments_, origin));

    if (const ReplaceResult result = files_.replaceWhole(mapPath_, blocks); result.failed())
        return RescueError(MapFault(mapPath_, result));
    return {};
}

}  // namespace velmora
