#pragma once
#include <algorithm>
#include <string>

#include "RunOptions.h"

namespace velmora {

// What the main window's option controls show, as the settings and progress files hold them:
// the boxes' texts as typed and the sliders' positions. The defaults are the window's own.
struct FormValues {
    bool range = false;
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
    bool noScrape = false;  // a rescue leaves the scrape for a later run; not kept in settings

    // The sliders' positions are kept in their range, as the sliders keep them.
    void setBufferSizePosition(int p) { bufferSizePosition = std::clamp(p, 1, 12); }
    void setJiggleSizePosition(int p) { jiggleSizePosition = std::clamp(p, 0, 10); }

    bool operator==(const FormValues&) const = default;
};

// Returns the run options that the controls showing `form` give: the typed numbers read loosely,
// as the window always read them (ParseIntLoose: what does not parse is 0), a slider position as
// its size. A rescue's sector
// is the sub-block size, its retry passes the retry count when retrying is ticked.
RunOptions RunOptionsOf(const FormValues& form);

}  // namespace velmora
