#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AtomicFile.h"  // ReplaceResult, FileOutcome
#include "DeviceReach.h"
#include "FileStream.h"  // OpenMode, FileError
#include "Paths.h"       // FileKind
#include "RescueError.h"
#include "RescueStatus.h"
#include "TreeFiles.h"  // EntryStatus, FolderEntry

// The engine meets the outside world only through these interfaces. The Qt windows implement
// them for the operator, the terminal front end for scripts, and the tests with fakes.
namespace velmora {

class BlockMap;
struct ByteRange;

// A source or target file held by the engine for one row.
class File {
public:
    virtual ~File() = default;
    virtual int64_t size() = 0;
    virtual void seek(int64_t pos) = 0;
    // Returns the count delivered (0 at the end), or -1 when nothing could be read.
    virtual int64_t read(void* buffer, int64_t count) = 0;
    // Returns the count written; anything short of count is a failed write.
    virtual int64_t write(const void* buffer, int64_t count) = 0;
    // Returns the unit in which a source is read once a read of it has failed (directly, past the
    // page cache): a read of a smaller piece costs a read of a whole unit. 1 where any piece is
    // read as it is.
    virtual int64_t alignment() { return 1; }
    // Returns the bytes a target holds at most when it cannot grow (a block device), else -1.
    virtual int64_t fixedSize() { return -1; }
    // Makes a target file at least size bytes long without writing the bytes added (they read
    // as zeros and take no room); a device is left as it is. Returns false when it fails.
    virtual bool extendTo(int64_t /*size*/) { return true; }
    // Puts what was written on the disk and closes; throws FileError ("Cannot write file …"
    // with the system's reason) when either fails.
    virtual void close() = 0;
    // Closes without waiting for the disk: for the files of a tree, which is put on its disk once
    // at its end. Throws FileError when the close fails.
    virtual void closeUnflushed() { close(); }
    // Gives a written file the owner (when `owner`), mode and times of status through the open
    // file, once its last byte is written: a tree's file spares the three walks of its path.
    // False when this file cannot, and the path is to be used instead.
    virtual bool applyStatus(const EntryStatus& /*status*/, bool /*owner*/) { return false; }
    // The size of a source as its open found it; a file that knows it spares asking again.
    virtual int64_t sizeAtOpen() { return size(); }
};

// Returns the size of file now, or -1 when it cannot be taken (a device that has gone away).
inline int64_t SizeNow(File& file) {
    try {
        return file.size();
    } catch (const FileError&) {
        return -1;
    }
}

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // True when something exists at path and it is not a folder.
    virtual bool fileExists(const std::string& path) = 0;
    virtual bool folderExists(const std::string& path) = 0;
    // True when path names something a copy can read: a regular file or a block device.
    virtual bool sourceExists(const std::string& path) = 0;
    // A key equal for two paths exactly when they name the same file, existing or not.
    virtual std::string identity(const std::string& path) = 0;
    // Opens without sharing and without waiting (but for a block device that another program
    // holds for a moment); throws FileError ("Cannot open file …" /
    // "Cannot create file …", with the system's reason).
    virtual std::unique_ptr<File> open(const std::string& path, OpenMode mode) = 0;
    // The same for a file of a folder tree, listed as a regular file: its open may spare the
    // calls only other files need (FileStream's treeFile).
    virtual std::unique_ptr<File> openTreeFile(const std::string& path, OpenMode mode) {
        return open(path, mode);
    }
    // The block devices that writing path changes (a file about to be made: where its folder
    // is), and those that reading it is about (a block device: itself, its partitions and what
    // is built on it; a file: none, its identity covers it). A target conflicts with a source
    // when the two meet. None by default: files that are no devices.
    virtual DeviceReach devicesWritten(const std::string& /*path*/) { return {}; }
    virtual DeviceReach devicesRead(const std::string& /*path*/) { return {}; }
    // The file systems mounted from, and swap areas on, the block device at path, its partitions
    // and what is built on it.
    virtual std::vector<DeviceUse> devicesInUse(const std::string& /*path*/) { return {}; }

    // The files a run keeps beside its targets (maps, the settings and progress files), and what
    // it asks of the files it holds, by path. By default the real files (platform/): a test's
    // file system overrides what it fakes.

    // What path names, links followed.
    virtual FileKind kind(const std::string& path);
    // True when anything stands at path, a symbolic link that leads nowhere included.
    virtual bool exists(const std::string& path);
    // The bytes of a regular file or block device, or -1.
    virtual int64_t byteSize(const std::string& path);
    // Reads the file from its start, chunk by chunk, until `take` returns false or it ends.
    virtual FileOutcome readChunks(const std::string& path,
                                   const std::function<bool(const char*, size_t)>& take);
    // Reads the whole file into text; returns 0 or the errno of the failure.
    int readWhole(const std::string& path, std::string& text);
    // Replaces the file whole, atomically (ReplaceFileWhole's rules).
    virtual ReplaceResult replaceWhole(const std::string& path, std::string_view text);
    // Why replaceWhole would fail at path, found without changing it.
    virtual ReplaceResult replaceBlocked(const std::string& path);
    // Writes over the file in place, as a device or a pipe is written.
    virtual ReplaceResult writeInPlace(const std::string& path, std::string_view text);
    // Puts what was written to the file on its disk.
    virtual FileOutcome flushData(const std::string& path);
    // Starts writing the file's dirty data to its disk, without waiting.
    virtual void startWriteback(const std::string& path);
    // The hash (HashBytes) of `length` bytes of the file at `pos`; false when they cannot all be
    // read. With `direct`, read past the page cache where the file allows it.
    virtual bool hashBytes(const std::string& path, int64_t pos, int64_t length, uint64_t& hash,
                           bool direct = false);
    // What the system says the source at path is, the same whatever path names it
    // (MediumIdentity).
    virtual std::string mediumIdentity(const std::string& path);

    // A folder tree, as TreeFiles.h has each call: its entries as they are, links not followed,
    // and the tree made again. listFolder gives each regular file's offset too.
    virtual int listFolder(const std::string& path, std::vector<FolderEntry>& entries);
    virtual int entryStatus(const std::string& path, EntryStatus& status);
    virtual int64_t physicalOffset(const std::string& path);
    virtual int readLink(const std::string& path, std::string& text);
    virtual int makeFolder(const std::string& path);
    virtual int makeLink(const std::string& text, const std::string& path);
    virtual int renameEntry(const std::string& from, const std::string& to);
    virtual int applyStatus(const std::string& path, const EntryStatus& status, bool owner);
    virtual int syncFileSystem(const std::string& path);
    // True when the run may give what it makes the owner of what it copies (it runs as root).
    virtual bool keepsOwners();
};

// The real files, for the callers that have no file system of their own to hand.
FileSystem& DiskFiles();

// Milliseconds from a counter that only moves forward.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
};

// How the copy of a row ended. StatusText (StatusTexts.h) gives the text its status cell shows.
enum class RowOutcome {
    Done,
    Skipped,
    Stopped,
    NoSource,
    CannotOpen,
    TargetFileMissing,
    TargetFolderMissing,
    TargetWriteFailed,
    TargetConflict,
    TargetTooSmall,  // a block device that cannot hold what the row writes; nothing was read
    SourceChanged,   // the source's size changed while it was copied: the copy is incomplete
    // A folder tree's row (TreeObserver tells its entries): Done when every file came whole.
    TreeDamaged,  // every file is in the target, some with unreadable bytes
    TreeMissing,  // some files or folders are not in the target (not read, skipped, not made)
};

// How the device that a row would write stands to a source of the run.
enum class DiskRelation {
    SameDevice,       // it is the source device
    PartitionOf,      // it is a partition of the source
    BuiltOn,          // it is built on the source or on one of its partitions (device mapper, md)
    Holds,            // the source is one of its partitions, or built on it
    Shares,           // both are part of a third device (as two members of one md array)
    HoldsSourceFile,  // the source is a file on a file system of it (`sourceDevice`)
};

// Why a row's target would destroy a source of the run: it is on the source's disk. The row ends
// TargetConflict; the front ends say this in their own words.
struct DiskClash {
    std::string target;       // the file the row would write, as the row names it (or its map)
    std::string device;       // the device written: the target itself, or the one that holds
                              // the target's file system ("/dev/sda1")
    bool fileSystem = false;  // the target is a file on a file system mounted from `device`
    std::string source;       // the source it would change, as its row names it
    DiskRelation relation = DiskRelation::SameDevice;  // how `device` stands to the source
    std::string shared;                                // Shares: the device both are part of
    std::string sourceDevice{};  // HoldsSourceFile: the device the source's file system is on
};

// Why a row's tree meets another tree or source of the run. The row ends TargetConflict; the front
// ends say this in their own words.
struct TreeClash {
    enum class Kind {
        TargetInsideSource,  // the tree would be copied into itself; `other`: its source
        SourceInsideTarget,  // its source is inside an earlier row's target tree; `other`: that
                             // target
        TargetHoldsSource,   // its target tree holds another row's source; `other`: that source
    };
    Kind kind = Kind::TargetInsideSource;
    std::string other;

    bool operator==(const TreeClash&) const = default;
};

// The task list: one row per source, with a status cell and a target cell.
class TaskList {
public:
    virtual ~TaskList() = default;
    virtual int rowCount() = 0;
    virtual std::string caption(int row) = 0;  // the source path
    virtual std::string target(int row) = 0;   // empty, a folder ending in "/", or a file
    // The map the operator named for the row's rescue; empty: TARGET.map beside the target.
    virtual std::string mapPath(int /*row*/) { return {}; }
    // The operator said to rescue into the row's existing target afresh, whatever it holds and
    // whatever map it has.
    virtual bool startOver(int /*row*/) { return false; }
    // The row is taken up: whatever the list showed of its last copy is no longer true.
    virtual void rowBegins(int row) = 0;
    // The row is over. A DamageObserver of the run has been told its rowEnds first, so the row's
    // record is complete when the list looks at it.
    virtual void rowEnds(int row, RowOutcome outcome) = 0;
    // The row's target is on the disk of a source: told just before its rowEnds(TargetConflict).
    virtual void diskClash(int /*row*/, const DiskClash& /*clash*/) {}
    // The row's tree meets another tree or source of the run: told just before its
    // rowEnds(TargetConflict).
    virtual void treeClash(int /*row*/, const TreeClash& /*clash*/) {}
    virtual void clearSelection(int row) = 0;
    virtual void scrollBy(int pixels) = 0;
};

// Why a row ended short of a copy of its range.
struct RowCut {
    enum class Kind {
        TargetTooSmall,  // path: the target device; bytes: what it holds, other: what the row
                         // writes up to; nothing was read
        SourceChanged,   // path: the source; bytes: its size when the row began, other: its size
                         // now (-1: it can no longer be taken); the copy is incomplete
    };
    Kind kind = Kind::SourceChanged;
    std::string path;
    int64_t bytes = 0, other = 0;

    bool operator==(const RowCut&) const = default;
};

// The progress window as the engine drives it.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void showProgress() = 0;  // shown and painted at once; the main window is then disabled
    virtual void hideProgress() = 0;  // hidden; the main window works again
    virtual void setFileName(const std::string& path) = 0;            // lbFileName
    virtual void setPosition(int64_t oneBased, bool repaintNow) = 0;  // lbPos, in decimal
    virtual void showRetry(
        int attempt) = 0;  // pnRetry shown, lbTryTimes = attempt, painted at once
    virtual void hideRetry() = 0;
    virtual void setCurrentFileRange(int64_t maximum) = 0;  // pbCurrentFile: position 0, maximum
    virtual void setCurrentFilePosition(int64_t position) = 0;
    virtual void setAllFilesRange(int maximum) = 0;  // pbAllFiles: position 0, maximum
    virtual void setAllFilesPosition(int position) = 0;
    virtual void setTimerEnabled(
        bool on) = 0;  // the 500 ms speed timer; on starts a fresh interval
    // lbSpeed: the current speed, in KiB/s; each front end words it (SpeedText).
    virtual void setSpeed(long double kibPerSecond) = 0;
    // The row's source could not be opened; `reason` is the error with the system's reason.
    virtual void sourceNotOpened(const std::string& /*reason*/) {}
    // A rescue's row could not be opened, or its map cannot be used; `fault` is the reason as
    // values, for a view that words it itself.
    virtual void rowNotOpened(const std::string& reason, const RescueFault& /*fault*/) {
        sourceNotOpened(reason);
    }
    // The row ends short of a copy of its range, beside the status the row's cell shows.
    virtual void rowCutShort(const RowCut& /*cut*/) {}
    // Sub-blocks of `asked` bytes are read as `used` bytes, the unit in which the source is read
    // directly. Told once in a run for each unit.
    virtual void subBlockRaised(int64_t /*asked*/, int64_t /*used*/) {}
    // A rescue's figures, told after every read of it and at each change of its pass; a rescue
    // tells none of the plain copy's positions.
    virtual void rescueProgress(const RescueStatus& /*status*/) {}
    // A rescue's read at `pos` has not returned for `ms` (at least the hang notice's time). Told
    // about every second while it hangs, on a thread of its own, while the engine's thread waits
    // in the read; the next rescueProgress says it returned.
    virtual void readHanging(int64_t /*ms*/, int64_t /*pos*/) {}
    // A rescue is about to scrape, or to leave the scrape for a later run.
    virtual void scrapeAhead(const ScrapeOutlook& /*outlook*/) {}
    // A rescue that found file systems on its target has rescued every area of tier: `bytes` in
    // all, `unreadable` of them not read.
    virtual void rescueTierDone(PlanTier /*tier*/, int64_t /*bytes*/, int64_t /*unreadable*/) {}
    // A rescue of the used areas only has left `bytes` of free space untried.
    virtual void rescueLeftUntried(int64_t /*bytes*/) {}
    // A rescue that looked for file systems found none once the start was read: it goes on in
    // order.
    virtual void rescueUnplanned() {}
};

// Why a run pauses.
enum class PauseReason {
    User,     // Pause was pressed
    Segment,  // the end of a segment of blocks
    BadArea,  // a read failed
};

// How the operator answered a pause.
struct PauseAnswer {
    enum class Choice { Continue, StopAll, SkipFile, ChangePath };
    Choice choice = Choice::Continue;
    // Automatic pauses of the kind that paused go on (a press of Pause is no automatic pause).
    bool keepPausing = false;
    std::string path{};  // ChangePath: the replacement source, of the source's size
};

// The operator's side of a pause: asks, and returns once the answer is given.
class PauseRoutine {
public:
    virtual ~PauseRoutine() = default;
    virtual PauseAnswer ask(PauseReason reason) = 0;
};

// What a run that ended did.
struct RunSummary {
    double bytes = 0;       // the ranges of the rows that reached their end step
    int64_t elapsedMs = 0;  // copying time, pauses left out
};

// The rest of the host program.
class Host {
public:
    virtual ~Host() = default;
    // Handles pending window messages once; called after every block.
    virtual void processMessages() = 0;
    // The run has ended; the front end shows its summary.
    virtual void runEnded(const RunSummary& summary) = 0;
    // A front end without pauses asks here, after every block, to stop the run as a stop decision
    // does. The windows do so only when the program is made to quit (a logout, a kill).
    virtual bool stopRequested() { return false; }
    // Asked about every second, on a thread of its own, while a rescue's read hangs: whether a
    // stop has been asked for (as stopRequested would say after the read). Must be safe there.
    virtual bool stopPending() { return false; }
    // Told on that thread once a stop asked for during a hang has saved the map and the row has
    // ended stopped: the run is over for the operator, though the read may never return. Nothing
    // of the run is written after this.
    virtual void runAbandoned() {}
};

// The range a row copies, told once it is settled.
struct RowRange {
    std::string source, target;  // the paths copied, a folder target completed with the name
    int64_t sourceSize = 0;
    int64_t start = 0;    // 0-based first byte of the range
    int64_t length = 0;   // bytes in the range
    bool append = false;  // the target is appended to
};

// Told of every byte range of a source that did not reach the target as read: filled with the
// fill byte, or dropped from the target. Positions are 0-based source offsets. The other calls
// say which row those ranges belong to and how far its copy has come; a row that ends before its
// range is settled (no source, a target that cannot be opened) gets only rowEnds.
class DamageObserver {
public:
    virtual ~DamageObserver() = default;
    virtual void unreadable(int64_t position, int64_t length, bool filled) = 0;
    virtual void runBegins() {}
    virtual void rowBegins(int /*row*/, const RowRange& /*range*/) {}
    // Every byte of the row's range below `position` has been read, filled or dropped.
    virtual void handledTo(int64_t /*position*/) {}
    // Told before every read of the row's source: the block being worked on, where the read
    // begins, and whether it is a read of the block's sub-block pass, whose reads move through it.
    virtual void reading(int64_t /*blockStart*/, int64_t /*blockLength*/, int64_t /*position*/,
                         bool /*subBlock*/) {}
    // A rescue of the row: its map as of now, and the read just made; told a few times a second,
    // not at every read, since the map is copied whole.
    virtual void rescuing(const BlockMap& /*map*/, const ByteRange& /*read*/) {}
    // The rescue of the row finished with this map: its range is handled.
    virtual void rescued(const BlockMap& /*map*/) {}
    // Told just before TaskList::rowEnds of the same row, so that whoever shows the outcome finds
    // the row's record complete.
    virtual void rowEnds(int /*row*/) {}
};

}  // namespace velmora
