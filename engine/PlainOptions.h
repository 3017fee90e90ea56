/*
 * Keeps a run's option values in a plain struct and serves them through the OptionControls
 * interface, so that code written against that interface works with no window behind it. Each
 * getter reads one field of the public value and each setter writes one, with no other state and
 * no locking. Texts are stored as given, unparsed; only the two slider positions are forced into
 * range.
 */
#pragma once
#include <algorithm>
#include <string>

#include "EngineInterfaces.h"

namespace velmora {

// The option values with the main window's form defaults, for front ends without windows.
struct Options {
    bool range = false;
    // Positions, sizes and counts are kept as text, so an empty or malformed entry is held as it
    // is and must be handled by whoever parses it.
    std::string startPos = "1";
    std::string endPos;
    bool partPause = false;
    std::string pauseSize = "1";
    bool append = false;
    bool pauseOnBad = false;
    bool retry = false;
    std::string retryTimes;
    bool fillBad = true;
    std::string fillByte = "00";
    int bufferSizePosition = 8;  // 256 KiB blocks
    bool jiggle = false;
    int jiggleSizePosition = 6;  // 64-byte sub-blocks
    bool rescue = false;

    // Compares field by field, texts as strings: "1" and "01" count as different options.
    bool operator==(const Options&) const = default;
};

// OptionControls over a plain Options value, with the sliders' clamps.
class PlainOptionControls : public OptionControls {
public:
    // Writing a field here directly bypasses the clamps of the slider setters.
    Options values;

    bool rangeChecked() override { return values.range; }
    // Changes the flag alone: the start and end texts survive switching the range off and on.
    void setRangeChecked(bool on) override { values.range = on; }
    std::string startPosText() override { return values.startPos; }
    void setStartPosText(const std::string& t) override { values.startPos = t; }
    std::string endPosText() override { return values.endPos; }
    void setEndPosText(const std::string& t) override { values.endPos = t; }
    bool partPauseChecked() override { return values.partPause; }
    void setPartPauseChecked(bool on) override { values.partPause = on; }
    std::string pauseSizeText() override { return values.pauseSize; }
    void setPauseSizeText(const std::string& t) override { values.pauseSize = t; }
    bool appendChecked() override { return values.append; }
    void setAppendChecked(bool on) override { values.append = on; }
    bool pauseOnBadChecked() override { return values.pauseOnBad; }
    void setPauseOnBadChecked(bool on) override { values.pauseOnBad = on; }
    bool retryChecked() override { return values.retry; }
    void setRetryChecked(bool on) override { values.retry = on; }
    std::string retryTimesText() override { return values.retryTimes; }
    void setRetryTimesText(const std::string& t) override { values.retryTimes = t; }
    bool fillBadSelected() override { return values.fillBad; }
    void setFillBadSelected(bool fill) override { values.fillBad = fill; }
    std::string fillByteText() override { return values.fillByte; }
    void setFillByteText(const std::string& t) override { values.fillByte = t; }
    int bufferSizePosition() override { return values.bufferSizePosition; }
    // Out-of-range positions are pulled to the nearest end, not rejected: 0 becomes 1 and 15
    // becomes 12.
    void setBufferSizePosition(int p) override { values.bufferSizePosition = std::clamp(p, 1, 12); }
    bool jiggleChecked() override { return values.jiggle; }
    void setJiggleChecked(bool on) override { values.jiggle = on; }
    int jiggleSizePosition() override { return values.jiggleSizePosition; }
    // Unlike the buffer slider, this one may stand at 0; -1 becomes 0 and 11 becomes 10.
    void setJiggleSizePosition(int p) override { values.jiggleSizePosition = std::clamp(p, 0, 10); }
    bool rescueChecked() override { return values.rescue; }
    void setRescueChecked(bool on) override { values.rescue = on; }
};

}  // namespace velmora
