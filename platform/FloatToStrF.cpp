#include "FloatToStrF.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora {

std::string FloatToStrF(long double value, int precision, int digits, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    const bool negative = std::signbit(value);

    // Round to `precision` significant digits first: "d.ddddde±x". printf writes the point of
    // the C locale in force, a comma under many, so only the digits are taken from it.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*Le", precision - 1, std::fabs(value));
    std::string mantissa;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mantissa += *p;
    int exponent = std::atoi(p + 1);
    if (mantissa.find_first_not_of('0') == std::string::npos) exponent = 0;

    if (exponent + 1 > precision) {
        // Scientific: significant digits without trailing zeros, then E and the exponent.
        while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
        std::string out = negative ? "-" : "";
        out += mantissa[0];
        if (mantissa.size() > 1) out += separator + mantissa.substr(1);
        return out + "E" + std::to_string(exponent);
    }

    // Lay the digits out around the point, then round to `digits` decimals, half away from zero.
    std::string whole, fraction;
    if (exponent >= 0) {
        whole = mantissa.substr(0, exponent + 1);
        fraction = mantissa.substr(exponent + 1);
    } else {
        whole = "0";
        fraction = std::string(-exponent - 1, '0') + mantissa;
    }
    std::string all = whole + fraction;
    const size_t keep = whole.size() + digits;
    if (all.size() < keep) all.append(keep - all.size(), '0');
    bool roundUp = all.size() > keep && all[keep] >= '5';
    all.resize(keep);
    for (size_t i = all.size(); roundUp && i-- > 0;) {
        if (all[i] == '9') {
            all[i] = '0';
        } else {
            ++all[i];
            roundUp = false;
        }
    }
    size_t wholeLen = whole.size();
    if (roundUp) {
        all.insert(all.begin(), '1');
        ++wholeLen;
    }
    std::string out = all.substr(0, wholeLen);
    while (out.size() > 1 && out[0] == '0') out.erase(0, 1);
    if (digits > 0) out += separator + all.substr(wholeLen);
    if (negative && all.find_first_not_of('0') != std::string::npos) out = "-" + out;
    return out;
}

char LocaleDecimalSeparator() {
    const std::lconv* conv = std::localeconv();
    const char* point = conv != nullptr ? conv->decimal_point : nullptr;
    return point != nullptr && point[0] != '\0' ? point[0] : '.';
}

}  // namespace velmora
