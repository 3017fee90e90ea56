#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace velmora {

// A flag that one thread sets while another reads it, used like a plain bool.
class SharedFlag {
public:
    SharedFlag& operator=(bool on) {
        value_.store(on, std::memory_order_release);
        return *this;
    }
    operator bool() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> value_{false};
};

// The run state shared by the engine, the pause protocol, the throughput accounting, the progress
// window and the progress-file writer. One instance lives for the whole program. The windows run
// the engine on a thread of its own: the Pause button's flag, set while the engine copies, is a
// SharedFlag; the windows touch the other fields only while the engine waits for them (in a
// pause), and that hand-over orders the accesses.
struct CopyRun {
    SharedFlag PauseRequested;   // Pause pressed, pause not yet taken
    std::string CurrentSource;   // source path of the row being copied
    std::string CurrentTarget;   // target path of that row, folder targets completed
    std::string CurrentMap;      // a rescued row's map; empty in a plain copy
    int64_t SourceSize = 0;      // bytes
    int64_t CurrentPos = 0;      // 0-based offset of the block being read, or of the next one
    int64_t SpeedMarkPos = 0;    // CurrentPos when the current speed interval began
    int64_t SliceStartTick = 0;  // tick (ms) at which the current timing slice began
    int64_t ElapsedMs = 0;       // copying time of the run, pauses left out
    double TotalBytes = 0.0;     // range lengths of the files that reached their end step
};

}  // namespace velmora
