#pragma once
#include <cstdio>
#include <string>

namespace velmora {

// Returns text with control characters shown as \xNN, so that a file name can neither drive a
// terminal nor split a line of a report in two.
inline std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace velmora
