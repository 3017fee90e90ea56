#include "ProgressFile.h"

#include <vector>

#include "LineFile.h"
#include "TextValues.h"

namespace velmora {
namespace {

using textvalues::Has;
using textvalues::ValueOf;

constexpr size_t PathChars = 250;
constexpr size_t NumberChars = 20;

// What one read of a progress file has done so far.
struct Reading {
    ProgressRows& rows;
    OptionControls& options;
    int addedRow = -1;  // the row this read added last; a Target= line goes there

    void apply(const std::string& line) {
        const std::string upper = textvalues::UpperAscii(line);
        // Keys match in any letter case, but paths keep theirs: the file system tells "a.bin"
        // from "A.BIN". Upper-casing is byte for byte, so positions agree in both lines.
        if (Has(upper, "SOURCE=")) addedRow = rows.addRow(ValueOf(line, "SOURCE=", PathChars));
        if (Has(upper, "TARGET=") && addedRow >= 0) {
            rows.setRowTarget(addedRow, ValueOf(line, "TARGET=", PathChars));
        }
        if (Has(upper, "RANGEFROM=")) {
            options.setStartPosText(ValueOf(upper, "RANGEFROM=", NumberChars));
        }
        if (Has(upper, "RANGETO=")) {
            options.setEndPosText(ValueOf(upper, "RANGETO=", NumberChars));
        }
    }
};

}  // namespace

void SaveProgress(const std::string& path, const CopyRun& run, const std::string& endPosText) {
    // The first byte not yet handled, counted from 1 like the start box.
    const int64_t resumeFrom = run.CurrentPos + 1;
    WriteLines(path, {
                         "Source=" + run.CurrentSource,
                         "Target=" + run.CurrentTarget,
                         "RangeFrom=" + std::to_string(resumeFrom),
                         "RangeTo=" + endPosText,
                     });
}

void LoadProgress(const std::string& path, ProgressRows& rows, OptionControls& options) {
    Reading reading{rows, options};
    std::vector<std::string> readBeforeFailure;
    std::vector<std::string> lines;
    try {
        lines = ReadLines(path, &readBeforeFailure);
    } catch (const FileError&) {
        for (const auto& line : readBeforeFailure) reading.apply(line);
        throw;
    }
    for (const auto& line : lines) reading.apply(line);
    options.setRangeChecked(true);
    options.setAppendChecked(true);
}

}  // namespace velmora
