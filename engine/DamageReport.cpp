#include "DamageReport.h"

#include <algorithm>

namespace velmora {

namespace {

// Returns the bytes of the list inside [from, to).
int64_t BytesWithin(const DamageList& list, int64_t from, int64_t to) {
    int64_t sum = 0;
    for (const ByteRange& r : list.ranges())
        sum += std::max<int64_t>(0, std::min(r.end(), to) - std::max(r.pos, from));
    return sum;
}

}  // namespace

int64_t RowDamage::unreadableBytes() const { return BytesWithin(damage, range.start, rangeEnd()); }

int64_t RowDamage::droppedBytes() const { return BytesWithin(dropped, range.start, rangeEnd()); }

std::string LossLines(const RunLoss& loss) {
    std::string lines;
    const auto line = [&](int rows, int64_t bytes, const char* outcome) {
        if (rows == 0) return;
        lines += "\r\n    其中 " + std::to_string(rows) + " 个文件有无法读取的数据，共 " +
                 std::to_string(bytes) + " 字节" + outcome;
    };
    line(loss.filledRows, loss.filledBytes, "（已填充）");
    line(loss.droppedRows, loss.droppedBytes, "（已丢弃）");
    return lines;
}

MapInput MapInputOf(const RowDamage& row) {
    MapInput in;
    in.sourceSize = row.range.sourceSize;
    in.rangeStart = row.range.start;
    in.handledEnd = row.handledEnd;
    in.finished = row.finished();
    in.damage = &row.damage;
    return in;
}

std::string RangeText(const ByteRange& range) {
    return std::to_string(range.pos + 1) + "-" + std::to_string(range.end());
}

std::vector<SpanState> CellStates(const RowDamage& row, int64_t cellBytes) {
    if (cellBytes <= 0 || row.range.length <= 0) return {};
    const int64_t start = row.range.start, end = row.rangeEnd();
    const int64_t cells = (row.range.length + cellBytes - 1) / cellBytes;
    std::vector<SpanState> states(static_cast<size_t>(cells), SpanState::Read);
    auto cellOf = [&](int64_t pos) { return (pos - start) / cellBytes; };
    // A cell that is only partly handled is not yet copied.
    const int64_t handled = std::clamp(row.handledEnd, start, end);
    if (handled < end)
        std::fill(states.begin() + cellOf(handled), states.end(), SpanState::NotYet);
    for (const ByteRange& r : row.damage.ranges()) {
        const int64_t from = std::max(r.pos, start), to = std::min(r.end(), end);
        if (from >= to) continue;
        std::fill(states.begin() + cellOf(from), states.begin() + cellOf(to - 1) + 1,
                  SpanState::Unreadable);
    }
    return states;
}

void DamageReport::unreadable(int64_t position, int64_t length, bool filled) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    RowDamage& row = records_[static_cast<size_t>(current_)];
    row.damage.add(position, length);
    if (!filled) row.dropped.add(position, length);
    changed();
}

void DamageReport::runBegins() {
    std::lock_guard lock(mutex_);
    runRecords_.clear();
    rowOpen_ = false;
    changed();
}

void DamageReport::rowBegins(int row, const RowRange& range) {
    std::lock_guard lock(mutex_);
    if (row < 0) return;
    RowDamage record;
    record.range = range;
    record.handledEnd = range.start;
    records_.push_back(std::move(record));
    current_ = static_cast<int>(records_.size()) - 1;
    rowOpen_ = true;
    if (runRecords_.size() <= static_cast<size_t>(row)) runRecords_.resize(row + 1, -1);
    runRecords_[static_cast<size_t>(row)] = current_;
    changed();
}

void DamageReport::handledTo(int64_t position) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    records_[static_cast<size_t>(current_)].handledEnd = position;
    changed();
}

void DamageReport::rowEnds(int row) {
    std::lock_guard lock(mutex_);
    if (rowOpen_ && recordOfLocked(row) == current_) {
        records_[static_cast<size_t>(current_)].ended = true;
        rowOpen_ = false;
    } else if (row >= 0) {
        // The row ended before its copy began: whatever an earlier run found is no longer its.
        if (runRecords_.size() <= static_cast<size_t>(row)) runRecords_.resize(row + 1, -1);
        runRecords_[static_cast<size_t>(row)] = -1;
    }
    changed();
}

int DamageReport::recordOfLocked(int row) const {
    return row >= 0 && static_cast<size_t>(row) < runRecords_.size()
               ? runRecords_[static_cast<size_t>(row)]
               : -1;
}

int DamageReport::recordOf(int row) const {
    std::lock_guard lock(mutex_);
    return recordOfLocked(row);
}

int DamageReport::currentRecord() const {
    std::lock_guard lock(mutex_);
    return current_;
}

RunLoss DamageReport::runLoss() const {
    std::lock_guard lock(mutex_);
    RunLoss loss;
    for (const int id : runRecords_) {
        if (id < 0) continue;
        const RowDamage& row = records_[static_cast<size_t>(id)];
        const int64_t dropped = row.droppedBytes();
        const int64_t filled = row.unreadableBytes() - dropped;
        if (filled > 0) {
            ++loss.filledRows;
            loss.filledBytes += filled;
        }
        if (dropped > 0) {
            ++loss.droppedRows;
            loss.droppedBytes += dropped;
        }
    }
    return loss;
}

std::optional<RowDamage> DamageReport::record(int id) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || static_cast<size_t>(id) >= records_.size()) return std::nullopt;
    return records_[static_cast<size_t>(id)];
}

}  // namespace velmora
