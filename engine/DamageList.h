#pragma once
#include <cstdint>
#include <vector>

#include "ByteRange.h"

namespace velmora {

// The unreadable ranges of one source, kept sorted and merged as they arrive.
class DamageList {
public:
    void add(int64_t pos, int64_t size);
    void clear() { ranges_.clear(); }
    const std::vector<ByteRange>& ranges() const { return ranges_; }
    // Returns the number of unreadable bytes.
    int64_t total() const;

private:
    std::vector<ByteRange> ranges_;
};

}  // namespace velmora
