#pragma once
#include <QString>
#include <string>

#include "RescueError.h"

namespace velmora {

// Returns the system's reason in Chinese for the common errnos (EWOULDBLOCK: the file is held by
// another program), else the system's English words. Qt's own error strings are not translated.
QString SystemReasonText(int error);

// Returns why a map cannot be trusted, shown after the map's name: the line and what is wrong.
QString MapFlawText(const MapFlaw& flaw);

// Returns what the windows say of a rescue's failure; `english` is the terminal's line, shown as
// it stands for a fault without words of its own.
QString RescueFaultText(const RescueFault& fault, const std::string& english);

// Returns the text of the error box for a rescue's error.
inline QString RescueErrorText(const RescueError& e) {
    return RescueFaultText(e.fault(), e.what());
}

}  // namespace velmora
