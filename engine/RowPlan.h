#pragma once
#include <cstdint>
#include <string>

#include "EngineInterfaces.h"
#include "Rescue.h"
#include "RunOptions.h"

namespace velmora {

// What decides how the rows of a run are set up, as the run's options give it. Both runners set up
// every row from these, so a row copies the same part of its source to the same file whichever of
// them copies it.
struct RowRules {
    bool range = false;
    int64_t rangeFirst = 1, rangeLast = 0;  // 1-based, the end inclusive, as RunOptions has them
    bool append = false;
    int64_t blockSize = 256 * 1024;
    // A rescue's own: the size of its fine reads (before a source's unit raises it), its passes
    // over the bad sectors, and the byte it writes over what it could not read.
    int64_t sectorSize = 512;
    int retryPasses = 0;
    unsigned char fill = 0;
    bool scrape = true;
    int64_t minReadRate = -1;
};

// Returns the rules of a plain run under `options`; a rescue's own keep their defaults.
RowRules PlainRules(const RunOptions& options);

// Returns the file a row writes: a target ending in "/" is a folder, completed with the source's
// file name.
std::string TargetFile(const std::string& source, const std::string& target);

// One row, set up.
struct RowPlan {
    RowRange range;        // the files, the target completed, and the part of the source copied
    RescueOptions rescue;  // how a rescue of the row reads it
};

// Returns the plan of the row that copies `source`, of `sourceSize` bytes, to `target` under
// `rules`. `unit` is the size in which the source is read once it is read directly.
RowPlan PlanRow(const std::string& source, const std::string& target, int64_t sourceSize,
                int64_t unit, const RowRules& rules);

}  // namespace velmora
