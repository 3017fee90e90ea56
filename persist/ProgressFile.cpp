#include "ProgressFile.h"

#include <cstdint>
#include <vector>

#include "LineFile.h"
#include "TextValues.h"

namespace velmora {
namespace {

using textvalues::Has;
using textvalues::ValueOf;

constexpr size_t PathChars = 250;
constexpr size_t NumberChars = 20;
constexpr const char* Keys[] = {"SOURCE=", "TARGET=", "RANGEFROM=", "RANGETO="};

// Returns why `value` written after `key` would not come back from the reader, or "".
std::string ValueProblem(const char* what, const std::string& key, const std::string& value,
                         size_t maxChars) {
    // CR ends a line, LF is where the next one would start, Ctrl-Z ends the file.
    if (value.find_first_of("\r\n\x1A") != std::string::npos)
        return std::string("the ") + what + " holds a line break or Ctrl-Z";
    const std::string upper = textvalues::UpperAscii(value);
    for (const char* k : Keys)
        if (Has(upper, k))
            return std::string("the ") + what + " holds \"" + std::string(k) +
                   "\", a key word of progress files";
    if (ValueOf(key + value, key, maxChars) != value)
        return std::string("the ") + what + " is longer than " + std::to_string(maxChars) +
               " characters";
    return {};
}

// Returns true when text is a whole number of at least 1 that fits in 64 bits.
bool IsResumePosition(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) return false;
    const std::string digits = text.substr(first);
    return digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775807");
}

// What one read of a progress file has done so far.
struct Reading {
    ProgressRows& rows;
    FormValues& options;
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
            options.startPos = ValueOf(upper, "RANGEFROM=", NumberChars);
        }
        if (Has(upper, "RANGETO=")) {
            options.endPos = ValueOf(upper, "RANGETO=", NumberChars);
        }
    }
};

// Throws NotAProgressFile when the text was cut short by a NUL byte or names no source: the
// options it would tick and the boxes it would fill would set up a resume of nothing.
void CheckIsProgressFile(const std::string& path, const TextLines& text) {
    if (text.sawNul)
        throw NotAProgressFile("Cannot resume from " + path + ": it is not a text file");
    for (const auto& line : text.lines)
        if (Has(textvalues::UpperAscii(line), "SOURCE=")) return;
    throw NotAProgressFile("Cannot resume from " + path + ": it names no source (no Source= line)");
}

// Throws ProgressRefused when a line with a key holds a line feed: in a file whose lines end in
// CR LF, a lone LF is part of the line, and no value we save holds one, so the file was edited
// with two kinds of line end and its values would be read from the wrong places.
void CheckLineEnds(const std::string& path, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.find('\n') == std::string::npos) continue;
        const std::string upper = textvalues::UpperAscii(line);
        for (const char* key : Keys)
            if (Has(upper, key))
                throw ProgressRefused("Cannot resume from " + path +
                                      ": its lines end in CR LF and in LF alone; save it with "
                                      "one kind of line end throughout");
    }
}

// Throws ProgressRefused when the RangeFrom that the lines leave in the start box is not a whole
// number of at least 1. A file without one leaves the box as it was, as it always has.
void CheckResumePosition(const std::string& path, const std::vector<std::string>& lines) {
    bool seen = false;
    std::string from;
    for (const auto& line : lines) {
        const std::string upper = textvalues::UpperAscii(line);
        if (!Has(upper, "RANGEFROM=")) continue;
        seen = true;
        from = ValueOf(upper, "RANGEFROM=", NumberChars);
    }
    if (seen && !IsResumePosition(from))
        throw ProgressRefused("Cannot resume from " + path + ": RangeFrom \"" + from +
                              "\" is not a whole number of at least 1");
}

}  // namespace

std::string ProgressProblem(const std::string& source, const std::string& target,
                            const std::string& endPosText) {
    for (std::string problem : {ValueProblem("source path", "Source=", source, PathChars),
                                ValueProblem("target path", "Target=", target, PathChars),
                                ValueProblem("range end", "RangeTo=", endPosText, NumberChars)})
        if (!problem.empty()) return problem;
    return {};
}

void SaveProgress(const std::string& path, const CopyRun& run, const std::string& endPosText) {
    if (const std::string problem =
            ProgressProblem(run.CurrentSource, run.CurrentTarget, endPosText);
        !problem.empty())
        throw ProgressRefused("Cannot save progress to " + path + ": " + problem +
                              ", so it would not read back");
    // The first byte not yet handled, counted from 1 like the start box.
    const int64_t resumeFrom = run.CurrentPos + 1;
    WriteLines(path, {
                         "Source=" + run.CurrentSource,
                         "Target=" + run.CurrentTarget,
                         "RangeFrom=" + std::to_string(resumeFrom),
                         "RangeTo=" + endPosText,
                     });
}

void LoadProgress(const std::string& path, ProgressRows& rows, FormValues& options) {
    Reading reading{rows, options};
    std::vector<std::string> readBeforeFailure;
    TextLines text;
    try {
        // Saving refuses a path with CR or LF, so a file without any CR can only be one whose
        // lines end in LF alone.
        text = ReadTextLines(path, LineEnds::CrElseLf, &readBeforeFailure);
    } catch (const FileError&) {
        CheckLineEnds(path, readBeforeFailure);
        CheckResumePosition(path, readBeforeFailure);
        for (const auto& line : readBeforeFailure) reading.apply(line);
        throw;
    }
    CheckIsProgressFile(path, text);
    CheckLineEnds(path, text.lines);
    CheckResumePosition(path, text.lines);
    for (const auto& line : text.lines) reading.apply(line);
    options.range = true;
    options.append = true;
}

}  // namespace velmora
