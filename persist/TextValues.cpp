#include "TextValues.h"

namespace velmora::textvalues {
namespace {

// Returns the length of the well-formed UTF-8 sequence at text[i], or 1 for any other byte, so
// that bytes in another encoding still count one character each.
size_t CharLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    if (i + length > text.size()) return 1;
    if (byte(i + 1) < low || byte(i + 1) > high) return 1;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 1;
    }
    return length;
}

}  // namespace

std::string UpperAscii(std::string_view line) {
    std::string upper(line);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return upper;
}

std::string ValueOf(std::string_view line, std::string_view key, size_t maxChars) {
    const size_t begin = key.size();
    if (begin >= line.size()) return {};
    size_t end = begin;
    for (size_t chars = 0; chars < maxChars && end < line.size(); ++chars) {
        end += CharLength(line, end);
    }
    return std::string(line.substr(begin, end - begin));
}

}  // namespace velmora::textvalues
