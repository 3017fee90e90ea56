/*
 * Pins down, through tables of inputs and expected results, how the 32-bit and 64-bit loose
 * parsers treat prefixes, signs, trailing text and overflow.
 */
#include <gtest/gtest.h>

#include "ParseIntLoose.h"

namespace velmora {
namespace {

struct Case {
    const char* text;
    int32_t expected;
};

// Trailing text ends the number but also drops a minus sign: "-12a" gives 12, while "-5" gives -5.
// 2147483648 wraps to the lowest int32_t, whereas 99999999999 stops after nine digits.
TEST(ParseIntLoose, FollowsTheLooseRules) {
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {" 12", 12},
        {"12 ", 12},
        {"-5", -5},
        {"-12a", 12},
        {"+7", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"x1f", 31},
        {"1.5", 1},
        {"99999999999", 999999999},
        {"2147483648", -2147483647 - 1},
        {"   ", 0},
        {"-", 0},
        {"-$10", 0},
        {"0X1f", 31},
        {"$FFFFFFFF", -1},
        {"$123456789", 0x12345678},
        {"00", 0},
        {"256", 256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseIntLoose(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseInt64Loose, TakesPositionsBeyondFourGiB) {
    EXPECT_EQ(ParseInt64Loose("5000000001"), 5000000001LL);
    EXPECT_EQ(ParseInt64Loose("-5000000001"), -5000000001LL);
    EXPECT_EQ(ParseInt64Loose("12x"), 12);
    EXPECT_EQ(ParseInt64Loose("$100000000"), 0x100000000LL);
    // Stops before the digit that could overflow, as the 32-bit rule does at its own scale.
    EXPECT_EQ(ParseInt64Loose("99999999999999999999"), 999999999999999999LL);
    // 2^63 is one past INT64_MAX; its last digit is still taken and the result wraps negative.
    EXPECT_EQ(ParseInt64Loose("9223372036854775808"), INT64_MIN);
}

}  // namespace
}  // namespace velmora
