#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ByteRange.h"
#include "EngineInterfaces.h"
#include "MapFile.h"
#include "RescueError.h"

namespace velmora {

// Saves a rescue's map so that a kill or a power cut at any moment leaves the old map or the new
// one whole, and never a map that calls bytes read before they are on the target's disk. Saves
// made during the run are done on a thread of their own, so that waiting for the disk never
// holds up reading from a medium that may not last.
class MapJournal {
public:
    // Every map saved is headed by `comments` and `origin`, with the samples of the save.
    // The target and the map are reached through `files`, which must outlive the journal.
    MapJournal(FileSystem& files, std::string targetPath, std::string mapPath,
               std::vector<std::string> comments, MapOrigin origin);
    ~MapJournal();
    MapJournal(const MapJournal&) = delete;
    MapJournal& operator=(const MapJournal&) = delete;

    // Flushes the target's data, then replaces the map with one of these blocks (MapBlocksText).
    // With `wait` the save is done before returning; else it is queued, and newer blocks replace
    // those still queued. Throws FileError when this save, or an earlier queued one, failed. The
    // target's bytes at `samples` (read bytes, as of the blocks) are read back after the flush and
    // their hashes recorded in the map's origin, so that a later run can tell whether the map
    // belongs to the target it finds.
    void save(std::string blocks, bool wait, std::vector<ByteRange> samples = {});

    // Returns why a save could not replace the map at mapPath (MapNotWritable, MapNotReplaceable),
    // or nothing. Changes nothing (FileSystem::replaceBlocked).
    static std::optional<RescueFault> replaceProblem(FileSystem& files, const std::string& mapPath);

    // Starts writing the target's dirty data to the disk without waiting for it, so that the
    // flush before the next save finds little left to do.
    void startWriteback();

private:
    // Returns nothing on success, else why it failed.
    std::optional<RescueError> write(std::string blocks,
                                     const std::vector<ByteRange>& samples) const;
    void work();

    FileSystem& files_;
    const std::string targetPath_, mapPath_;
    const std::vector<std::string> comments_;
    const MapOrigin origin_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> queued_;
    std::vector<ByteRange> queuedSamples_;
    bool busy_ = false, quit_ = false;
    std::optional<RescueError> failure_;
    std::thread thread_;
    bool writebackAsked_ = false;
};

}  // namespace velmora
