/*
 * Takes the engine's tree events and turns each ended tree into a stored record that can be looked
 * up by id. During a run the events pass on to that run's TreeRecord, while two atomics carry the
 * current row and its file count without a lock. When a tree ends, its record is copied out under
 * the mutex, and its index there is its id from then on. Lookups by row and the run's sum go
 * through runIds_, which runBegins empties.
 */
#include "TreeRows.h"

#include "TreeTexts.h"

void TreeRows::runBegins(velmora::FileSystem& files) {
    run_ = std::make_unique<velmora::TreeRecord>(files, velmora::TreeReportText);
    // No tree is under way until treeBegins names one, so filesSoFar answers -1 for the run's
    // rows.
    going_ = -1;
    std::lock_guard lock(mutex_);
    // Only the list of ids is emptied. records_ and reportErrors_ keep growing, so ids handed out
    // in earlier runs still find their trees.
    runIds_.clear();
}

void TreeRows::treeBegins(int row, const std::string& source, const std::string& target,
                          const std::string& report, const std::string& maps) {
    if (!run_) return;
    run_->treeBegins(row, source, target, report, maps);
    // The count is zeroed before the row is published with release. A reader that sees this row
    // through its acquire load therefore cannot still see the previous tree's count.
    filesSoFar_.store(0, std::memory_order_relaxed);
    going_.store(row, std::memory_order_release);
}

void TreeRows::treeItem(int row, const velmora::TreeItem& item) {
    if (!run_) return;
    run_->treeItem(row, item);
    // A failure retried at the end is told once, after that try: counted here and only here.
    if (item.kind == velmora::EntryKind::File) filesSoFar_.fetch_add(1, std::memory_order_relaxed);
}

void TreeRows::treeEnds(int row, const velmora::TreeTally& tally) {
    if (!run_) return;
    // Cleared before the report is written, so that a tree whose files have all ended no longer
    // counts as being copied.
    going_.store(-1, std::memory_order_release);
    run_->treeEnds(row, tally);  // writes the report
    std::optional<Record> ended = run_->row(row);
    if (!ended) return;
    int error = 0;
    for (const velmora::TreeRecord::ReportFault& f : run_->reportFaults())
        if (f.row == row) error = f.error;
    // Taken only now, so that the windows' lookups do not wait while the report goes to disk.
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(*ended));
    reportErrors_.push_back(error);
    // Both vectors grew by one under the same lock, so one index serves both: the third tree ended
    // gets id 2.
    runIds_.push_back(static_cast<int>(records_.size() - 1));
}

int TreeRows::recordOf(int row) const {
    std::lock_guard lock(mutex_);
    // Searched from the newest, so a row copied twice in one run gives its later tree.
    for (auto id = runIds_.rbegin(); id != runIds_.rend(); ++id)
        if (records_[static_cast<size_t>(*id)].row == row) return *id;
    return -1;
}

std::optional<TreeRows::Record> TreeRows::record(int id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || static_cast<size_t>(id) >= records_.size()) return std::nullopt;
    return records_[static_cast<size_t>(id)];
}

int TreeRows::reportError(int id) const {
    std::lock_guard lock(mutex_);
    // An unknown id gives 0 too, the same answer as a report without a fault.
    if (id < 0 || static_cast<size_t>(id) >= reportErrors_.size()) return 0;
    return reportErrors_[static_cast<size_t>(id)];
}

int64_t TreeRows::filesSoFar(int row) const {
    if (going_.load(std::memory_order_acquire) != row) return -1;
    return filesSoFar_.load(std::memory_order_relaxed);
}

std::optional<velmora::TreeTally> TreeRows::runTally() const {
    std::lock_guard lock(mutex_);
    if (runIds_.empty()) return std::nullopt;
    velmora::TreeTally sum;
    for (int id : runIds_) {
        const velmora::TreeTally& t = records_[static_cast<size_t>(id)].tally;
        sum.files += t.files;
        sum.whole += t.whole;
        sum.damaged += t.damaged;
        sum.missing += t.missing;
        sum.notCopied += t.notCopied;
        sum.folders += t.folders;
        sum.links += t.links;
        sum.bytes += t.bytes;
        sum.unreadableBytes += t.unreadableBytes;
    }
    return sum;
}

std::vector<velmora::TreeRecord::ReportFault> TreeRows::reportFaults() const {
    return run_ ? run_->reportFaults() : std::vector<velmora::TreeRecord::ReportFault>{};
}
