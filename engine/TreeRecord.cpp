/*
 * Collects what the engine tells of each tree row and writes the row's text report when it ends. A
 * row must begin before its items count: an item or an end for a row not held is dropped. One
 * mutex guards the rows and the faults, and readers get copies, so nothing they hold changes under
 * them.
 */
#include "TreeRecord.h"

#include <utility>

namespace velmora {

TreeRecord::TreeRecord(FileSystem& files, std::function<std::string(const Row&)> reportText)
    : files_(files), reportText_(std::move(reportText)) {}

// The caller holds mutex_. The pointer is good only until rows_ grows or is cleared, so it must
// not outlive the lock.
TreeRecord::Kept* TreeRecord::keptLocked(int row) {
    for (Kept& k : rows_)
        if (k.row.row == row) return &k;
    return nullptr;
}

void TreeRecord::treeBegins(int row, const std::string& source, const std::string& target,
                            const std::string& report, const std::string& maps) {
    std::lock_guard lock(mutex_);
    // A row begun again reuses its slot and starts empty, so a row number stands in rows_ once.
    Kept* kept = keptLocked(row);
    if (!kept) kept = &rows_.emplace_back();
    *kept = Kept{};
    kept->row.row = row;
    kept->row.source = source;
    kept->row.target = target;
    kept->row.report = report;
    kept->row.maps = maps;
    changed();
}

void TreeRecord::treeItem(int row, const TreeItem& item) {
    std::lock_guard lock(mutex_);
    Kept* kept = keptLocked(row);
    if (!kept) return;
    CountItem(kept->row.tally, item);
    if (item.status == TreeItemStatus::Whole) return;
    std::vector<TreeItem>& hurt = kept->row.hurt;
    if (item.status == TreeItemStatus::Damaged) {
        // Goes in behind the damaged files already there: with 2 damaged and 3 others held, it
        // lands at index 2 and the count becomes 3.
        hurt.insert(hurt.begin() + static_cast<std::ptrdiff_t>(kept->damaged++), item);
    } else {
        hurt.push_back(item);
    }
    changed();
}

void TreeRecord::treeEnds(int row, const TreeTally& tally) {
    Row copy;
    {
        std::lock_guard lock(mutex_);
        Kept* kept = keptLocked(row);
        if (!kept) return;
        // The engine's tally counts what it made too (folders, links, bytes).
        kept->row.tally = tally;
        kept->row.ended = true;
        copy = kept->row;
        changed();
    }
    if (copy.report.empty() || !reportText_) return;
    // Written outside the lock: the windows read the record while the disk is slow.
    const ReplaceResult written = files_.replaceWhole(copy.report, reportText_(copy));
    if (written.error != 0) {
        std::lock_guard lock(mutex_);
        faults_.push_back({row, copy.report, written.error});
        changed();
    }
}

std::optional<TreeRecord::Row> TreeRecord::row(int row) const {
    std::lock_guard lock(mutex_);
    for (const Kept& k : rows_)
        if (k.row.row == row) return k.row;
    return std::nullopt;
}

std::vector<TreeRecord::ReportFault> TreeRecord::reportFaults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void TreeRecord::clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    faults_.clear();
    changed();
}

}  // namespace velmora
