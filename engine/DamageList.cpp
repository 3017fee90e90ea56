#include "DamageList.h"

#include <algorithm>

namespace velmora {

void DamageList::add(int64_t pos, int64_t size) {
    if (size <= 0) return;
    // The engine reports in source order, so the common case is an append or an extension of the
    // last range; anything else is placed and merged with its neighbours.
    if (ranges_.empty() || pos > ranges_.back().end()) {
        ranges_.push_back({pos, size});
        return;
    }
    if (pos >= ranges_.back().pos) {
        const int64_t end = std::max(ranges_.back().end(), pos + size);
        ranges_.back().size = end - ranges_.back().pos;
        return;
    }
    ranges_.push_back({pos, size});
    std::sort(ranges_.begin(), ranges_.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges_) {
        if (!merged.empty() && r.pos <= merged.back().end()) {
            merged.back().size = std::max(merged.back().end(), r.end()) - merged.back().pos;
        } else {
            merged.push_back(r);
        }
    }
    ranges_ = std::move(merged);
}

int64_t DamageList::total() const {
    int64_t sum = 0;
    for (const ByteRange& r : ranges_) sum += r.size;
    return sum;
}

}  // namespace velmora
