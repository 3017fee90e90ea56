/*
 * Keeps the state of every byte in [0, size_) as a sorted map from block start to state; a block
 * ends where the next one starts, or at size_. The starts of blocks in three of the states are
 * also held in ordered sets, so that next and previous can look them up instead of walking the
 * map. Each change to a start must therefore reach both the map and the matching set. mark and
 * append merge equal neighbours, and count and areas are built on repeated calls of next.
 */
#include "BlockMap.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

namespace velmora {

// A negative size counts as 0, and an empty map holds no block at all; otherwise the first block
// starts at 0.
BlockMap::BlockMap(int64_t size, MapState status) : size_(std::max<int64_t>(size, 0)) {
    if (size_ > 0) add(0, status);
}

std::vector<MapBlock> BlockMap::blocks() const {
    std::vector<MapBlock> out;
    out.reserve(starts_.size());
    forEachBlock([&](const MapBlock& b) { out.push_back(b); });
    return out;
}

int64_t BlockMap::endOf(Starts::const_iterator it) const {
    ++it;
    return it == starts_.end() ? size_ : it->first;
}

// Needs 0 <= pos < size_, since an empty map has nothing to step back to. With starts 0 and 50,
// position 49 finds 50 and steps back to 0, while position 50 gives the block at 50.
BlockMap::Starts::const_iterator BlockMap::blockAt(int64_t pos) const {
    return std::prev(starts_.upper_bound(pos));
}

std::set<int64_t>* BlockMap::indexOf(MapState status) {
    return const_cast<std::set<int64_t>*>(std::as_const(*this).indexOf(status));
}

const std::set<int64_t>* BlockMap::indexOf(MapState status) const {
    switch (status) {
        case MapState::NotTried:
            return &untried_;
        case MapState::NotTrimmed:
            return &untrimmed_;
        case MapState::NotScraped:
            return &unscraped_;
        default:
            // The remaining states have no set; next and previous then walk the blocks.
            return nullptr;
    }
}

void BlockMap::add(int64_t pos, MapState status) {
    starts_.emplace_hint(starts_.lower_bound(pos), pos, status);
    if (auto* index = indexOf(status)) index->insert(pos);
}

BlockMap::Starts::iterator BlockMap::remove(Starts::iterator it) {
    // The set entry goes first, because the iterator is invalid once the block is erased.
    if (auto* index = indexOf(it->second)) index->erase(it->first);
    return starts_.erase(it);
}

// Leaves two neighbours of the same state, which mark resolves before it returns.
void BlockMap::split(int64_t pos) {
    if (pos <= 0 || pos >= size_) return;
    const auto it = blockAt(pos);
    if (it->first != pos) add(pos, it->second);
}

void BlockMap::mark(int64_t pos, int64_t size, MapState status) {
    // The end is computed before pos is raised to 0, so mark(-10, 30) covers [0, 20). A size that
    // is not positive, or a sum that would overflow, gives an empty range and changes nothing.
    const int64_t end = std::min(size_, size > 0 && pos <= INT64_MAX - size ? pos + size : pos);
    pos = std::max<int64_t>(pos, 0);
    if (pos >= end) return;
    split(pos);
    split(end);
    // The blocks of [pos, end) give way to one, which then merges with its neighbours.
    auto it = starts_.find(pos);
    while (it != starts_.end() && it->first < end) it = remove(it);
    // Dropping the start of an equal block on the right lets the new one run on over it. Likewise
    // on the left: if [20, 50) has the status already, marking [50, 60) adds no start and the
    // block at 20 now reaches 60.
    if (it != starts_.end() && it->second == status) remove(it);
    const bool joinsPrevious = pos > 0 && blockAt(pos - 1)->second == status;
    if (!joinsPrevious) add(pos, status);
}

void BlockMap::append(int64_t size, MapState status) {
    if (size <= 0) return;
    // When the last block has the same state, raising size_ alone extends it.
    if (starts_.empty() || std::prev(starts_.end())->second != status) {
        starts_.emplace_hint(starts_.end(), size_, status);
        if (auto* index = indexOf(status)) index->emplace_hint(index->end(), size_);
    }
    size_ += size;
}

MapState BlockMap::stateAt(int64_t pos) const {
    return pos >= 0 && pos < size_ ? blockAt(pos)->second : MapState::NotTried;
}

ByteRange BlockMap::next(MapState status, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size_);
    if (from >= to) return {std::max(to, int64_t{0}), 0};
    auto at = blockAt(from);
    // The block holding from usually starts before it, so the search for later starts would miss
    // it.
    if (at->second == status) return {from, std::min(endOf(at), to) - from};
    if (const auto* index = indexOf(status)) {
        const auto s = index->upper_bound(from);
        if (s == index->end() || *s >= to) return {to, 0};
        at = starts_.find(*s);
    } else {
        while (++at != starts_.end() && at->first < to && at->second != status) {
        }
        if (at == starts_.end() || at->first >= to) return {to, 0};
    }
    return {at->first, std::min(endOf(at), to) - at->first};
}

ByteRange BlockMap::previous(MapState status, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size_);
    if (from >= to) return {std::min(from, size_), 0};
    auto at = blockAt(to - 1);
    if (at->second != status) {
        if (const auto* index = indexOf(status)) {
            // The last block of the status that starts before the one holding to - 1.
            auto s = index->lower_bound(at->first);
            if (s == index->begin()) return {from, 0};
            at = starts_.find(*std::prev(s));
        } else {
            do {
                // Blocks further left end at or before from, so the walk can stop here.
                if (at == starts_.begin() || at->first <= from) return {from, 0};
                --at;
            } while (at->second != status);
        }
    }
    const int64_t b = std::max(at->first, from), e = std::min(endOf(at), to);
    // The block found may lie wholly before from: for [0, 20) and a search in [30, 45), b is 30
    // and e is 20, so the result is empty.
    return e > b ? ByteRange{b, e - b} : ByteRange{from, 0};
}

int64_t BlockMap::count(MapState status, int64_t from, int64_t to) const {
    int64_t sum = 0;
    // A found range is never empty, so each search starts further right and the loop ends.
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
