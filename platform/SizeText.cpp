#include "SizeText.h"

#include <cstdio>
#include <iterator>

namespace velmora {

std::string SizeText(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // 1023.97 KiB would print as "1024.0 KiB": such a value goes up a unit as well.
    while (value >= 1023.95 && unit + 1 < std::size(Units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    return text;
}

}  // namespace velmora
