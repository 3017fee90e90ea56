#pragma once
#include <cstdint>

namespace velmora {

// Returns milliseconds from a monotonic clock; 64 bits, so it never wraps in practice.
int64_t TickCountMs();

}  // namespace velmora
