/*
 * Turns loosely written text into a signed integer: one template skips blanks, takes a sign or hex
 * prefix and gathers digits in the unsigned type, and the two public functions pick its width.
 */
#include "ParseIntLoose.h"

#include <limits>
#include <type_traits>

namespace velmora {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Arithmetic is done unsigned so that overflow wraps as the rules ask, not as undefined behaviour.
template <typename Signed>
Signed ParseLoose(std::string_view text) {
    using Unsigned = std::make_unsigned_t<Signed>;
    // Compared before a digit is added: in 32 bits 214748364 still takes a 9 and wraps to
    // -2147483647, while a further digit ends the parse.
    constexpr Unsigned decimalStop = static_cast<Unsigned>(std::numeric_limits<Signed>::max()) / 10;
    // Leaves the top four bits free for one more digit, so "$FFFFFFFF" gives -1 and a ninth F
    // stays unread.
    constexpr Unsigned hexStop = std::numeric_limits<Unsigned>::max() >> 4;

    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return 0;

    bool negative = false;
    bool hex = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    } else if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < text.size() &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    Unsigned value = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0 || value > (hex ? hexStop : decimalStop)) break;
        value = value * (hex ? 16u : 10u) + static_cast<Unsigned>(digit);
    }
    // Unread text cancels the sign: "-12" gives -12, but "-12a" gives 12.
    if (i == text.size() && negative) value = Unsigned(0) - value;
    return static_cast<Signed>(value);
}

}  // namespace

int32_t ParseIntLoose(std::string_view text) {
    return ParseLoose<int32_t>(text);
}
int64_t ParseInt64Loose(std::string_view text) {
    return ParseLoose<int64_t>(text);
}

}  // namespace velmora
