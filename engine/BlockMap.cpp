/*
 * Keeps a byte range cut into blocks, each with a state, and lets callers overwrite a range,
 * append to the end and search either way for a state. Only the start of a block is stored; its
 * end is the next start or the map's size. The starts sit sorted in chunks of limited size, found
 * through an ordered map whose key lies above the last start of the chunk before and not above the
 * chunk's own first start. mark does its work through split, eraseStarts and setState, and these
 * call own before writing, so a chunk shared with another map is copied first. Each chunk counts
 * its pending blocks, and pending_ holds the keys of the chunks that have some, which lets next
 * and previous skip the rest.
 */
#include "BlockMap.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>

namespace velmora {

namespace {

// Returns the index of a status still to be worked on, or -1 for a final one.
int PendingOf(MapState state) {
    // Rests on the numeric order of MapState: the values 0, 1 and 2 are the pending ones and
    // double as indexes into the counts, so reordering the enum changes which blocks are counted.
    const int i = static_cast<int>(state);
    return i < 3 ? i : -1;
}

}  // namespace

// Moves n blocks from index `at` of one chunk to index `to` of another, which must be a different
// chunk with room for them. The pending counts of both follow, but the index pending_ and the keys
// do not: the caller takes pendingFlags before the move, then calls reindex and, where a first
// start changed, rekey.
void BlockMap::MoveBlocks(Chunk& from, int at, int n, Chunk& into, int to) {
    std::memmove(into.starts + to + n, into.starts + to, sizeof(int64_t) * (into.count - to));
    std::memmove(into.states + to + n, into.states + to, sizeof(MapState) * (into.count - to));
    std::memcpy(into.starts + to, from.starts + at, sizeof(int64_t) * n);
    std::memcpy(into.states + to, from.states + at, sizeof(MapState) * n);
    into.count += n;
    for (int j = at; j < at + n; ++j)
        if (const int p = PendingOf(from.states[j]); p >= 0) {
            ++into.pending[p];
            --from.pending[p];
        }
    std::memmove(from.starts + at, from.starts + at + n, sizeof(int64_t) * (from.count - at - n));
    std::memmove(from.states + at, from.states + at + n, sizeof(MapState) * (from.count - at - n));
    from.count -= n;
}

// A negative size counts as 0. An empty map has no chunk at all, so code that looks up a block
// must first rule out an empty range.
BlockMap::BlockMap(int64_t size, MapState status) : size_(std::max<int64_t>(size, 0)) {
    if (size_ > 0) insertStart(0, status);
}

std::vector<MapBlock> BlockMap::blocks() const {
    std::vector<MapBlock> out;
    out.reserve(blocks_);
    forEachBlock([&](const MapBlock& b) { out.push_back(b); });
    return out;
}

// Finds the block that holds pos, which must lie in [0, size_): with no chunk or a negative pos
// there is no entry before upper_bound to step to.
BlockMap::At BlockMap::blockAt(int64_t pos) const {
    At at{std::prev(chunks_.upper_bound(pos))};
    const Chunk& c = *at.chunk->second;
    at.i = static_cast<int>(std::upper_bound(c.starts, c.starts + c.count, pos) - c.starts) - 1;
    // The key is only a bound: the block may start in the chunk before.
    if (at.i < 0) {
        --at.chunk;
        at.i = at.chunk->second->count - 1;
    }
    return at;
}

// Works across a chunk's edge too, since stepForward goes on to the next chunk; the last block
// ends at size_.
int64_t BlockMap::endOf(const At& at) const {
    At after = at;
    return stepForward(after) ? after.start() : size_;
}

// Leaves `at` as it was when there is no next block. Moving to index 0 of the next chunk relies on
// chunks after the first not being empty.
bool BlockMap::stepForward(At& at) const {
    if (at.i + 1 < at.chunk->second->count) {
        ++at.i;
        return true;
    }
    auto next = std::next(at.chunk);
    if (next == chunks_.end()) return false;
    at = {next, 0};
    return true;
}

bool BlockMap::stepBack(At& at) const {
    if (at.i > 0) {
        --at.i;
        return true;
    }
    if (at.chunk == chunks_.begin()) return false;
    --at.chunk;
    at.i = at.chunk->second->count - 1;
    return true;
}

// Searches from index i upwards. For a pending state the chunk's count answers a miss without a
// scan; a final state has no count and is scanned for.
int BlockMap::findIn(const Chunk& c, MapState state, int i) {
    if (const int p = PendingOf(state); p >= 0 && c.pending[p] == 0) return -1;
    for (; i < c.count; ++i)
        if (c.states[i] == state) return i;
    return -1;
}

int BlockMap::findBackIn(const Chunk& c, MapState state, int i) {
    if (const int p = PendingOf(state); p >= 0 && c.pending[p] == 0) return -1;
    for (; i >= 0; --i)
        if (c.states[i] == state) return i;
    return -1;
}

// For a pos that is already a start this is the chunk holding it, because the next chunk's key is
// above this one's last start. For a new start it is the chunk where it may go without breaking
// the order of keys.
BlockMap::Chunks::iterator BlockMap::chunkFor(int64_t pos) {
    return std::prev(chunks_.upper_bound(pos));
}

BlockMap::Chunk& BlockMap::own(Chunks::iterator it) {
    // A chunk held by this map alone cannot gain another holder meanwhile: only a map that holds
    // it can be copied to share it, and this one is not copied while it changes. The fence
    // orders the last reads of the holders that let go of it before the writes that follow.
    if (it->second.use_count() != 1)
        it->second = std::make_shared<Chunk>(*it->second);
    else
        std::atomic_thread_fence(std::memory_order_acquire);
    // The cast is allowed because the chunks are created as non-const Chunk objects; only the
    // map's pointers to them are const. References taken before this call may still show the old
    // chunk, so callers go on with the returned one.
    return const_cast<Chunk&>(*it->second);
}

unsigned BlockMap::pendingFlags(const Chunk& c) {
    unsigned flags = 0;
    for (int p = 0; p < Pending; ++p)
        if (c.pending[p] > 0) flags |= 1u << p;
    return flags;
}

// `before` is pendingFlags from before the change. The sets are touched only where a count went
// from zero to more or back, so most edits inside a chunk cost no set operation.
void BlockMap::reindex(Chunks::iterator it, unsigned before) {
    const unsigned now = pendingFlags(*it->second);
    for (int p = 0; p < Pending; ++p) {
        const unsigned bit = 1u << p;
        if ((now & bit) && !(before & bit)) pending_[p].insert(it->first);
        if (!(now & bit) && (before & bit)) pending_[p].erase(it->first);
    }
}

// Leaves blocks_ alone: eraseStarts subtracts the blocks it loses, while settle has already moved
// them elsewhere.
BlockMap::Chunks::iterator BlockMap::dropChunk(Chunks::iterator it) {
    for (int p = 0; p < Pending; ++p) pending_[p].erase(it->first);
    return chunks_.erase(it);
}

// Gives a chunk a new key in chunks_ and in the pending sets without copying its blocks. The key
// must stay above the last start of the chunk before and not above the first start this chunk has
// or is about to get. Use the returned iterator afterwards.
BlockMap::Chunks::iterator BlockMap::rekey(Chunks::iterator it, int64_t key) {
    const unsigned flags = pendingFlags(*it->second);
    for (int p = 0; p < Pending; ++p)
        if (flags & (1u << p)) {
            pending_[p].erase(it->first);
            pending_[p].insert(key);
        }
    auto node = chunks_.extract(it);
    node.key() = key;
    return chunks_.insert(std::move(node)).position;
}

// Adds a start that must not exist yet, and keeps blocks_ and the pending index in step. The first
// chunk gets key 0 and is not rekeyed or dropped later, so every pos from 0 up finds a chunk.
void BlockMap::insertStart(int64_t pos, MapState state) {
    if (chunks_.empty()) chunks_.emplace(0, std::make_shared<Chunk>());
    auto it = chunkFor(pos);
    int i = static_cast<int>(
        std::lower_bound(it->second->starts, it->second->starts + it->second->count, pos) -
        it->second->starts);
    // A full chunk passes a block to a neighbour with room before it is split, so that a map
    // changed here and there keeps its chunks nearly full.
    const auto next = std::next(it);
    if (it->second->count == ChunkBlocks && next != chunks_.end() &&
        next->second->count < ChunkBlocks) {
        // The new start belongs after all blocks of the full chunk, so it becomes the first of the
        // next one, whose key is lowered to pos before the start is put in.
        if (i == ChunkBlocks) {
            it = rekey(next, pos);
            i = 0;
        } else {
            const unsigned before = pendingFlags(*it->second),
                           beforeNext = pendingFlags(*next->second);
            MoveBlocks(own(it), ChunkBlocks - 1, 1, own(next), 0);
            reindex(it, before);
            reindex(next, beforeNext);
            rekey(next, next->second->starts[0]);
        }
    } else if (it->second->count == ChunkBlocks && i > 0 && it != chunks_.begin() &&
               std::prev(it)->second->count < ChunkBlocks) {
        const auto prev = std::prev(it);
        const unsigned before = pendingFlags(*it->second), beforePrev = pendingFlags(*prev->second);
        MoveBlocks(own(it), 0, 1, own(prev), prev->second->count);
        reindex(it, before);
        reindex(prev, beforePrev);
        --i;
        // With i now 0 the new start will come before the remaining ones, so the key has to be pos
        // and not the present first start, which is higher.
        it = rekey(it, i == 0 ? pos : it->second->starts[0]);
    }
    if (it->second->count == ChunkBlocks) {
        const unsigned before = pendingFlags(*it->second);
        Chunk& full = own(it);
        auto fresh = std::make_shared<Chunk>();
        // A map grows mostly where a pass reads, next to the one block it has not reached yet
        // (or at the very end, as a map is loaded): split there, the blocks it leaves behind
        // stay in full chunks. Elsewhere in halves.
        const int keep = i <= 1 || i >= ChunkBlocks - 1 ? i : ChunkBlocks / 2;
        // When everything stays in the old chunk the new one is still empty, and its key is the
        // start it is about to receive.
        const int64_t key = keep < ChunkBlocks ? full.starts[keep] : pos;
        fresh->count = ChunkBlocks - keep;
        std::memcpy(fresh->starts, full.starts + keep, sizeof(int64_t) * fresh->count);
        std::memcpy(fresh->states, full.states + keep, sizeof(MapState) * fresh->count);
        for (int j = 0; j < fresh->count; ++j)
            if (const int p = PendingOf(fresh->states[j]); p >= 0) {
                ++fresh->pending[p];
                --full.pending[p];
            }
        full.count = keep;
        reindex(it, before);
        auto made = chunks_.emplace_hint(std::next(it), key, std::move(fresh));
        reindex(made, 0);
        // A start just below the new chunk's key stays in the old one, which has room now.
        if (i > keep || keep == ChunkBlocks) {
            it = made;
            i -= keep;
        }
    }
    const unsigned before = pendingFlags(*it->second);
    Chunk& c = own(it);
    std::memmove(c.starts + i + 1, c.starts + i, sizeof(int64_t) * (c.count - i));
    std::memmove(c.states + i + 1, c.states + i, sizeof(MapState) * (c.count - i));
    c.starts[i] = pos;
    c.states[i] = state;
    ++c.count;
    if (const int p = PendingOf(state); p >= 0) ++c.pending[p];
    ++blocks_;
    reindex(it, before);
}

void BlockMap::eraseStart(int64_t pos) {
    eraseStarts(pos, pos + 1);
}

// Removes the starts in [from, to), so their bytes fall to the block before. Start 0 has to stay,
// as nothing before it could take them; mark keeps to this by erasing only above 0.
void BlockMap::eraseStarts(int64_t from, int64_t to) {
    if (chunks_.empty() || from >= to) return;
    auto it = chunkFor(from);
    const int64_t firstKey = it->first;
    int64_t lastKey = firstKey;
    while (it != chunks_.end() && it->first < to) {
        const Chunk& seen = *it->second;
        const int lo = static_cast<int>(
            std::lower_bound(seen.starts, seen.starts + seen.count, from) - seen.starts);
        const int hi = static_cast<int>(
            std::lower_bound(seen.starts, seen.starts + seen.count, to) - seen.starts);
        lastKey = it->first;
        if (lo == hi) {
            ++it;
            continue;
        }
        const unsigned before = pendingFlags(seen);
        // A chunk that loses all its blocks is dropped whole, without copying it if shared. The
        // first one stays even then, because lookups need a chunk with key 0.
        if (lo == 0 && hi == seen.count && it != chunks_.begin()) {
            blocks_ -= static_cast<size_t>(seen.count);
            it = dropChunk(it);
            continue;
        }
        Chunk& c = own(it);
        for (int j = lo; j < hi; ++j)
            if (const int p = PendingOf(c.states[j]); p >= 0) --c.pending[p];
        std::memmove(c.starts + lo, c.starts + hi, sizeof(int64_t) * (c.count - hi));
        std::memmove(c.states + lo, c.states + hi, sizeof(MapState) * (c.count - hi));
        c.count -= hi - lo;
        blocks_ -= static_cast<size_t>(hi - lo);
        reindex(it, before);
        ++it;
    }
    // Only the chunks at the two ends can have been left partly filled.
    settle(lastKey);
    // The last chunk is settled first: settling the first one may drop or rekey the chunk after
    // it, and lastKey would then no longer be found.
    settle(firstKey);
}

// Refills a chunk that is less than a quarter full from the one after it, or joins the last chunk
// to the one before. A key whose chunk is gone is ignored.
void BlockMap::settle(int64_t key) {
    auto it = chunks_.find(key);
    if (it == chunks_.end() || it->second->count >= ChunkBlocks / 4) return;
    auto next = std::next(it);
    if (next == chunks_.end()) {
        // The last chunk: joined to the one before when they fit in one.
        if (it == chunks_.begin()) return;
        next = it;
        it = std::prev(it);
        if (it->second->count + next->second->count > ChunkBlocks) return;
    }
    const Chunk& right = *next->second;
    const unsigned beforeLeft = pendingFlags(*it->second), beforeRight = pendingFlags(right);
    const int total = it->second->count + right.count;
    // All of the right one when they fit in one, else half the difference, which leaves both at
    // least a quarter full.
    const int moved = total <= ChunkBlocks ? right.count : (right.count - it->second->count) / 2;
    if (moved <= 0) return;
    // Moving blocks always goes from the right chunk to the end of the left one, so the left key
    // stays valid and only the right one may need a new key.
    Chunk& left = own(it);
    std::memcpy(left.starts + left.count, right.starts, sizeof(int64_t) * moved);
    std::memcpy(left.states + left.count, right.states, sizeof(MapState) * moved);
    for (int j = 0; j < moved; ++j)
        if (const int p = PendingOf(right.states[j]); p >= 0) ++left.pending[p];
    left.count += moved;
    reindex(it, beforeLeft);
    if (moved == right.count) {
        dropChunk(next);
        return;
    }
    Chunk& rest = own(next);
    for (int j = 0; j < moved; ++j)
        if (const int p = PendingOf(rest.states[j]); p >= 0) --rest.pending[p];
    std::memmove(rest.starts, rest.starts + moved, sizeof(int64_t) * (rest.count - moved));
    std::memmove(rest.states, rest.states + moved, sizeof(MapState) * (rest.count - moved));
    rest.count -= moved;
    reindex(next, beforeRight);
    // Its first start moved on; the key must not stay at or below the left one's last.
    rekey(next, rest.starts[0]);
}

// Changes the state of the block starting exactly at pos, which must be an existing start. It does
// not merge equal neighbours; mark does that afterwards.
void BlockMap::setState(int64_t pos, MapState state) {
    auto it = chunkFor(pos);
    const Chunk& seen = *it->second;
    const int i = static_cast<int>(std::lower_bound(seen.starts, seen.starts + seen.count, pos) -
                                   seen.starts);
    if (seen.states[i] == state) return;
    const unsigned before = pendingFlags(seen);
    Chunk& c = own(it);
    if (const int p = PendingOf(c.states[i]); p >= 0) --c.pending[p];
    if (const int p = PendingOf(state); p >= 0) ++c.pending[p];
    c.states[i] = state;
    reindex(it, before);
}

// Makes pos a block start without changing any state, so for a moment two neighbours may be equal.
// 0 and size_ need no split.
void BlockMap::split(int64_t pos) {
    if (pos <= 0 || pos >= size_) return;
    const At at = blockAt(pos);
    if (at.start() != pos) insertStart(pos, at.state());
}

// Sets [pos, pos + size), cut to the map, to one state and keeps neighbouring blocks different. In
// a map of 100 bytes in state A, marking 20 bytes at 40 as B gives starts 0, 40 and 60; marking
// them A again erases 60 and then 40, leaving one block.
void BlockMap::mark(int64_t pos, int64_t size, MapState status) {
    // A size of 0 or less, or an end past INT64_MAX, makes the range empty and nothing is marked.
    // The end is taken before pos is raised to 0, so 30 bytes at -10 mark [0, 20).
    const int64_t end = std::min(size_, size > 0 && pos <= INT64_MAX - size ? pos + size : pos);
    pos = std::max<int64_t>(pos, 0);
    if (pos >= end) return;
    split(pos);
    split(end);
    // The blocks of [pos, end) give way to one, which then merges with its neighbours.
    eraseStarts(pos + 1, end);
    setState(pos, status);
    if (end < size_ && blockAt(end).state() == status) eraseStart(end);
    if (pos > 0 && blockAt(pos - 1).state() == status) eraseStart(pos);
}

void BlockMap::append(int64_t size, MapState status) {
    if (size <= 0) return;
    const Chunk* last = chunks_.empty() ? nullptr : std::prev(chunks_.end())->second.get();
    // The start goes in at the old size_, before it grows. A last block of the same state needs no
    // new start, as it simply reaches to the new end.
    if (!last || last->states[last->count - 1] != status) insertStart(size_, status);
    size_ += size;
}

MapState BlockMap::stateAt(int64_t pos) const {
    return pos >= 0 && pos < size_ ? blockAt(pos).state() : MapState::NotTried;
}

// Returns the first stretch of the state within [from, to), cut to those bounds, or a range of
// size 0 when there is none. A block already running at `from` is reported from there, not from
// its own start.
ByteRange BlockMap::next(MapState status, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size_);
    if (from >= to) return {std::max(to, int64_t{0}), 0};
    At at = blockAt(from);
    if (at.state() == status) return {from, std::min(endOf(at), to) - from};
    if (const int p = PendingOf(status); p >= 0) {
        if (const int i = findIn(*at.chunk->second, status, at.i + 1); i >= 0) {
            at.i = i;
        } else {
            const auto key = pending_[p].upper_bound(at.chunk->first);
            // A key is not above its chunk's first start, so a key at or past `to` rules out that
            // chunk and those after it.
            if (key == pending_[p].end() || *key >= to) return {to, 0};
            at.chunk = chunks_.find(*key);
            at.i = findIn(*at.chunk->second, status, 0);
        }
    } else {
        do {
            if (!stepForward(at)) return {to, 0};
        } while (at.start() < to && at.state() != status);
    }
    if (at.start() >= to) return {to, 0};
    return {at.start(), std::min(endOf(at), to) - at.start()};
}

// The mirror of next: returns the last stretch of the state in [from, to), cut to the bounds, or
// size 0 at the lower bound.
ByteRange BlockMap::previous(MapState status, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size_);
    if (from >= to) return {std::min(from, size_), 0};
    At at = blockAt(to - 1);
    if (at.state() != status) {
        if (const int p = PendingOf(status); p >= 0) {
            if (const int i = findBackIn(*at.chunk->second, status, at.i - 1); i >= 0) {
                at.i = i;
            } else {
                // The last chunk with a block of the status before the one holding to - 1.
                const auto key = pending_[p].lower_bound(at.chunk->first);
                if (key == pending_[p].begin()) return {from, 0};
                at.chunk = chunks_.find(*std::prev(key));
                at.i = findBackIn(*at.chunk->second, status, at.chunk->second->count - 1);
            }
        } else {
            do {
                if (at.start() <= from || !stepBack(at)) return {from, 0};
            } while (at.state() != status);
        }
    }
    // The index search does not look at `from`, so the block found may end at or before it; then e
    // is not above b and the result is empty.
    const int64_t b = std::max(at.start(), from), e = std::min(endOf(at), to);
    return e > b ? ByteRange{b, e - b} : ByteRange{from, 0};
}

// Each search resumes at the end of the stretch before, so the sum covers only bytes inside the
// bounds and ends at the first empty result.
int64_t BlockMap::count(MapState status, int64_t from, int64_t to) const {
    int64_t sum = 0;
    for (ByteRange r = next(status, from, to); r.size > 0; r = next(status, r.end(), to))
        sum += r.size;
    return sum;
}

std::vector<ByteRange> BlockMap::areas(MapState status, int64_t from, int64_t to) const {
    std::vector<ByteRange> out;
    for (ByteRange r = next(status, from, to); r.size > 0; r = next(status, r.end(), to))
        out.push_back(r);
    return out;
}

}  // namespace velmora
