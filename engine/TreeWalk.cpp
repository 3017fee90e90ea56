/*
 * Does the parts of a tree copy that move no file data: listing the source, making folders and
 * links, ordering the files, preparing the second try and counting results. The steps share the
 * row's entry list, which grows only at its end, so a position taken from it stays good. The root
 * is made first, then the walk fills the list, folders and links are made, and the files are
 * copied. Failures wait for one more round of the same steps, and folder statuses come last.
 */
#include "TreeWalk.h"

#include <algorithm>

#include "Paths.h"
#include "RowPlan.h"

namespace velmora {

std::string TreeRootOf(const std::string& source, const std::string& target) {
    if (target.empty()) return {};
    return WithoutTrailingSlash(TargetFile(WithoutTrailingSlash(source), target));
}

// An empty rel means the root itself. A root of "/" gets no second slash: "/" and "a" give "/a".
std::string TreePath(const std::string& root, const std::string& rel) {
    if (rel.empty()) return root;
    if (!root.empty() && root.back() == '/') return root + rel;
    return root + "/" + rel;
}

// Appends what lies below rel, each folder ahead of its contents, which MakeTreeEntries relies on.
// The folder rel itself gets no entry, so a caller that needs one adds it first. A false from
// keepOn ends the walk early with the lists partly filled; the caller has to find that out for
// itself.
void WalkTree(FileSystem& files, const std::string& root, const std::string& rel, bool offsets,
              bool retried, const std::vector<std::string>& skip, std::vector<TreeEntry>& entries,
              std::vector<TreeFailure>& failures, const std::function<bool()>& keepOn) {
    // Depth first with a stack of the folders still to list, so that a folder's entries follow
    // it and the listing of one folder is all that is held at a time.
    std::vector<std::string> pending{rel};
    std::vector<FolderEntry> listed;
    bool first = true;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        listed.clear();
        const int error = files.listFolder(TreePath(root, folder), listed);
        std::sort(listed.begin(), listed.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        if (error != 0) {
            // What it gave before it failed is copied; the rest is looked for at the end.
            TreeFailure failure = FailureOf(TreeItemStatus::FolderUnread, folder, error);
            // These names become the skip list of the second try, so that entries already taken
            // are not added twice.
            for (const FolderEntry& e : listed) failure.listed.push_back(e.name);
            failures.push_back(std::move(failure));
        }
        // The subfolders go on the stack backwards, so that they are listed in name order.
        const size_t stackFrom = pending.size();
        for (const FolderEntry& e : listed) {
            // Only the folder the walk starts at is matched against skip. The names come from a
            // listing of that one folder, and a deeper folder may hold an entry of the same name.
            if (first && std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
            std::string path = folder.empty() ? e.name : folder + "/" + e.name;
            if (e.statusError != 0) {
                failures.push_back(
                    FailureOf(TreeItemStatus::StatusUnread, std::move(path), e.statusError));
                continue;
            }
            TreeEntry entry = EntryOf(std::move(path), e.status);
            entry.retried = retried;
            if (offsets && entry.status.kind == EntryKind::File) entry.offset = e.offset;
            // The path is copied here because the entry is moved from on the next line.
            if (entry.status.kind == EntryKind::Folder) pending.push_back(entry.rel);
            entries.push_back(std::move(entry));
        }
        // Only this folder's part of the stack is turned: a, b, c become c, b, a, and pop_back
        // then takes a.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(stackFrom), pending.end());
        first = false;
        if (!keepOn()) return;
    }
}

std::vector<uint32_t> ReadOrder(const std::vector<TreeEntry>& entries, size_t from) {
    std::vector<uint32_t> order;
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].status.kind == EntryKind::File) order.push_back(static_cast<uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int64_t x = entries[a].offset, y = entries[b].offset;
        // A negative offset means no known place and sorts last; the stable sort keeps such files
        // in walk order. Offsets 40, -1, 10, -1 at positions 0 to 3 give the order 2, 0, 1, 3.
        if ((x < 0) != (y < 0)) return y < 0;
        return x >= 0 && x < y;
    });
    return order;
}

// Depth is 0 for the root, 1 for "a" and 2 for "a/b", so these come out as "a/b", "a", root.
// Children come first because a status that bars entry to a parent would put them out of reach.
// Folders that could not be made are left out.
std::vector<uint32_t> FoldersDeepestFirst(const std::vector<TreeEntry>& entries) {
    std::vector<std::pair<size_t, uint32_t>> folders;  // (depth, position)
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].made && entries[i].status.kind == EntryKind::Folder)
            folders.emplace_back(entries[i].rel.empty()
                                     ? 0
                                     : 1 + static_cast<size_t>(std::count(
                                               entries[i].rel.begin(), entries[i].rel.end(), '/')),
                                 static_cast<uint32_t>(i));
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<uint32_t> order;
    order.reserve(folders.size());
    for (const auto& f : folders) order.push_back(f.second);
    return order;
}

RowOutcome TreeOutcome(const TreeTally& tally) {
    // Missing entries outrank damaged files: 1 missing and 5 damaged give TreeMissing. Entries not
    // copied by nature, such as sockets, do not change the outcome.
    if (tally.missing > 0) return RowOutcome::TreeMissing;
    if (tally.damaged > 0) return RowOutcome::TreeDamaged;
    return RowOutcome::Done;
}

// Folders made, links made and bytes are not counted here but where they are made or copied.
void CountItem(TreeTally& tally, const TreeItem& item) {
    if (item.kind == EntryKind::File) ++tally.files;
    switch (item.status) {
        case TreeItemStatus::Whole:
            // A folder can be told as Whole too, when its second listing succeeds, and must not
            // count as a file.
            if (item.kind == EntryKind::File) ++tally.whole;
            break;
        case TreeItemStatus::Damaged:
            ++tally.damaged;
            tally.unreadableBytes += item.unreadableBytes;
            break;
        case TreeItemStatus::NotCopied:
            ++tally.notCopied;
            break;
        default:
            break;
    }
    if (Missing(item.status)) ++tally.missing;
}

void RangeCollector::unreadable(int64_t position, int64_t length, bool) {
    if (length <= 0) return;
    bytes_ += length;
    // Joins a range that starts where the last one ends: 0+512 and 512+512 become 0+1024, while
    // 2048+512 starts a new one.
    if (!ranges_.empty() && ranges_.back().end() == position) {
        ranges_.back().size += length;
        return;
    }
    ranges_.push_back({position, length});
}

// Leaves the collector empty, so one file's ranges do not run into the next file's.
std::vector<ByteRange> RangeCollector::take() {
    bytes_ = 0;
    return std::exchange(ranges_, {});
}

void MakeTreeEntries(FileSystem& files, TreeRow& t, size_t from,
                     const std::function<void(TreeItem)>& tell) {
    for (size_t i = from; i < t.entries.size(); ++i) {
        TreeEntry& e = t.entries[i];
        // The root's entry has an empty rel, and MakeTreeRoot has already made its folder.
        if (e.rel.empty()) continue;
        const std::string source = TreePath(t.source, e.rel), target = TreePath(t.root, e.rel);
        switch (e.status.kind) {
            case EntryKind::Folder:
                if (const int error = files.makeFolder(target); error != 0) {
                    tell(TreeItemOf(source, target, EntryKind::Folder, TreeItemStatus::TargetFailed,
                                    error));
                } else {
                    // Marks the folder for FoldersDeepestFirst. Its status waits until its
                    // contents are in place.
                    e.made = true;
                    ++t.tally.folders;
                }
                break;
            case EntryKind::Link: {
                // Made again as it is: the text is never followed, whether it leads anywhere.
                std::string text;
                if (const int error = files.readLink(source, text); error != 0) {
                    tell(TreeItemOf(source, target, EntryKind::Link, TreeItemStatus::StatusUnread,
                                    error));
                } else if (const int made = files.makeLink(text, target); made != 0) {
                    tell(TreeItemOf(source, target, EntryKind::Link, TreeItemStatus::TargetFailed,
                                    made));
                } else {
                    // A link can take its status at once, as nothing is made below it.
                    files.applyStatus(target, e.status, t.owners);
                    ++t.tally.links;
                }
                break;
            }
            case EntryKind::Other:
                tell(TreeItemOf(source, target, EntryKind::Other, TreeItemStatus::NotCopied));
                break;
            case EntryKind::File:
                break;
        }
    }
}

// Appends to the entries whatever deserves a second try and returns what failed while gathering
// it. second runs parallel to that list: true where the same thing failed before, false where the
// failure is new. The caller copies the appended entries before it tells these failures.
std::vector<TreeFailure> GatherRetries(FileSystem& files, TreeRow& t, std::vector<bool>& second,
                                       const std::function<void(TreeItem)>& tell) {
    // From here on copyTreeFile tells a failed open at once instead of keeping it for later.
    t.retrying = true;
    const std::vector<TreeFailure> kept = std::exchange(t.failures, {});
    std::vector<TreeFailure> found;
    second.clear();
    const auto keepOn = [] { return true; };
    for (const TreeFailure& f : kept) {
        switch (f.status) {
            case TreeItemStatus::FolderUnread: {
                const size_t before = found.size();
                // Entries found now are not marked retried, since this is their first try.
                WalkTree(files, t.source, f.rel, true, false, f.listed, t.entries, found, keepOn);
                second.resize(found.size(), false);
                bool again = false;
                // If "a" fails again and "a/b" fails for the first time, second gets true for "a"
                // and false for "a/b". With no new failure for "a" itself, the folder is told as
                // read.
                for (size_t k = before; k < found.size(); ++k)
                    if (found[k].status == TreeItemStatus::FolderUnread && found[k].rel == f.rel)
                        second[k] = again = true;
                if (!again)
                    tell(TreeItemOf(TreePath(t.source, f.rel), TreePath(t.root, f.rel),
                                    EntryKind::Folder, TreeItemStatus::Whole, 0, true));
                break;
            }
            case TreeItemStatus::StatusUnread: {
                TreeEntry entry = EntryOf(f.rel);
                const std::string path = TreePath(t.source, f.rel);
                if (const int error = files.entryStatus(path, entry.status); error != 0) {
                    found.push_back(FailureOf(TreeItemStatus::StatusUnread, f.rel, error));
                    second.push_back(true);
                    break;
                }
                entry.retried = true;
                if (entry.status.kind == EntryKind::File) entry.offset = files.physicalOffset(path);
                // Noted before the entry is moved into the list.
                const bool folder = entry.status.kind == EntryKind::Folder;
                t.entries.push_back(std::move(entry));
                if (folder) {
                    // This folder was never listed, so nothing is skipped.
                    WalkTree(files, t.source, f.rel, true, false, {}, t.entries, found, keepOn);
                    second.resize(found.size(), false);
                }
                break;
            }
            default: {
                TreeEntry entry = EntryOf(f.rel, f.entry);
                entry.retried = true;
                // The failure carries the file's status but not its offset, so the offset is asked
                // for again to place the file in ReadOrder.
                entry.offset = files.physicalOffset(TreePath(t.source, f.rel));
                t.entries.push_back(std::move(entry));
                break;
            }
        }
    }
    return found;
}

bool MakeTreeRoot(FileSystem& files, TreeRow& row, const std::vector<std::string>& folders,
                  const std::function<void(TreeItem)>& tell) {
    // The root's own status, through a link that names it: "/." makes lstat follow it.
    TreeEntry top;
    files.entryStatus(row.source + "/.", top.status);
    // Set whatever the call gave, because FoldersDeepestFirst takes only entries of kind Folder.
    top.status.kind = EntryKind::Folder;
    for (const std::string& folder : folders)
        if (const int error = files.makeFolder(folder); error != 0) {
            tell(TreeItemOf(row.source, folder, EntryKind::Folder, TreeItemStatus::TargetFailed,
                            error));
            return false;
        }
    top.made = true;
    // Counts the root alone, however many folders were passed in.
    ++row.tally.folders;
    row.entries.push_back(std::move(top));
    return true;
}

void TellFinalFailures(const TreeRow& row, const std::vector<TreeFailure>& found,
                       const std::vector<bool>& second, const std::function<void(TreeItem)>& tell) {
    for (size_t k = 0; k < found.size(); ++k) {
        const TreeFailure& f = found[k];
        tell(TreeItemOf(TreePath(row.source, f.rel), TreePath(row.root, f.rel), KindOf(f), f.status,
                        f.error, second[k]));
    }
}

// Runs after the last entry is made, retries included: creating something in a folder changes its
// modification time, and a folder without write permission may refuse new entries.
void SettleTreeFolders(FileSystem& files, const TreeRow& row) {
    for (const uint32_t i : FoldersDeepestFirst(row.entries))
        files.applyStatus(TreePath(row.root, row.entries[i].rel), row.entries[i].status,
                          row.owners);
}

}  // namespace velmora
