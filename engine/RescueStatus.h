#pragma once
#include <cstdint>

namespace velmora {

enum class RescuePhase { Copy, CopyBackward, Trim, Scrape, Retry, Fill, Done };

// The areas a planned rescue works on whole before the rest: the file systems' own structures,
// then the contents of their files.
enum class PlanTier { Structures, Contents };

// What a rescue shows while it runs. Byte counts are within the range.
struct RescueStatus {
    RescuePhase phase = RescuePhase::Copy;
    int pass = 1;          // the retry pass, counting from 1, in RescuePhase::Retry
    int64_t rescued = 0;   // "+"
    int64_t toTry = 0;     // "?", "*" and "/"
    int64_t bad = 0;       // "-"
    int64_t position = 0;  // of the read just made
    int64_t failedReads = 0;
    int64_t bytesPerSecond = 0;  // over the last second or so
};

}  // namespace velmora
