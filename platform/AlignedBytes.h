#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

namespace velmora {

// The alignment of every buffer that a direct read may fill: a page suits every device.
constexpr std::size_t PageBytes = 4096;

// An allocator of page-aligned memory, so that a block buffer can take a direct read as it is.
template <class T>
struct PageAligned {
    using value_type = T;
    PageAligned() = default;
    template <class U>
    PageAligned(const PageAligned<U>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{PageBytes}));
    }
    void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{PageBytes}); }
    template <class U>
    bool operator==(const PageAligned<U>&) const {
        return true;
    }
};

// A byte buffer that starts on a page boundary.
using AlignedBytes = std::vector<char, PageAligned<char>>;

// Reads whole units at an aligned position into an aligned buffer; returns the count read (less
// at the end of the source) or -1.
using UnitReader = std::function<int64_t(void* buffer, int64_t pos, int64_t count)>;

// Reads [pos, pos + count) as direct reads must be made: widened to whole units of `unit` bytes
// and read by one call of `readUnits`; only the bytes asked for are delivered. A request that is
// aligned already, into a buffer aligned to `memoryUnit`, is read straight into `out`; anything
// else goes through `spare`. Returns the count delivered (less at the end of the source), or -1
// when the read failed.
int64_t ReadInUnits(int64_t unit, int64_t memoryUnit, void* out, int64_t pos, int64_t count,
                    AlignedBytes& spare, const UnitReader& readUnits);

}  // namespace velmora
