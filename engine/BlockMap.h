#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "ByteRange.h"

namespace velmora {

// What is known of a byte of a source, as a mapfile records it.
enum class MapState {
    NotTried,    // not read yet
    NotTrimmed,  // in an area where a read failed, its edges not yet read sector by sector
    NotScraped,  // in a failed area whose edges are done, not yet read sector by sector
    BadSector,   // failed when read by itself
    Finished,    // read, and on the target
};

// One block of a map: a run of bytes of one state.
struct MapBlock {
    int64_t pos = 0, size = 0;
    MapState status = MapState::NotTried;
    int64_t end() const { return pos + size; }
    bool operator==(const MapBlock&) const = default;
};

// The status of every byte of a source, as contiguous blocks from 0 to size(). Neighbouring
// blocks of the same status are always merged. A failing disc may leave hundreds of thousands of
// blocks, so marking a range, the status at a position and the next or previous area of a status
// still to be worked on ("?", "*", "/") take time that grows with the logarithm of their number
// (plus the blocks a mark replaces), and memory grows with the blocks, not with the bytes. The
// areas of the two final statuses are found by walking the blocks: once nothing else is left,
// they alternate.
class BlockMap {
public:
    explicit BlockMap(int64_t size = 0, MapState state = MapState::NotTried);
    int64_t size() const { return size_; }
    // Returns the number of blocks.
    size_t blockCount() const { return starts_.size(); }
    // Returns the blocks in order.
    std::vector<MapBlock> blocks() const;
    // Calls f(const MapBlock&) for each block, in order.
    template <typename F>
    void forEachBlock(F&& f) const {
        for (auto it = starts_.begin(); it != starts_.end(); ++it)
            f(MapBlock{it->first, endOf(it) - it->first, it->second});
    }
    // Gives [pos, pos + size) the status; the part outside the map is ignored.
    void mark(int64_t pos, int64_t size, MapState state);
    // Makes the map size bytes longer, the new bytes with the status.
    void append(int64_t size, MapState state);
    // Returns the state of the byte at pos (NotTried outside the map).
    MapState stateAt(int64_t pos) const;
    // Returns the first part of [from, to) that has the status, or an empty range at `to`.
    ByteRange next(MapState state, int64_t from, int64_t to) const;
    // Returns the last part of [from, to) that has the status, or an empty range at `from`.
    ByteRange previous(MapState state, int64_t from, int64_t to) const;
    // Returns the number of bytes of [from, to) that have the status.
    int64_t count(MapState state, int64_t from, int64_t to) const;
    // Returns the parts of [from, to) that have the status, in order.
    std::vector<ByteRange> areas(MapState state, int64_t from, int64_t to) const;

private:
    using Starts = std::map<int64_t, MapState>;
    // Returns the end of the block at it.
    int64_t endOf(Starts::const_iterator it) const;
    // Returns the block that holds pos, which is inside the map.
    Starts::const_iterator blockAt(int64_t pos) const;
    // Makes pos the start of a block, splitting the one that holds it.
    void split(int64_t pos);
    void add(int64_t pos, MapState state);
    Starts::iterator remove(Starts::iterator it);
    // Returns the index of the blocks of status, or nullptr when it has none.
    std::set<int64_t>* indexOf(MapState state);
    const std::set<int64_t>* indexOf(MapState state) const;

    int64_t size_ = 0;
    Starts starts_;  // the start of every block and its status
    // The starts of the blocks of each status still to be worked on.
    std::set<int64_t> untried_, untrimmed_, unscraped_;
};

}  // namespace velmora
