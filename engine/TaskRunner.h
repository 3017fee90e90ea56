#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AlignedBytes.h"
#include "Conflicts.h"
#include "CopyRun.h"
#include "EngineInterfaces.h"
#include "RunOptions.h"
#include "Throughput.h"
#include "Tree.h"
#include "TreeWalk.h"

namespace velmora {

// Everything a run reaches outside itself.
struct EngineParts {
    CopyRun& run;
    TaskList& tasks;
    LiveOptions& options;
    ProgressView& view;
    PauseRoutine& pause;
    Host& host;
    FileSystem& files;
    Clock& clock;
    Throughput& throughput;
    DamageObserver* damage = nullptr;  // optional
    TreeObserver* tree = nullptr;      // optional: told of the entries of a folder row
};

// The copy loop: the Start button's work from its press to the end of the run.
struct TreeRow;

// A write to a target that did not take every byte, or whose close or flush failed: it winds the
// run up.
class TargetWriteError : public FileError {
public:
    using FileError::FileError;
};

class TaskRunner {
public:
    explicit TaskRunner(const EngineParts& parts);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs every task row in order and returns when the run ends or is stopped. A failed open of a
    // target or replacement source, or a failed write, winds the run up (files released, timer off,
    // progress hidden, row status set) and is then thrown on as FileError for the error report.
    void run();

    // The pause routine shared by segment, user and bad-area pauses: timing stopped, the operator
    // asked, timing started again.
    PauseAnswer pauseAndAsk(PauseReason reason);

private:
    enum class RowEnd { Next, Stopped };
    enum class LoopEnd { Completed, Skipped, Stopped, SourceChanged };
    enum class Answer { ReadAgain, DealtWith, FileSkipped, RunStopped };

    void findConflicts();
    RowEnd processRow(int row);
    LoopEnd copyBlocks(int row);
    Answer failedRead(int row, int64_t delivered);
    bool stopHeard(int row);
    // True when the source no longer has the size it was opened with; the bytes the last read
    // delivered are then written, as far as the copy has come.
    bool sourceChanged(int64_t delivered);
    bool giveUpBlock(int64_t delivered);  // false: a stop came during the sub-block pass
    void fill(int64_t offset, int64_t length);
    void fillBytes(int64_t offset, int64_t length);
    bool subBlockPass(int64_t kept);  // false: a stop came; nothing of the block counts
    void changeSource(const std::string& path);
    void openTarget(OpenMode mode);
    void writeBlock();
    RowEnd endRow(int row, RowOutcome outcome);  // finishTask, and on to the next row
    void finishTask(int row, RowOutcome outcome);
    void stopRun(int row);
    void windUp(int row, RowOutcome outcome);

    // A row whose source is a folder: the tree below it, file by file.
    RowEnd processTree(int row);
    // Makes and copies the entries of tree_->entries from `from` on; false: the run stopped.
    bool copyEntries(int row, size_t from);
    // Copies one file of the tree; false: the run stopped.
    bool copyTreeFile(int row, const TreeEntry& entry);
    // The failures kept for the end, tried once more; false: the run stopped.
    bool retryFailures(int row);
    void tellItem(TreeItem item);
    // Tells the tree's end (what is known of it) to its observer, the run's pending failures as
    // they stand; puts the tree on its disk.
    void endTree(RowOutcome outcome);

    EngineParts p_;

    // Working values of one run.
    int32_t RetryLimit = 0;
    std::vector<RowConflict> Conflicting;  // per row: its target is a source, on a source's
                                           // disk or an earlier target, or it repeats a row
    std::set<int64_t> RaisedTold;          // sub-block sizes raised to a source's unit, told once

    // Working values of one row.
    AlignedBytes BlockBuffer;
    std::unique_ptr<File> SourceStream;
    std::unique_ptr<File> TargetStream;
    int64_t BlockSize = 0;
    int64_t OpenedSize = 0;  // of the source read now, when it was opened
    int64_t RangeLength = 0;
    int64_t BlockCount = 0;
    int64_t TailSize = 0;
    int64_t BlockNo = 0;
    int32_t AttemptNo = 0;
    int64_t FileBytesDone = 0;
    bool WriteBlock = true;
    uint8_t FillByte = 0;
    int64_t SubBlockSize = 0;
    int64_t SubBlockCount = 0;
    std::vector<std::pair<int64_t, int64_t>> Unfilled;  // [from, to) in the block, this pass

    std::unique_ptr<TreeRow> tree_;  // the tree row under way
};

}  // namespace velmora
