#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EngineInterfaces.h"
#include "Tree.h"

// How a tree row finds what it copies: the walk of a source folder, kept small enough for a tree
// of a hundred thousand files, and the failures it met, kept for one more try at the row's end.
namespace velmora {

// One entry of a tree as the walk found it.
struct TreeEntry {
    std::string rel;  // below the root, "/"-joined; empty for the root itself
    EntryStatus status;
    int64_t offset = -1;   // a file's first byte on its device, where the file system says
    bool retried = false;  // found, or found readable, only on the try at the end
    bool made = false;     // a folder that the run made: its status is given at the end
};

// An entry the walk could not read, or a file that could not be opened.
struct TreeFailure {
    TreeItemStatus status = TreeItemStatus::FolderUnread;  // FolderUnread, StatusUnread, CannotOpen
    std::string rel;
    int error = 0;
    EntryStatus entry;                // CannotOpen: the file's status as it was read
    std::vector<std::string> listed;  // FolderUnread: the names it gave before it failed
};

// Returns the failure of the entry `rel`.
inline TreeFailure FailureOf(TreeItemStatus status, std::string rel, int error,
                             const EntryStatus& entry = {}) {
    TreeFailure f;
    f.status = status;
    f.rel = std::move(rel);
    f.error = error;
    f.entry = entry;
    return f;
}

// Returns the entry `rel` with its status.
inline TreeEntry EntryOf(std::string rel, const EntryStatus& status = {}) {
    TreeEntry e;
    e.rel = std::move(rel);
    e.status = status;
    return e;
}

// Returns the folder that a tree row copies the folder `source` into, for the row's target as
// given: "T/" names T/NAME, "T" names T itself; empty for an empty target.
std::string TreeRootOf(const std::string& source, const std::string& target);

// Returns the item of an entry that ended with `status`.
inline TreeItem TreeItemOf(std::string source, std::string target, EntryKind kind,
                           TreeItemStatus status, int error = 0, bool retried = false) {
    TreeItem item;
    item.source = std::move(source);
    item.target = std::move(target);
    item.kind = kind;
    item.status = status;
    item.error = error;
    item.retried = retried;
    return item;
}

// Returns `rel` below `root`.
std::string TreePath(const std::string& root, const std::string& rel);

// Walks the folder `rel` below `root` (the folder itself already in `entries`): every entry is
// appended, a folder before what it holds, names in order within a folder; links are never
// followed. Names in `skip` (of `rel` itself) are left out: they were found before. With
// `offsets`, each file's position on its device is kept as the listing gave it. Failures are
// appended to `failures`, their entries marked `retried` when `retried`. `keepOn` is asked after
// every folder: false ends the walk where it is.
void WalkTree(FileSystem& files, const std::string& root, const std::string& rel, bool offsets,
              bool retried, const std::vector<std::string>& skip, std::vector<TreeEntry>& entries,
              std::vector<TreeFailure>& failures, const std::function<bool()>& keepOn);

// Returns the positions in `entries` of its files from `from` on, in the order they are read:
// by their position on the device where it is known, the others after them in walk order.
std::vector<uint32_t> ReadOrder(const std::vector<TreeEntry>& entries, size_t from);

// Returns the positions in `entries` of the folders the run made, deepest first: their status
// is given after everything written into them.
std::vector<uint32_t> FoldersDeepestFirst(const std::vector<TreeEntry>& entries);

// The outcome of a tree row by its tally: Done when every file came whole.
RowOutcome TreeOutcome(const TreeTally& tally);

// Counts `item` in `tally`.
void CountItem(TreeTally& tally, const TreeItem& item);

// Collects the unreadable ranges of the file being copied in place of the damage report, which
// keeps a record per row and would keep one per file of a tree.
class RangeCollector final : public DamageObserver {
public:
    void unreadable(int64_t position, int64_t length, bool filled) override;
    // Returns the ranges collected since the last take, neighbours joined, and forgets them.
    std::vector<ByteRange> take();
    int64_t bytes() const { return bytes_; }

private:
    std::vector<ByteRange> ranges_;
    int64_t bytes_ = 0;
};

// A tree row under way, as the runners keep it.
struct TreeRow {
    int row = 0;
    std::string source, root;  // the row's folder, and the folder it is copied into
    std::vector<TreeEntry> entries;
    std::vector<TreeFailure> failures;  // kept for the try at the row's end
    TreeTally tally;
    RangeCollector ranges;
    DamageObserver* damage = nullptr;  // the run's, set aside while the row runs
    bool owners = false;
    bool retrying = false;  // the try at the end: failures are final
    bool synced = false;
    int64_t blockSize = 0;
    int64_t current = -1;                 // the entry of the file being copied
    std::vector<uint32_t> unfinished;     // a rescue's files with more than their copy passes to go
    size_t unfinishedFrom = 0;            // those before it have had the rest
    std::vector<std::string> mapFolders;  // a rescue's folders of maps made so far
};

// Makes the folders and links of row.entries from `from` on and tells what is not copied (FIFOs,
// sockets, devices) or could not be made; the files are left to the runner.
void MakeTreeEntries(FileSystem& files, TreeRow& row, size_t from,
                     const std::function<void(TreeItem)>& tell);

// Tries once more what row.failures kept, and appends to row.entries what it gives now (the
// files of a folder that lists now, an entry whose status reads, a file to open again). Returns
// the failures met on this try, final, with `second` true for those that failed before too; the
// failures found readable are told (a folder that lists now).
std::vector<TreeFailure> GatherRetries(FileSystem& files, TreeRow& row, std::vector<bool>& second,
                                       const std::function<void(TreeItem)>& tell);

// Returns the kind an item of the failure is told as: a folder not listed, else a file (an entry
// whose status is unknown is most likely one).
inline EntryKind KindOf(const TreeFailure& f) {
    return f.status == TreeItemStatus::FolderUnread ? EntryKind::Folder : EntryKind::File;
}

// Enters the row's own folder (row.source) at the head of row.entries and makes `folders`, the
// copy's root first (a rescue's folder of maps after it). Returns false, with the folder that
// could not be made told as a TargetFailed item, when one of them cannot be made.
bool MakeTreeRoot(FileSystem& files, TreeRow& row, const std::vector<std::string>& folders,
                  const std::function<void(TreeItem)>& tell);

// Tells as final items the failures that the try at the end met (GatherRetries).
void TellFinalFailures(const TreeRow& row, const std::vector<TreeFailure>& found,
                       const std::vector<bool>& second, const std::function<void(TreeItem)>& tell);

// Gives the folders the run made their status, deepest first, once everything is in them.
void SettleTreeFolders(FileSystem& files, const TreeRow& row);

}  // namespace velmora
