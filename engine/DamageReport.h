#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BlockMap.h"
#include "DamageList.h"
#include "EngineInterfaces.h"
#include "MapFile.h"

namespace velmora {

// Where the copy of a row reads: the block it works on and the position of its latest read.
struct ReadingAt {
    ByteRange block;
    int64_t position = -1;  // -1: no read under way (before the first, after the row's end)
    bool subBlock = false;  // the block is being read again in sub-blocks, from its start on

    bool active() const { return position >= 0; }
    // Returns the bytes of the block before the read's position: how far a sub-block pass came.
    int64_t doneInBlock() const { return position - block.pos; }
};

// What the copy of one row found: its range, how far it came and the state of every byte of the
// source, as a map file records it. The plain copy leaves bytes read, unreadable or not yet
// handled; a rescue leaves its own map, all five states.
struct RowDamage {
    RowRange range;
    int64_t handledEnd = 0;  // first byte of the range not yet read, filled or dropped
    bool ended = false;      // the row's copy is over, whatever its status
    ReadingAt reading;       // while the row is being copied
    BlockMap map;            // over the whole source
    bool rescue = false;     // the map is a rescue's, all five states live as it works
    DamageList dropped;      // the unreadable bytes left out of the target; the rest were filled

    RowDamage() = default;
    // A row whose copy begins: nothing of its source handled yet.
    explicit RowDamage(const RowRange& r) : range(r), handledEnd(r.start), map(r.sourceSize) {}

    ByteRange rangeBytes() const { return {range.start, range.length}; }
    int64_t rangeEnd() const { return rangeBytes().end(); }
    bool finished() const { return handledEnd >= rangeEnd(); }
    // Returns the unreadable areas inside the range, in order.
    std::vector<ByteRange> unreadable() const;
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

// Returns the map file of a row as it is saved: the row's map with every byte below its range not
// tried, or, where `earlier` is the map that an earlier run of the same source left, as that map
// says (this run appended to its target); the bytes from where the copy stopped on not tried.
MapFile RowMapFile(const RowDamage& row, const MapFile* earlier, std::vector<std::string> comments);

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
    void reading(int64_t blockStart, int64_t blockLength, int64_t position, bool subBlock) override;
    void rowEnds(int row) override;
    void rescuing(const BlockMap& map, const ByteRange& read) override;
    void rescued(const BlockMap& map) override;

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
    bool rowOpen_ = false;  // current_ is being copied
    std::atomic<uint64_t> changes_{0};
};

}  // namespace velmora
