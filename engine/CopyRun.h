#pragma once
#include <cstdint>
#include <string>

namespace velmora {

// The run state shared by the engine, the pause protocol, the throughput accounting, the progress
// window and the progress-file writer. One instance lives for the whole program; everything
// touches it on the GUI thread, between blocks, so it needs no locking.
struct CopyRun {
    bool KeepAutoPause = false;     // last choice between keep and stop automatic pausing
    bool PauseRequested = false;    // Pause pressed, pause not yet taken
    bool AwaitingDecision = false;  // a pause waits for Continue
    std::string Decision;           // last accepted answer; only its first character counts
    std::string CurrentSource;      // source path of the row being copied
    std::string CurrentTarget;      // target path of that row, folder targets completed
    int64_t SourceSize = 0;         // bytes
    int64_t CurrentPos = 0;         // 0-based offset of the block being read, or of the next one
    int64_t SpeedMarkPos = 0;       // CurrentPos when the current speed interval began
    int64_t SliceStartTick = 0;     // tick (ms) at which the current timing slice began
    int64_t ElapsedMs = 0;          // copying time of the run, pauses left out
    double TotalBytes = 0.0;        // range lengths of the files that reached their end step
};

// The first character of CopyRun::Decision after an accepted answer.
namespace DecisionCode {
constexpr char Continue = 'n';
constexpr char ChangePath = 'p';
constexpr char IgnoreFile = 'i';
constexpr char StopAll = 's';
}  // namespace DecisionCode

}  // namespace velmora
