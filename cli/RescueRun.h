#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CopyRun.h"

namespace velmora::cli {

class Terminal;

// The options of a map-driven rescue, as the command line and the settings give them.
struct RescueSetup {
    int64_t blockSize = 256 * 1024;
    int64_t sectorSize = 512;
    bool sectorAsked = false;  // given with --sub-block
    int retryPasses = 0;
    unsigned char fill = 0;
    bool rangeChecked = false;
    std::string startPosText, endPosText;  // the range boxes' texts and rules
    std::vector<std::string> mapComments;  // head every map written
};

// Returns the target file of a row whose DEST may be a folder.
std::string TargetFile(const std::string& source, const std::string& dest);

// Checks what every row's map allows before anything is touched; throws UsageError with one
// line for a map that is broken, belongs to a source of another size, cannot be read or cannot
// be written, or records bytes of a target that is gone.
void CheckRescueRows(const std::vector<std::pair<std::string, std::string>>& rows);

// Checks the maps that a run with --maps and --append carries over before anything is touched;
// throws UsageError with one line for a map that is broken or cannot be read.
void CheckCarriedMaps(const std::vector<std::pair<std::string, std::string>>& rows);

// Rescues the rows in order, reporting through the terminal as the copy engine does. A stop ends
// the run with the map saved. Returns false when the run ended on an error already shown.
bool RunRescue(const std::vector<std::pair<std::string, std::string>>& rows,
               const RescueSetup& setup, CopyRun& run, Terminal& terminal);

}  // namespace velmora::cli
