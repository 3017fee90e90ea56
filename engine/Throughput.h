#pragma once
#include <string>

#include "CopyRun.h"
#include "EngineInterfaces.h"

namespace velmora {

// Copying time in slices that leave out pauses and the gaps between files, and the current speed
// over the open slice.
class Throughput {
public:
    Throughput(CopyRun& run, Clock& clock, ProgressView& view)
        : run_(run), clock_(clock), view_(view) {}

    // Begins a slice now.
    void openSlice() { run_.SliceStartTick = clock_.nowMs(); }
    // Adds the open slice's length to ElapsedMs.
    void closeSlice() { run_.ElapsedMs += clock_.nowMs() - run_.SliceStartTick; }
    // Shows the speed since SpeedMarkPos over the open slice in lbSpeed, then moves the mark.
    void speedSample();
    // The 500 ms timer: close the slice, take a sample, open a new slice.
    void timerTick();

    // Returns the speed text for `bytes` over `ms`, in KiB/s with two decimals.
    static std::string SpeedText(int64_t bytes, int64_t ms);

private:
    CopyRun& run_;
    Clock& clock_;
    ProgressView& view_;
};

}  // namespace velmora
