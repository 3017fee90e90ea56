/*
 * Records what each row's copy could not read and answers questions about it while the copy goes
 * on. rowBegins appends a record and opens it; the observer calls that follow change that record
 * until rowEnds closes it, and are ignored while no row is open. records_ only grows, while
 * runRecords_ is emptied by runBegins and maps a row of the latest run to its record id. One mutex
 * guards this state, and the change counter moves on after an update. The functions at the top
 * work on a single record: they measure its losses, build its map file and reduce it to cells.
 */
#include "DamageReport.h"

#include <algorithm>

namespace velmora {

namespace {

// Returns the bytes of the list inside the range.
int64_t BytesWithin(const std::vector<ByteRange>& list, const ByteRange& range) {
    int64_t sum = 0;
    for (const ByteRange& r : list) sum += range.intersect(r).size;
    return sum;
}

}  // namespace

std::vector<ByteRange> RowDamage::unreadable() const {
    // Until a rescue has finished, only bad sectors count, because its other states may still turn
    // into read bytes. After that, everything not Finished counts. unreadableBytes() makes the
    // same choice and must stay in step with this one.
    if (!(rescue && finished())) return map.areas(MapState::BadSector, range.start, rangeEnd());
    // A rescue that ended without scraping left "/" areas: filled, not read, as bad sectors are.
    std::vector<ByteRange> all;
    map.forEachBlock([&](const MapBlock& b) {
        const ByteRange r = rangeBytes().intersect({b.pos, b.size});
        if (r.empty() || b.status == MapState::Finished) return;
        // A block map merges only neighbours of equal status, so a bad sector at 0-512 and a "/"
        // area at 512-1024 arrive as two blocks. They are joined here into one range of 1024
        // bytes.
        if (!all.empty() && all.back().end() == r.pos)
            all.back().size += r.size;
        else
            all.push_back(r);
    });
    return all;
}

int64_t RowDamage::unreadableBytes() const {
    if (!(rescue && finished())) return map.count(MapState::BadSector, range.start, rangeEnd());
    // Subtracting the read bytes covers every other state at once: a range of 4096 bytes with 3584
    // Finished gives 512.
    return range.length - map.count(MapState::Finished, range.start, rangeEnd());
}

int64_t RowDamage::droppedBytes() const {
    return BytesWithin(dropped.ranges(), rangeBytes());
}

MapFile RowMapFile(const RowDamage& row, const MapFile* earlier,
                   std::vector<std::string> comments) {
    MapFile out;
    out.currentPos = row.handledEnd;
    out.currentStatus = row.finished() ? MapState::Finished : MapState::NotTried;
    out.map = row.map;
    out.comments = std::move(comments);
    const ByteRange source{0, out.map.size()};
    const ByteRange below = ByteRange::Between(0, source.clamp(row.range.start));
    // Keeps the stopping point between the range's start and the source's end. With a source of
    // 1000 bytes, a range starting at 200 and handledEnd 600, bytes 0-200 and 600-1000 are reset
    // to not tried and 200-600 keep the row's states.
    const int64_t handled = ByteRange::Between(below.end(), source.end()).clamp(row.handledEnd);
    out.map.mark(below.pos, below.size, MapState::NotTried);
    out.map.mark(handled, source.end() - handled, MapState::NotTried);
    // Comes after the reset of the bytes below the range, which would otherwise wipe what is
    // copied here. Bytes that the earlier map does not cover stay not tried.
    if (earlier) {
        earlier->map.forEachBlock([&](const MapBlock& b) {
            const ByteRange r = below.intersect({b.pos, b.size});
            out.map.mark(r.pos, r.size, b.status);
        });
    }
    return out;
}

std::string RangeText(const ByteRange& range) {
    // The end is exclusive and 0-based, so it already equals the last byte counted from 1:
    // position 512 with size 512 prints "513-1024".
    return std::to_string(range.pos + 1) + "-" + std::to_string(range.end());
}

std::vector<SpanState> CellStates(const RowDamage& row, int64_t cellBytes) {
    const ByteRange range = row.rangeBytes();
    if (cellBytes <= 0 || range.empty()) return {};
    // Rounds up so that a partial last cell is counted: 1000 bytes in cells of 300 give (1000 +
    // 299) / 300 = 4 cells, the last of 100 bytes.
    const int64_t cells = (range.size + cellBytes - 1) / cellBytes;
    std::vector<SpanState> states(static_cast<size_t>(cells), SpanState::Read);
    auto cellOf = [&](int64_t pos) { return static_cast<size_t>((pos - range.pos) / cellBytes); };
    // A cell takes the worst state of its bytes: unreadable, else not yet read (a cell that is
    // only partly handled is not yet copied).
    row.map.forEachBlock([&](const MapBlock& b) {
        const ByteRange r = range.intersect({b.pos, b.size});
        if (r.empty() || b.status == MapState::Finished) return;
        // Uses the last byte, not the exclusive end: with cells of 300, a block at 300-600 of the
        // range touches cell 1 only, while 600 / 300 would also mark cell 2.
        for (size_t cell = cellOf(r.pos); cell <= cellOf(r.end() - 1); ++cell) {
            if (b.status == MapState::BadSector)
                states[cell] = SpanState::Unreadable;
            else if (states[cell] == SpanState::Read)
                states[cell] = SpanState::NotYet;
        }
    });
    return states;
}

void DamageReport::unreadable(int64_t position, int64_t length, bool filled) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    RowDamage& row = records_[static_cast<size_t>(current_)];
    row.map.mark(position, length, MapState::BadSector);
    // Dropped bytes are kept in addition to the map's mark, so they are a part of the unreadable
    // bytes and runLoss() can get the filled ones by subtraction.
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
    records_.emplace_back(range);
    current_ = static_cast<int>(records_.size()) - 1;
    rowOpen_ = true;
    // Rows skipped on the way get -1. A row begun again in the same run gets a new id here, and
    // its former record stays reachable by the old one.
    if (runRecords_.size() <= static_cast<size_t>(row)) runRecords_.resize(row + 1, -1);
    runRecords_[static_cast<size_t>(row)] = current_;
    changed();
}

void DamageReport::handledTo(int64_t position) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    RowDamage& record = records_[static_cast<size_t>(current_)];
    // The bytes handled that were not found unreadable were read.
    for (const ByteRange& r : record.map.areas(MapState::NotTried, record.handledEnd, position))
        record.map.mark(r.pos, r.size, MapState::Finished);
    record.handledEnd = position;
    // The block is done: the copy stands at the next one, also through a pause.
    record.reading = {{position, 0}, position, false};
    changed();
}

void DamageReport::reading(int64_t blockStart, int64_t blockLength, int64_t position,
                           bool subBlock) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    records_[static_cast<size_t>(current_)].reading = {
        {blockStart, blockLength}, position, subBlock};
    changed();
}

void DamageReport::rescuing(const BlockMap& map, const ByteRange& read) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    RowDamage& record = records_[static_cast<size_t>(current_)];
    // Replaces the whole map and leaves handledEnd alone, so the progress of a rescue shows in the
    // map's states and not in finished().
    record.map = map;
    record.rescue = true;
    record.reading = {read, read.pos, false};
    changed();
}

void DamageReport::rescued(const BlockMap& map) {
    std::lock_guard lock(mutex_);
    if (!rowOpen_) return;
    RowDamage& record = records_[static_cast<size_t>(current_)];
    record.map = map;
    record.rescue = true;
    // Makes finished() true, which switches unreadable() and unreadableBytes() to counting every
    // byte not read.
    record.handledEnd = record.rangeEnd();
    changed();
}

void DamageReport::rowEnds(int row) {
    std::lock_guard lock(mutex_);
    // The rowOpen_ test must come first: before any row has begun, current_ is -1 and so is the id
    // of an unknown row, and the two would match without a record to change.
    if (rowOpen_ && recordOfLocked(row) == current_) {
        records_[static_cast<size_t>(current_)].ended = true;
        records_[static_cast<size_t>(current_)].reading = {};
        rowOpen_ = false;
    } else if (row >= 0) {
        // The row ended before its copy began: whatever an earlier run found is no longer its.
        if (runRecords_.size() <= static_cast<size_t>(row)) runRecords_.resize(row + 1, -1);
        runRecords_[static_cast<size_t>(row)] = -1;
    }
    changed();
}

// The caller must already hold mutex_. rowEnds() does, and std::mutex cannot be locked twice by
// one thread, so it must not call recordOf() instead.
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
        // A rescue that did not finish has filled nothing yet: its map keeps the bad sectors for
        // the next run.
        if (row.rescue && !row.finished()) continue;
        const int64_t dropped = row.droppedBytes();
        // With 1024 unreadable bytes of which 512 were dropped, filled is 512 and the row adds to
        // both pairs of totals.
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
    // Returns a copy because a later rowBegins() may move the vector's elements, and the copying
    // thread goes on changing the open record.
    return records_[static_cast<size_t>(id)];
}

}  // namespace velmora
