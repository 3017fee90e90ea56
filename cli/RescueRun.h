#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CopyRun.h"
#include "RowPlan.h"

namespace velmora::cli {

class Terminal;

// The options of a map-driven rescue, as the command line and the settings give them.
struct RescueSetup {
    RowRules rules;
    bool sectorAsked = false;              // the sector size was given with --sub-block
    std::vector<std::string> mapComments;  // head every map written
};

// One row of a rescue: its source and the files it writes.
struct RescueRow {
    std::string source, target, map;
    bool conflicting = false;  // it would write over a file that the run reads or writes
};

// Returns the rows of a rescue from each SOURCE and DEST. A row whose target or map is a source
// of the run, or a file that an earlier row writes, is marked conflicting. Called before anything
// is written: files are compared by identity, and making a file changes its identity.
std::vector<RescueRow> PlanRescue(const std::vector<std::pair<std::string, std::string>>& rows);

// Checks what every row that is to run allows before anything is touched; throws UsageError
// with one line for a map that is broken, belongs to a source of another size, cannot be read
// or cannot be replaced, or records bytes of a target that is gone or shorter than those bytes.
void CheckRescueRows(const std::vector<RescueRow>& rows);

// Checks the maps that a run with --maps and --append carries over before anything is touched;
// throws UsageError with one line for a map that is broken or cannot be read.
void CheckCarriedMaps(const std::vector<std::pair<std::string, std::string>>& rows);

// Rescues the rows in order, reporting through the terminal as the copy engine does; a
// conflicting row is not opened. A stop ends the run with the map saved. Returns false when the
// run ended on an error already shown.
bool RunRescue(const std::vector<RescueRow>& rows, const RescueSetup& setup, CopyRun& run,
               Terminal& terminal);

}  // namespace velmora::cli
