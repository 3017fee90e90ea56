#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DamageMap.h"
#include "EngineInterfaces.h"

namespace velmora {

// What the copy of one row found: its range, how far it came and the unreadable ranges in it.
struct RowDamage {
    RowRange range;
    int64_t handledEnd = 0;  // first byte of the range not yet read, filled or dropped
    bool ended = false;      // the row's copy is over, whatever its status
    DamageList damage;
    DamageList dropped;      // the part of `damage` left out of the target; the rest was filled

    int64_t rangeEnd() const { return range.start + range.length; }
    bool finished() const { return handledEnd >= rangeEnd(); }
    // Returns the unreadable bytes inside the range.
    int64_t unreadableBytes() const;
    // Returns the unreadable bytes inside the range that were left out of the target.
    int64_t droppedBytes() const;
};

// What the rows of one run could not read, as their damage column shows it: how many rows had
// bytes filled, and how many, and the same for bytes dropped. A row with both counts twice.
struct RunLoss {
    int filledRows = 0;
    int64_t filledBytes = 0;
    int droppedRows = 0;
    int64_t droppedBytes = 0;
};

// Returns the lines that the summary box adds for what a run could not read, each after a line
// break: one for the filled bytes, one for the dropped ones; "" when it read everything.
std::string LossLines(const RunLoss& loss);

// Returns the map of the row for MapFileText; it points into `row`, which must outlive it. The
// header comments and what an earlier run found are the caller's to add.
MapInput MapInputOf(const RowDamage& row);

// Returns a range as the program prints it: first and last byte, 1-based, "1-512".
std::string RangeText(const ByteRange& range);

// The state of a span of a row's range, as a block map draws it.
enum class SpanState : char { Read, Unreadable, NotYet };

// Returns the state of every `cellBytes`-byte cell of the range, the last one shorter when the
// range is not a whole number of cells: Unreadable when any of its bytes is, else NotYet when any
// is not yet handled, else Read.
std::vector<SpanState> CellStates(const RowDamage& row, int64_t cellBytes);

// The one record of what every row of the runs lost, for both front ends. The engine feeds it as
// its DamageObserver; the windows read it on their own refresh, also while the engine works on
// another thread, so every access holds the lock.
class DamageReport : public DamageObserver {
public:
    // DamageObserver
    void unreadable(int64_t position, int64_t length, bool filled) override;
    void runBegins() override;
    void rowBegins(int row, const RowRange& range) override;
    void handledTo(int64_t position) override;
    void rowEnds(int row) override;

    // Returns the record of `row` in the latest run that reached it, or -1 when that row ended
    // before its copy began (or no run has reached it).
    int recordOf(int row) const;
    // Returns the record being copied, or the last one begun; -1 before any.
    int currentRecord() const;
    // Returns a copy of a record, or nothing for an unknown one.
    std::optional<RowDamage> record(int id) const;
    // Returns what the rows of the latest run could not read.
    RunLoss runLoss() const;
    // Returns a count that moves on with every change, cheap enough to poll.
    uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

private:
    int recordOfLocked(int row) const;
    void changed() { changes_.fetch_add(1, std::memory_order_release); }

    mutable std::mutex mutex_;
    std::vector<RowDamage> records_;  // every row copied since the program began, by id
    std::vector<int> runRecords_;     // record id of each row of the latest run, -1 for none
    int current_ = -1;
    bool rowOpen_ = false;            // current_ is being copied
    std::atomic<uint64_t> changes_{0};
};

}  // namespace velmora
