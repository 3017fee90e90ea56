#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MapFile.h"
#include "ReadWatch.h"
#include "RescueError.h"
#include "RowPlan.h"
#include "TaskRunner.h"

// The rows of a rescue, for both front ends: how they are checked before anything is touched, and
// the runner that rescues them one after the other with the one rescue engine, its map beside each
// target as the journal.
namespace velmora {

class FsReaderFactory;

// Why a rescue must not start, in one line: nothing has been touched.
class RescueRefused : public RescueError {
public:
    using RescueError::RescueError;
};

// One row of a rescue as the operator gave it: a folder target ends in "/"; an empty map is
// TARGET.map.
struct RescueTask {
    std::string source, dest, map;
    bool startOver = false;
};

// One row of a rescue: its source and the files it writes. An empty target writes nothing.
struct RescueRow {
    std::string source, target, map;
    bool mapNamed = false;            // the operator named the map; else it is TARGET.map
    bool startOver = false;           // rescued afresh: the target written over, its map ignored
    bool conflicting = false;         // it would write over a file that the run reads or writes
    std::optional<DiskClash> disk{};  // that file is on the disk of a source
    bool tree = false;                // its source is a folder: `target` is its root, no map
    std::optional<TreeClash> treeClash{};  // the tree meets another of the run
};

// Returns the rows of a rescue. A row whose target or map is a source of the run, on a source's
// disk, a file that an earlier row writes, or whose map is its target, is marked conflicting.
// Called before anything is written: files are compared by identity, and making a file changes
// its identity.
std::vector<RescueRow> PlanRescue(const std::vector<RescueTask>& rows, FileSystem& files);

// What the operator must say before a row is rescued.
enum class MapAnswer {
    None,
    // The target holds bytes and has no map: name its map, or start over.
    MapOrStartOver,
    // A block device as target: its map must be named, on another disk.
    DeviceMap,
};
MapAnswer MapAnswerNeeded(const RescueRow& row, FileSystem& files);

// Reads the map at path; throws RescueRefused when it is broken or cannot be read.
MapFile LoadMapFile(const std::string& path, FileSystem& files);

// Throws RescueRefused for a row whose target is a block device that ends before the part of the
// source it is to hold (under `rules`): known before a question about its map is worth asking.
void CheckTargetDevices(const std::vector<RescueRow>& rows, const RowRules& rules,
                        FileSystem& files);

// Checks what every row that is to run allows before anything is touched; throws RescueRefused
// as CheckTargetDevices does, for a row whose MapAnswerNeeded is not None, for a map that is
// broken, belongs to a source of another size, cannot be read or cannot be replaced, or records
// bytes of a target that is gone or shorter than those bytes, or whose samples the target does not
// hold, or, without samples but of the same source, whose read bytes differ from the source's
// (RescueFault::MapOfOtherTarget).
void CheckRescueRows(const std::vector<RescueRow>& rows, const RowRules& rules, FileSystem& files);

// Checks the maps that a plain run with maps and appending carries over before anything is
// touched; throws RescueRefused for a map that is broken or cannot be read.
void CheckCarriedMaps(const std::vector<RescueTask>& rows, FileSystem& files);

// How the rows of a rescue are read.
struct RescueSetup {
    RowRules rules;
    bool sectorAsked = false;              // the operator chose the smallest read: say when raised
    std::vector<std::string> mapComments;  // head every map written
    // The front end has just checked the rows (CheckRescueRows): a check reads a few sectors of a
    // source that may be failing, so it is not made twice.
    bool rowsChecked = false;
    bool reopenOnError = false;  // a source is opened anew after each failing read of it
    // Finds the file systems on each target as it is written, so that their structures and then
    // their files' contents are rescued before the rest; nullptr: each source in order.
    FsReaderFactory* fsReaders = nullptr;
    bool usedOnly = false;
};

// Returns the setup of a rescue under `options`: its block size, range and fill byte, and its own
// sector size and retry passes.
RescueSetup RescueSetupOf(const RunOptions& options, std::vector<std::string> mapComments);

// Rescues the rows of the task list in order, each with its map beside its target. A row whose
// target has a map for a source of the same size goes on from it. A press of Pause, or the end of
// a segment, pauses after the read under way, with the map saved first; the answers end the run,
// skip the row, or go on, from the same source or from a replacement copy (which then fills only
// what the map does not hold as read). The summary is shown at the end. The run is refused before
// anything is touched (RescueRefused). A failed write, a map that cannot be saved or a
// replacement that cannot be used winds the run up (row status set, progress hidden, map kept)
// and is thrown on as FileError.
class RescueRunner {
public:
    RescueRunner(const EngineParts& parts, RescueSetup setup);
    ~RescueRunner();
    RescueRunner(const RescueRunner&) = delete;
    RescueRunner& operator=(const RescueRunner&) = delete;

    void run();

private:
    enum class RowEnd { Next, Stopped };
    RowEnd processRow(int row, const RescueRow& files);
    // A row whose source is a folder: every file with its own map in the maps folder beside the
    // tree; the copy passes of every file before the rest of any.
    RowEnd processTree(int row, const RescueRow& files);
    enum class FileEnd { Finished, Unfinished, Told, Stopped };
    // Rescues one file of the tree, only its copy passes when `copyOnly`.
    FileEnd rescueFile(int row, const TreeEntry& entry, bool copyOnly);
    // Makes, copies and rescues the entries from `from` on; false: the run stopped.
    bool rescueEntries(int row, size_t from);
    bool retryTreeFailures(int row);
    void tellTreeItem(TreeItem item);
    void endTree(RowOutcome outcome);
    void finishRow(int row, RowOutcome outcome);
    PauseAnswer pauseAndAsk(PauseReason reason);
    // The thread that watches the rows' reads, made at the first.
    ReadWatcher& watcher();

    EngineParts p_;
    RescueSetup setup_;
    std::vector<int64_t> raisedTold_;  // smallest reads raised to a source's unit, told once

    // The row being rescued.
    std::unique_ptr<File> source_, target_;
    RowOutcome failure_ = RowOutcome::TargetWriteFailed;  // its status if a FileError ends it
    std::unique_ptr<TreeRow> tree_;                       // the tree row under way
    std::unique_ptr<ReadWatcher> watcher_;
};

// Runs the rows of the task list under `options`: rescued when they say so, else copied. Every map
// a rescue writes is headed by `mapComments`; `rowsChecked`: the front end has just checked the
// rescue's rows (CheckRescueRows); `fsReaders`: as in RescueSetup. Throws as the runner does.
void RunTasks(const EngineParts& parts, const RunOptions& options,
              std::vector<std::string> mapComments, bool rowsChecked = false,
              FsReaderFactory* fsReaders = nullptr);

}  // namespace velmora
