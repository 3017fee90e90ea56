#pragma once
#include <cstdint>
#include <string_view>

namespace velmora {

// Returns the integer at the start of text and never fails: leading blanks skipped, an optional
// sign before decimal digits, "$", "x", "0x" before hexadecimal ones; parsing stops at the first
// bad character, and a minus sign counts only when the whole text was consumed. 32-bit, wrapping.
int32_t ParseIntLoose(std::string_view text);

// The same rules over 64 bits, for byte positions.
int64_t ParseInt64Loose(std::string_view text);

}  // namespace velmora
