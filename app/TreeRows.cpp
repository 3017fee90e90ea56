#include "TreeRows.h"

void TreeRows::runBegins() {
    std::lock_guard lock(mutex_);
    runFirst_ = records_.size();
}

TreeRows::Record* TreeRows::going(int row) {
    for (size_t id = records_.size(); id > runFirst_; --id) {
        Record& r = records_[id - 1];
        if (r.row == row) return r.ended ? nullptr : &r;
    }
    return nullptr;
}

void TreeRows::treeBegins(int row, const std::string& source, const std::string& target,
                          const std::string& report, const std::string& maps) {
    std::lock_guard lock(mutex_);
    Record r;
    r.row = row;
    r.source = source;
    r.target = target;
    r.report = report;
    r.maps = maps;
    records_.push_back(std::move(r));
}

void TreeRows::treeItem(int row, const velmora::TreeItem& item) {
    std::lock_guard lock(mutex_);
    Record* r = going(row);
    if (!r) return;
    // A failure retried at the end is told once, after that try: counted here and only here.
    if (item.kind == velmora::EntryKind::File) ++r->filesSoFar;
    if (item.status != velmora::TreeItemStatus::Whole) r->hurt.push_back(item);
}

void TreeRows::treeEnds(int row, const velmora::TreeTally& tally) {
    std::lock_guard lock(mutex_);
    Record* r = going(row);
    if (!r) return;
    r->tally = tally;
    r->ended = true;
}

int TreeRows::recordOf(int row) const {
    std::lock_guard lock(mutex_);
    for (size_t id = records_.size(); id > runFirst_; --id)
        if (records_[id - 1].row == row) return static_cast<int>(id - 1);
    return -1;
}

std::optional<TreeRows::Record> TreeRows::record(int id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || static_cast<size_t>(id) >= records_.size()) return std::nullopt;
    return records_[static_cast<size_t>(id)];
}

int64_t TreeRows::filesSoFar(int row) const {
    std::lock_guard lock(mutex_);
    const Record* r = const_cast<TreeRows*>(this)->going(row);
    return r ? r->filesSoFar : -1;
}

std::optional<velmora::TreeTally> TreeRows::runTally() const {
    std::lock_guard lock(mutex_);
    if (records_.size() == runFirst_) return std::nullopt;
    velmora::TreeTally sum;
    for (size_t id = runFirst_; id < records_.size(); ++id) {
        const velmora::TreeTally& t = records_[id].tally;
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
