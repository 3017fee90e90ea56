#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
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
// blocks of the same status are always merged. A failing disc may leave millions of blocks, so
// marking a range, the status at a position and the next or previous area of a status still to
// be worked on ("?", "*", "/") take time that grows with the logarithm of their number (plus the
// blocks a mark replaces), and memory grows with the blocks, not with the bytes. The areas of the
// two final statuses are found by walking the blocks: once nothing else is left, they alternate.
//
// The blocks' starts and statuses are kept in chunks of up to ChunkBlocks, nine bytes a block,
// ordered by position. A copy shares the chunks and copies one only when either side changes it,
// so the live copies the front ends take of a rescue's map cost little beyond the chunks the
// rescue changed since the last one. One map must not be used from two threads at once; a copy
// and its original may.
class BlockMap {
public:
    explicit BlockMap(int64_t size = 0, MapState state = MapState::NotTried);
    int64_t size() const { return size_; }
    // Returns the number of blocks.
    size_t blockCount() const { return blocks_; }
    // Returns the blocks in order.
    std::vector<MapBlock> blocks() const;
    // Calls f(const MapBlock&) for each block, in order.
    template <typename F>
    void forEachBlock(F&& f) const {
        bool started = false;
        MapBlock b;
        for (const auto& [key, chunk] : chunks_) {
            for (int i = 0; i < chunk->count; ++i) {
                if (started) {
                    b.size = chunk->starts[i] - b.pos;
                    f(std::as_const(b));
                }
                b.pos = chunk->starts[i];
                b.status = chunk->states[i];
                started = true;
            }
        }
        if (!started) return;
        b.size = size_ - b.pos;
        f(std::as_const(b));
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

    // The most blocks a chunk holds.
    static constexpr int ChunkBlocks = 128;

private:
    // The statuses still to be worked on, which have an index each.
    static constexpr int Pending = 3;
    struct Chunk {
        int count = 0;                   // blocks
        uint32_t pending[Pending] = {};  // blocks of each status still to be worked on
        int64_t starts[ChunkBlocks];
        MapState states[ChunkBlocks];
    };
    // Chunks by a key no greater than their first start and greater than the last start of the
    // chunk before, so that a start is held by the chunk with the greatest key not above it.
    // No chunk is empty: the first, of key 0, always holds the block at 0.
    using Chunks = std::map<int64_t, std::shared_ptr<const Chunk>>;
    // A block: its chunk and its place there.
    struct At {
        Chunks::const_iterator chunk;
        int i = 0;
        int64_t start() const { return chunk->second->starts[i]; }
        MapState state() const { return chunk->second->states[i]; }
    };

    // Returns the block that holds pos, which is inside the map.
    At blockAt(int64_t pos) const;
    // Returns the end of the block.
    int64_t endOf(const At& at) const;
    // Moves to the block after or before; false when there is none.
    bool stepForward(At& at) const;
    bool stepBack(At& at) const;
    // Returns the first block of the status in the chunk from place i on, or -1.
    static int findIn(const Chunk& chunk, MapState state, int i);
    // Returns the last block of the status in the chunk up to place i, or -1.
    static int findBackIn(const Chunk& chunk, MapState state, int i);

    // Returns the chunk that holds or would hold a block starting at pos.
    Chunks::iterator chunkFor(int64_t pos);
    // Returns the chunk to change, copied first when another map shares it.
    Chunk& own(Chunks::iterator it);
    // Brings the indexes of the chunk, whose statuses were `before` (pendingFlags), up to date.
    void reindex(Chunks::iterator it, unsigned before);
    static unsigned pendingFlags(const Chunk& chunk);
    Chunks::iterator dropChunk(Chunks::iterator it);
    Chunks::iterator rekey(Chunks::iterator it, int64_t key);
    // Moves n blocks from place `at` of one chunk to place `to` of another, counts and all.
    static void MoveBlocks(Chunk& from, int at, int n, Chunk& into, int to);
    // Joins a chunk that has become small with a neighbour, or takes blocks from one.
    void settle(int64_t key);

    // Makes pos the start of a block, splitting the one that holds it.
    void split(int64_t pos);
    void insertStart(int64_t pos, MapState state);
    void eraseStart(int64_t pos);
    // Removes the starts in [from, to).
    void eraseStarts(int64_t from, int64_t to);
    void setState(int64_t pos, MapState state);

    int64_t size_ = 0;
    size_t blocks_ = 0;
    Chunks chunks_;
    // The keys of the chunks that hold blocks of each status still to be worked on.
    std::set<int64_t> pending_[Pending];
};

}  // namespace velmora
