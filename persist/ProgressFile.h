#pragma once
#include <string>

#include "CopyRun.h"
#include "EngineInterfaces.h"

namespace velmora {

// Where loading a progress file puts its rows.
class ProgressRows {
  public:
    virtual ~ProgressRows() = default;
    virtual int addRow(const std::string& source) = 0;  // appends a row (status and target empty),
                                                        // returns its index
    virtual void setRowTarget(int row, const std::string& target) = 0;
};

// Writes Source=, Target=, RangeFrom= (CurrentPos + 1, 64-bit), RangeTo= (endPosText), replacing
// the file at path. Throws FileError.
void SaveProgress(const std::string& path, const CopyRun& run, const std::string& endPosText);

// Applies a progress file: rows, start/end boxes, then ticks range and append (not after an I/O
// error, which is thrown as FileError once the lines read before it are applied).
void LoadProgress(const std::string& path, ProgressRows& rows, OptionControls& options);

}  // namespace velmora
