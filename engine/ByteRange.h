#pragma once
#include <algorithm>
#include <cstdint>

namespace velmora {

// A byte range of a source, [pos, end()): 0-based position and length. A range of no bytes
// still has a position, where the search that returned it stopped.
struct ByteRange {
    int64_t pos = 0;
    int64_t size = 0;

    // Returns [from, to), empty at from when to is not past it.
    static ByteRange Between(int64_t from, int64_t to) {
        return {from, std::max<int64_t>(to - from, 0)};
    }

    int64_t end() const { return pos + size; }
    bool empty() const { return size <= 0; }
    bool contains(int64_t at) const { return at >= pos && at < end(); }
    // True when the two share a byte.
    bool overlaps(const ByteRange& o) const {
        return pos < o.end() && o.pos < end() && !empty() && !o.empty();
    }
    // Returns the bytes of both: empty (at the later start, kept inside this range) when they
    // share none.
    ByteRange intersect(const ByteRange& o) const {
        const int64_t from = clamp(o.pos);
        return Between(from, std::min(end(), o.end()));
    }
    // Returns at moved into [pos, end()].
    int64_t clamp(int64_t at) const { return std::clamp(at, pos, std::max(pos, end())); }

    bool operator==(const ByteRange&) const = default;
};

}  // namespace velmora
