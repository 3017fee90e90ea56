#pragma once
#include <string>
#include <vector>

#include "CopyRun.h"
#include "FileStream.h"  // FileError
#include "FormValues.h"

namespace velmora {

// Where loading a progress file puts its rows.
class ProgressRows {
public:
    virtual ~ProgressRows() = default;
    virtual int addRow(const std::string& source) = 0;  // appends a row (status and target empty),
                                                        // returns its index
    virtual void setRowTarget(int row, const std::string& target) = 0;
};

// Rows collected in a list, for front ends that add them to their task list later.
class CollectedRows : public ProgressRows {
public:
    struct Row {
        std::string source, target;
    };
    std::vector<Row> rows;
    int addRow(const std::string& source) override {
        rows.push_back({source, {}});
        return static_cast<int>(rows.size()) - 1;
    }
    void setRowTarget(int row, const std::string& target) override { rows.at(row).target = target; }
};

// A progress file refused: it would not read back as written, or it names no place to resume.
class ProgressRefused : public FileError {
public:
    using FileError::FileError;
};

// A file refused as no progress file at all: it is not text, or it names no source.
class NotAProgressFile : public ProgressRefused {
public:
    using ProgressRefused::ProgressRefused;
};

// Returns why a progress file for these values would not read back as written (a line break, a
// key word of the format in any letter case, a value too long for the reader), or "" when it
// would.
std::string ProgressProblem(const std::string& source, const std::string& target,
                            const std::string& endPosText);

// Writes Source=, Target=, RangeFrom= (CurrentPos + 1, 64-bit), RangeTo= (endPosText), replacing
// the file at path. Throws ProgressRefused, writing nothing, when the file would not read back
// (see ProgressProblem); throws FileError when writing fails.
void SaveProgress(const std::string& path, const CopyRun& run, const std::string& endPosText);

// Applies a progress file: rows, start/end boxes, then ticks range and append (not after an I/O
// error, which is thrown as FileError once the lines read before it are applied). Its lines end
// in CR LF as written, or in LF alone in a file without any CR. A file that holds a NUL byte or
// no Source= line throws NotAProgressFile, and a RangeFrom that is not a whole number of at
// least 1, or a line with a key that holds a lone LF, ProgressRefused, with nothing applied: the
// first is some other file chosen by mistake, the others would append the wrong bytes to the
// partial target.
void LoadProgress(const std::string& path, ProgressRows& rows, FormValues& options);

}  // namespace velmora
