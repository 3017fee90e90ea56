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

// What is left for the scrape when it is about to begin: the areas no read has settled yet, and
// what trying each of their sectors would cost at the failing reads' pace seen so far.
struct ScrapeOutlook {
    int64_t areas = 0, bytes = 0, sectors = 0;
    // Areas of about `bandSize` bytes that come back every `period` bytes (0: none found), as the
    // bands of tracks a dead head leaves; `banded` of the areas are such bands.
    int64_t period = 0, bandSize = 0, banded = 0;
    int64_t failedReadMs = 0;  // the mean time of a failing read so far; 0: none was timed
    int64_t estimateMs = 0;    // sectors at that pace
    bool skipped = false;      // the scrape is left for a later run

    // Worth a line of its own: the scrape is skipped, meets a dead head's bands, or would take a
    // minute or more. A few bad sectors scraped in a moment are told by nothing new.
    bool worthTelling() const { return skipped || period > 0 || estimateMs >= 60'000; }
};

}  // namespace velmora
