/*
 * Truncates steady-clock time to whole milliseconds; only differences between readings carry
 * meaning.
 */
#include "TickCount.h"

#include <chrono>

namespace velmora {

int64_t TickCountMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
