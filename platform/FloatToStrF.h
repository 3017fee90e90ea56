#pragma once
#include <string>

namespace velmora {

// Fixed-point text of value: first rounded to `precision` significant digits, then printed with
// exactly `digits` decimals (half away from zero), no grouping, `separator` as decimal point.
// A value with more than `precision` digits before the point comes out in scientific notation
// ("6.4E11"). A negative value that rounds to zero prints without its sign.
std::string FloatToStrF(long double value, int precision, int digits, char separator = '.');

// Returns the decimal separator of the program's numeric locale (LC_NUMERIC).
char LocaleDecimalSeparator();

}  // namespace velmora
