#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteRange.h"
#include "RescueError.h"  // RescueFault
#include "TreeFiles.h"    // EntryKind

// A task row whose source is a folder copies the whole tree below it into its target folder: one
// row, however many files. These are what the front ends are told of such a row.
namespace velmora {

// What became of one entry of a tree.
enum class TreeItemStatus {
    Whole,          // a file: every byte read
    Damaged,        // a file: copied, with unreadable bytes filled or dropped (`unreadable`)
    FolderUnread,   // a folder that could not be listed (`error`): what it holds is unknown
    StatusUnread,   // an entry whose status could not be read (`error`)
    CannotOpen,     // a file that could not be opened (`error`)
    NotCopied,      // a FIFO, socket or device node: never opened
    Skipped,        // the operator skipped it in a pause
    Stopped,        // the run stopped while it was being copied (a rescue keeps its map)
    SourceChanged,  // its size changed while it was copied: the copy is incomplete
    TargetFailed,   // its target, or the folder for it, could not be made (`error`)
};

// True for a status that leaves an entry's bytes, or a folder's entries, out of the target tree.
constexpr bool Missing(TreeItemStatus s) {
    return s != TreeItemStatus::Whole && s != TreeItemStatus::Damaged &&
           s != TreeItemStatus::NotCopied;
}

// One entry of a tree, as it ended.
struct TreeItem {
    std::string source, target;  // full paths: the entry, and what the run made of it
    EntryKind kind = EntryKind::File;
    TreeItemStatus status = TreeItemStatus::Whole;
    int error = 0;                       // the system's errno for the failures that have one
    int64_t size = 0;                    // a file's bytes, as it was found
    int64_t unreadableBytes = 0;         // Damaged: the bytes not read
    std::vector<ByteRange> unreadable;   // Damaged: where, 0-based positions in the file, in order
    bool retried = false;                // it failed once, and this is how the try at the end went
    std::optional<RescueFault> fault{};  // a rescue's file whose map cannot be used: why
};

// What a tree row did, as its outcome and summary count it.
struct TreeTally {
    int64_t files = 0;      // files found (whole, damaged, not read, skipped...)
    int64_t whole = 0;      // files with every byte
    int64_t damaged = 0;    // files copied with unreadable bytes
    int64_t missing = 0;    // entries whose bytes or content are not in the target (Missing)
    int64_t notCopied = 0;  // FIFOs, sockets, device nodes
    int64_t folders = 0;    // folders made
    int64_t links = 0;      // links made
    int64_t bytes = 0;      // bytes of the files copied, unreadable ones included
    int64_t unreadableBytes = 0;
};

// Told of a tree row as it goes. Calls come from the engine's thread: a front end that shows them
// elsewhere takes its own lock.
class TreeObserver {
public:
    virtual ~TreeObserver() = default;
    // `source` is the row's folder, `target` the folder it is copied into (the row's target
    // completed); `report` is the plain-text list of the hurt files the run writes beside it, and
    // `maps` a rescue's folder of maps (empty in a plain copy).
    virtual void treeBegins(int /*row*/, const std::string& /*source*/,
                            const std::string& /*target*/, const std::string& /*report*/,
                            const std::string& /*maps*/) {}
    // Every file once it ended (whole ones included), every folder or entry that could not be
    // read, every entry not copied; a failure retried at the end of the run is told once, after
    // that try.
    virtual void treeItem(int row, const TreeItem& item) = 0;
    // The row is over; its TaskList::rowEnds follows.
    virtual void treeEnds(int /*row*/, const TreeTally& /*tally*/) {}
};

// Returns the report that a tree copied into `target` is listed in: "T.report.txt" beside T.
std::string TreeReportPath(const std::string& target);
// Returns the folder that holds a tree rescue's maps: "T.maps/" beside T.
std::string TreeMapsPath(const std::string& target);

}  // namespace velmora
