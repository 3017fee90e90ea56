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

// Returns `rel` below `root`.
std::string TreePath(const std::string& root, const std::string& rel);

// Walks the folder `rel` below `root` (the folder itself already in `entries`): every entry is
// appended, a folder before what it holds, names in order within a folder; links are never
// followed. Names in `skip` (of `rel` itself) are left out: they were found before. With
// `offsets`, each file's position on its device is asked for. Failures are appended to
// `failures`, their entries marked `retried` when `retried`. `keepOn` is asked after every
// folder: false ends the walk where it is.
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

}  // namespace velmora
