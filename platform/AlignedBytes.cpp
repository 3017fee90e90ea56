/*
 * Widens a byte range to whole units for one read, straight into the caller's buffer when
 * everything is aligned, otherwise through the spare buffer.
 */
#include "AlignedBytes.h"

#include <algorithm>
#include <cstring>

namespace velmora {

int64_t ReadInUnits(int64_t unit, int64_t memoryUnit, void* out, int64_t pos, int64_t count,
                    AlignedBytes& spare, const UnitReader& readUnits) {
    if (count <= 0) return 0;
    unit = std::max<int64_t>(unit, 1);
    const int64_t begin = pos - pos % unit;
    // With unit 512, pos 700 and count 100, the read covers 512 to 1024.
    const int64_t end = (pos + count + unit - 1) / unit * unit;
    const auto address = reinterpret_cast<std::uintptr_t>(out);
    if (begin == pos && end == pos + count &&
        address % static_cast<std::uintptr_t>(memoryUnit) == 0)
        return readUnits(out, pos, count);
    if (spare.size() < static_cast<size_t>(end - begin))
        spare.resize(static_cast<size_t>(end - begin));
    const int64_t got = readUnits(spare.data(), begin, end - begin);
    if (got < 0) return -1;
    // Takes off the lead-in bytes: in that example 188, so a short read of 200 delivers 12, and
    // one of 150 delivers 0.
    const int64_t delivered = std::clamp<int64_t>(got - (pos - begin), 0, count);
    std::memcpy(out, spare.data() + (pos - begin), static_cast<size_t>(delivered));
    return delivered;
}

}  // namespace velmora
