/*
 * Checks the conversion between doubles and the 10-byte extended floats, in both directions, and
 * the conversions between doubles and unsigned 32-bit integers. Known byte patterns pin the format
 * down first; round trips then cover values for which no bytes are listed, including the extremes
 * of double. The encoder must deliver a normalised mantissa, while the decoder must also accept
 * one that is not.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "extended.h"
#include "format_fixtures.h"

namespace {

using Ten = std::array<uint8_t, 10>;

// Returns the bytes as an array so that whole encodings compare with one EXPECT_EQ.
Ten encode(double v)
{
    Ten t{};
    double_to_extended(v, t.data());
    return t;
}

struct Vector {
    double value;
    Ten bytes;
};

// Two bytes of sign and exponent, biased by 16383, then a 64-bit mantissa with an explicit integer
// bit. For 44100 the exponent is 0x400E - 0x3FFF = 15 and the mantissa starts with 0xAC44, which
// is 44100. Half the rate, 22050, lowers only the exponent.
const Vector vectors[] = {
    {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    {32768, {0x40, 0x0E, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
    {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    {1, {0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    {0.5, {0x3F, 0xFE, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    {44100.5, {0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}},
    {-44100, {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {0.0, {}},
};

TEST(Extended, KnownEncodingsBothWays)
{
    for (const auto& v : vectors) {
        EXPECT_EQ(encode(v.value), v.bytes) << v.value;
        EXPECT_EQ(extended_to_double(v.bytes.data()), v.value) << v.value;
    }
    // The sign of a negative zero is dropped: all ten bytes are 0.
    EXPECT_EQ(encode(-0.0), Ten{});
}

TEST(Extended, UnnormalisedMantissaDecodesToItsValue)
{
    // 0x5622 is 22050 and the exponent is 15, so the value is right although the top mantissa bit
    // is clear. The normalised form would be 0x400D with 0xAC44.
    const Ten t = {0x40, 0x0E, 0x56, 0x22, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(extended_to_double(t.data()), 22050.0);
}

TEST(Extended, FloatRatesRoundTripExactlyAndNormalised)
{
    // Every float32 rate keeps its 24 bits; the integer bit is always set.
    for (float rate : {11025.0f, 22050.9f, 44099.99f, 1.0e-3f, 65535.0f, 16777215.0f, 3.0e9f,
                       std::nextafter(4294967296.0f, 0.0f)}) {
        Ten t = encode(rate);
        EXPECT_EQ(extended_to_double(t.data()), static_cast<double>(rate)) << rate;
        // The top bit of byte 2 is the integer bit of the mantissa.
        EXPECT_TRUE(t[2] & 0x80) << rate;
    }
    // Just below a power of two the logarithm rounds up; the encoding must
    // still be normalised.
    double below = std::nextafter(4294967296.0, 0.0);
    Ten t = encode(below);
    EXPECT_EQ(extended_to_double(t.data()), below);
    EXPECT_TRUE(t[2] & 0x80);
}

TEST(Extended, ValuesOutsideTheRatesAreEncodedWithoutOverflow)
{
    // The smallest subnormal double is an ordinary value here, because the 15-bit exponent reaches
    // much further down.
    double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(extended_to_double(encode(tiny).data()), tiny);
    double huge = std::numeric_limits<double>::max();
    EXPECT_EQ(extended_to_double(encode(huge).data()), huge);
    // Infinity has every exponent bit set and only the integer bit in the mantissa.
    Ten inf = encode(std::numeric_limits<double>::infinity());
    EXPECT_EQ(inf[0], 0x7F);
    EXPECT_EQ(inf[1], 0xFF);
    EXPECT_EQ(inf[2], 0x80);
}

TEST(Extended, UnsignedConversions)
{
    struct Case {
        double x;
        uint32_t u;
    };
    // Fractions are cut off, not rounded, and values from 2147483648 up must not pass through a
    // signed 32-bit integer. Negative zero counts as 0.
    for (auto c : {Case{0.9, 0}, Case{2147483648.0, 2147483648u}, Case{3000000000.7, 3000000000u},
                   Case{4294967295.0, 4294967295u}, Case{-0.0, 0}})
        EXPECT_EQ(double_to_unsigned(c.x), c.u) << c.x;
    EXPECT_EQ(unsigned_to_double(4294967295u), 4294967295.0);
    EXPECT_EQ(unsigned_to_double(2147483648u), 2147483648.0);
    EXPECT_EQ(unsigned_to_double(7u), 7.0);
}

TEST(Extended, NegativeUnsignedEndsWithStatus255)
{
    open_test_database();
    // The call ends the process, so it runs in the child of EXPECT_EXIT.
    EXPECT_EXIT(double_to_unsigned(-1.0), testing::ExitedWithCode(255), "negative value");
}

}  // namespace
