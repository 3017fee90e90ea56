#pragma once
#include <cstdint>
#include <stdexcept>

namespace velmora {

constexpr int SizeTableCount = 13;

// Returns 2 to the power `index` for the slider positions 0 to 12; anything else is a
// programming error and throws instead of reading outside the table.
inline int32_t SizeTable(int index) {
    if (index < 0 || index >= SizeTableCount)
        throw std::out_of_range("SizeTable index out of range");
    return int32_t{1} << index;
}

}  // namespace velmora
