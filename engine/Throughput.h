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

    // For a front end without a timer of its own: the timer switched on (its first tick 500 ms
    // from now, by the run's clock) or off, as the engine's setTimerEnabled says, and ticked when
    // its time has come at a call after a block.
    void setTimer(bool on) {
        timerOn_ = on;
        if (on) nextTick_ = clock_.nowMs() + TimerMs;
    }
    void tickIfDue() {
        if (!timerOn_) return;
        if (const int64_t now = clock_.nowMs(); now >= nextTick_) {
            timerTick();
            nextTick_ = now + TimerMs;
        }
    }

    // Returns the speed of `bytes` over `ms`, in KiB/s.
    static long double Speed(int64_t bytes, int64_t ms);

private:
    static constexpr int64_t TimerMs = 500;  // the designed window's timer

    CopyRun& run_;
    Clock& clock_;
    ProgressView& view_;
    bool timerOn_ = false;
    int64_t nextTick_ = 0;
};

}  // namespace velmora
