/*
 * Stores the option controls as plain text lines and reads them back. A switch is saved as a bare
 * word that is present only when it is on, while texts and slider positions follow a key and "=".
 * Loading upper-cases each line and tests it against the keys in turn, so line order matters only
 * where two lines set the same control: the later one wins.
 */
#include "SettingsFile.h"

#include <vector>

#include "LineFile.h"
#include "ParseIntLoose.h"
#include "Paths.h"
#include "TextValues.h"

namespace velmora {
namespace {

using textvalues::Has;
using textvalues::ValueOf;

constexpr size_t ValueChars = 20;

// Applies one line, already in capitals. Every key is tested, in this order, whatever matched
// before it.
void ApplyLine(const std::string& line, OptionControls& options) {
    // The value starts at the key's length, counted from the start of the line: "RANGETO=500"
    // gives "500" from byte 8 on. As the line is already in capitals, letters in a value arrive as
    // capitals too.
    const auto value = [&](const char* key) { return ValueOf(line, key, ValueChars); };
    if (Has(line, "RANGED")) options.setRangeChecked(true);
    if (Has(line, "RANGEFROM=")) options.setStartPosText(value("RANGEFROM="));
    if (Has(line, "RANGETO=")) options.setEndPosText(value("RANGETO="));
    if (Has(line, "PARTPAUSE")) options.setPartPauseChecked(true);
    if (Has(line, "PAUSESIZE=")) options.setPauseSizeText(value("PAUSESIZE="));
    if (Has(line, "APPENDENT")) options.setAppendChecked(true);
    if (Has(line, "PAUSEONBAD")) options.setPauseOnBadChecked(true);
    if (Has(line, "RETRYONBAD")) options.setRetryChecked(true);
    if (Has(line, "RETRYTIMES=")) options.setRetryTimesText(value("RETRYTIMES="));
    // The fill byte's line also holds "FILLBAD"; it must not pick the fill choice.
    if (Has(line, "FILLBAD") && !Has(line, "FILLBADASCII=")) options.setFillBadSelected(true);
    if (Has(line, "FILLBADASCII=")) options.setFillByteText(value("FILLBADASCII="));
    // The one word that switches a choice off. Tested after FILLBAD, so it wins if a line holds
    // both.
    if (Has(line, "DISCARDBAD")) options.setFillBadSelected(false);
    if (Has(line, "BUFFERSIZE="))
        options.setBufferSizePosition(ParseIntLoose(value("BUFFERSIZE=")));
    if (Has(line, "JIGGLESIZE="))
        options.setJiggleSizePosition(ParseIntLoose(value("JIGGLESIZE=")));
    if (Has(line, "JIGGLEONBAD")) options.setJiggleChecked(true);
    if (Has(line, "RESCUEMODE")) options.setRescueChecked(true);
}

}  // namespace

void SaveSettings(const std::string& path, OptionControls& options) {
    std::vector<std::string> lines;
    // Off switches leave no line, so loading keeps whatever those controls already show.
    if (options.rangeChecked()) lines.push_back("Ranged");
    lines.push_back("RangeFrom=" + options.startPosText());
    lines.push_back("RangeTo=" + options.endPosText());
    if (options.partPauseChecked()) lines.push_back("PartPause");
    lines.push_back("PauseSize=" + options.pauseSizeText());
    if (options.appendChecked()) lines.push_back("Appendent");
    if (options.pauseOnBadChecked()) lines.push_back("PauseOnBad");
    if (options.retryChecked()) lines.push_back("RetryOnBad");
    lines.push_back("RetryTimes=" + options.retryTimesText());
    // One of the two words is written every time, so either choice is restored whatever the
    // control showed before loading.
    lines.push_back(options.fillBadSelected() ? "FillBad" : "DiscardBad");
    lines.push_back("FillBadAscii=" + options.fillByteText());
    lines.push_back("BufferSize=" + std::to_string(options.bufferSizePosition()));
    if (options.jiggleChecked()) lines.push_back("JiggleOnBad");
    lines.push_back("JiggleSize=" + std::to_string(options.jiggleSizePosition()));
    if (options.rescueChecked()) lines.push_back("RescueMode");
    WriteLines(path, lines);
}

void LoadSettings(const std::string& path, OptionControls& options) {
    // Without this check a missing file would make ReadLines throw FileError.
    if (!FileExists(path)) return;
    const auto apply = [&](const std::vector<std::string>& lines) {
        for (const auto& line : lines) ApplyLine(textvalues::UpperAscii(line), options);
    };
    // Filled by ReadLines itself, because a throw leaves the assignment to `lines` undone.
    std::vector<std::string> readBeforeFailure;
    std::vector<std::string> lines;
    try {
        lines = ReadLines(path, &readBeforeFailure);
    } catch (const FileError&) {
        // At start-up the window still opens, with what was read before the failure applied.
        apply(readBeforeFailure);
        throw;
    }
    apply(lines);
}

}  // namespace velmora
