#include <gtest/gtest.h>

#include "FloatToStrF.h"

namespace velmora {
namespace {

struct Case {
    long double value;
    int precision, digits;
    const char* expected;
};

TEST(FloatToStrF, FixedWithScientificFallback) {
    const Case cases[] = {
        {2048.0L, 18, 2, "2048.00"},
        {0.0L, 18, 2, "0.00"},
        {1.005L, 18, 2, "1.01"},  // long double holds 1.005 a hair above, so it rounds up
        {2.5L, 10, 0, "3"},
        {0.125L, 10, 2, "0.13"},  // half away from zero
        {-0.125L, 10, 2, "-0.13"},
        {-0.001L, 18, 2, "0.00"},  // a negative value that rounds to zero loses its sign
        {9.999L, 10, 2, "10.00"},
        {1234567890.0L, 10, 2, "1234567890.00"},
        {12345678901.0L, 10, 2, "1.23456789E10"},
        {6.4e11L, 10, 2, "6.4E11"},
        {6.4e14L, 18, 2, "640000000000000.00"},
        {123.456789L, 4, 2, "123.50"},  // precision first, then the decimals
        {0.000123L, 10, 2, "0.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrF(c.value, c.precision, c.digits), c.expected)
            << static_cast<double>(c.value);
}

TEST(FloatToStrF, UsesTheGivenSeparator) {
    EXPECT_EQ(FloatToStrF(1.5L, 18, 2, ','), "1,50");
}

}  // namespace
}  // namespace velmora
