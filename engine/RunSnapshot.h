#pragma once
#include <cstdint>
#include <string>

#include "RescueStatus.h"  // RescuePhase

namespace velmora {

// Where a run stood after its last block, as it is published for a front end that paints it on a
// timer of its own while the engine copies on another thread: what the progress window paints on
// its refresh, and what a progress file saved while the engine copies is made from.
struct RunSnapshot {
    std::string source, target;  // the row being copied
    std::string map;             // a rescued row's map
    int64_t sourceSize = 0;
    int64_t rangeStart = 0;      // first byte of the file's range
    int64_t rangeBytes = 0;      // bytes in it
    int64_t position = 0;        // CurrentPos after the last block handled
    int64_t shownPosition = -1;  // lbPos, one-based; -1 before the first read
    int64_t fileDone = -1;       // pbCurrentFile's position; -1 before the first file
    int attempt = 0;             // the retry panel's count; 0 while it is hidden
    std::string speed;           // lbSpeed
    // The file of a folder row being copied, named with no step of its own (a step per file
    // would cost a tree of small files more than its copy); the serial moves on with each file.
    std::string treeFile;
    int64_t treeFileSerial = 0;

    // A rescue's own: its pass (for a retry pass, which one) and the bytes of the row's range by
    // their state.
    bool rescue = false;
    RescuePhase phase = RescuePhase::Copy;
    int pass = 0;
    int64_t rescued = 0;      // read
    int64_t bad = 0;          // unreadable
    int64_t toTry = 0;        // not tried, to trim or to scrape
    int64_t hungSeconds = 0;  // how long the read under way has hung, once told; 0: it has not

    // Position and the bytes handled move on together, block by block, also over given-up blocks.
    int64_t bytesDone() const { return position - rangeStart; }
};

}  // namespace velmora
