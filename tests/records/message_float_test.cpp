/*
 * Fixes the text form of floats in messages: the shortest digits that identify the float, never an
 * exponent, no trailing ".0", and the words NaN, inf and -inf.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/text/message_float.hpp"

namespace zorvi::records::text {
namespace {

TEST(MessageFloat, ShortestDigitsWithoutExponentOrTrailingZero) {
    struct Case {
        float value;
        const char *text;
    };
    const Case cases[] = {
        {0.5f, "0.5"},
        {50.0f, "50"},
        {-70.0f, "-70"},
        {0.0000001f, "0.0000001"},
        {0.707f, "0.707"},
        {-24.001f, "-24.001"},
        {0.0f, "0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(message_float(c.value), c.text) << c.text;
    // The smallest float is about 1e-45, so its text is "-0.", 44 zeros and a 1: 3 + 45 = 48
    // characters.
    EXPECT_EQ(message_float(-std::numeric_limits<float>::denorm_min()).size(), 48u);
}

} // namespace
} // namespace zorvi::records::text
