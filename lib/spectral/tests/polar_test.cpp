/*
 * Checks the conversions between cartesian pairs, polar pairs, phase advances and frequencies,
 * together with phase wrapping and decibels. The conversions work in place on arrays of Complex:
 * after the polar step re holds the magnitude and im the phase, and the later steps rewrite im
 * alone. Many tests demand the exact bits of a plain reference rule, so a change in rounding order
 * fails them even when the result is as accurate. The round-trip tests allow a small tolerance
 * instead. Inputs are copied before a call wherever the check needs the old values.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "plain_rules.h"
#include "polar.h"
#include "spectral_test.h"

namespace {

constexpr float PI_F = SPECTRAL_PI;
constexpr double PI = SPECTRAL_PI;
constexpr double TWO_PI = SPECTRAL_TWO_PI;
constexpr double ONE_OVER_PI = SPECTRAL_ONE_OVER_PI;

// Inputs of every kind the polar kernel must get right: ordinary values,
// huge and tiny magnitudes, zeros of both signs, axes, diagonals,
// denormals, infinities and NaN.
std::vector<Complex> awkward_pairs()
{
    // The fixed seed feeds the same generator sequence on each run, so a failing index can be
    // looked up again.
    std::mt19937 generator(2024);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Powers of ten from 1e-45, which rounds to the smallest denormal, up to 1e38, just under
    // FLT_MAX. Drawing the exponent rather than the value spreads the inputs evenly over all
    // magnitudes.
    std::uniform_real_distribution<float> exponent(-45.0f, 38.0f);
    auto wild = [&] {
        float sign = unit(generator) < 0 ? -1.0f : 1.0f;
        return sign * std::pow(10.0f, exponent(generator));
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(), inf, -inf, std::nanf("")};
    std::vector<Complex> pairs;
    // Every special value meets every other in both places: 12 by 12 gives 144 pairs ahead of the
    // random ones.
    for (float a : special)
        for (float b : special)
            pairs.push_back({a, b});
    for (int i = 0; i < 100000; i++) {
        float re = unit(generator);
        float im = unit(generator);
        pairs.push_back({re, im});
        pairs.push_back({wild(), wild()});
        // Exact diagonals: im equals re when i is a multiple of 3 and is its negative otherwise.
        pairs.push_back({re, re * (i % 3 == 0 ? 1.0f : -1.0f)});
        // A zero re puts the pair on the im axis. Odd i gives +0 and even i gives -0, because
        // atan2 reads the sign of a zero.
        pairs.push_back({i % 2 ? 0.0f : -0.0f, wild()});
        pairs.push_back({wild(), i % 2 ? 0.0f : -0.0f});
        // Lopsided pairs, with re at most 0.001 in size against an im of any magnitude.
        pairs.push_back({re * 1e-3f, wild()});
    }
    return pairs;
}

TEST(CartesianToPolar, EdgeCases)
{
    struct Case {
        Complex in;
        Complex out;
    };
    // The sign of a zero im picks the side of the cut: (-1, +0) gives pi and (-1, -0) gives -pi. A
    // pair of two negative zeros must still give a phase of +0, where std::atan2 alone would
    // return -pi.
    const Case cases[] = {
        {{0.0f, 0.0f}, {0.0f, 0.0f}},
        {{-0.0f, -0.0f}, {0.0f, 0.0f}},
        {{0.0f, -1.0f}, {1.0f, static_cast<float>(-std::numbers::pi / 2)}},
        {{-1.0f, 0.0f}, {1.0f, PI_F}},
        {{-1.0f, -0.0f}, {1.0f, -PI_F}},
        {{1.0f, -0.0f}, {1.0f, -0.0f}},
        {{3.0f, 4.0f}, {5.0f, static_cast<float>(std::atan2(4.0, 3.0))}},
    };
    for (const auto& c : cases) {
        // Enough copies to pass through the vector lanes and the tail.
        std::vector<Complex> pairs(11, c.in);
        cartesian_to_polar(pairs.data(), 11);
        for (const auto& p : pairs) {
            // Bits are compared because == would take -0 for +0 and miss a lost sign.
            EXPECT_EQ(float_bits(p.re), float_bits(c.out.re)) << c.in.re << "," << c.in.im;
            EXPECT_EQ(float_bits(p.im), float_bits(c.out.im)) << c.in.re << "," << c.in.im;
        }
    }
}

TEST(CartesianToPolar, SameBitsAsHypotAndAtan2)
{
    std::vector<Complex> pairs = awkward_pairs();
    // The kernel overwrites its input, so pairs keeps the originals for the reference rule and the
    // failure message.
    std::vector<Complex> result = pairs;
    cartesian_to_polar(result.data(), static_cast<int32_t>(result.size()));
    for (size_t i = 0; i < pairs.size(); i++) {
        Complex want = plain::polar(pairs[i]);
        // same_float accepts two NaNs whatever their payloads. ASSERT stops at the first mismatch,
        // as there are over 600000 pairs.
        ASSERT_TRUE(same_float(result[i].re, want.re) && same_float(result[i].im, want.im))
            << i << ": (" << pairs[i].re << ", " << pairs[i].im << ") gave (" << result[i].re << ", " << result[i].im
            << ") instead of (" << want.re << ", " << want.im << ")";
    }
}

TEST(PolarToCartesian, UndoesCartesianToPolar)
{
    std::vector<float> values = random_floats(2000, 8, -100.0f, 100.0f);
    std::vector<Complex> pairs(1000);
    for (size_t i = 0; i < pairs.size(); i++)
        pairs[i] = {values[2 * i], values[2 * i + 1]};
    std::vector<Complex> round = pairs;
    cartesian_to_polar(round.data(), 1000);
    polar_to_cartesian(round.data(), 1000);
    for (size_t i = 0; i < pairs.size(); i++) {
        // The tolerance follows from float phases: near pi half a float step is about 1.2e-7,
        // which at the largest magnitude, 141, moves the point by about 1.7e-5.
        EXPECT_NEAR(round[i].re, pairs[i].re, 2e-5);
        EXPECT_NEAR(round[i].im, pairs[i].im, 2e-5);
    }
}

TEST(PhaseAdvance, WrapRule)
{
    struct Case {
        float phase, previous;
        float expected;
    };
    // The advance is phase minus previous, brought back by one turn when it leaves the range from
    // -pi to pi: 3 - (-3) = 6 becomes 6 - 2 pi, about -0.2832. Both ends belong to the range, so
    // -pi is not turned into pi. The float 3.2f is widened before the subtraction so that only the
    // final result is rounded.
    const Case cases[] = {
        {3.0f, -3.0f, static_cast<float>(6.0 - 2 * PI)},
        {-3.0f, 3.0f, static_cast<float>(-6.0 + 2 * PI)},
        {PI_F, 0.0f, PI_F}, // pi stays pi
        {-PI_F, 0.0f, -PI_F},
        {3.2f, 0.0f, static_cast<float>(static_cast<double>(3.2f) - 2 * PI)},
        {-3.2f, 0.0f, static_cast<float>(static_cast<double>(-3.2f) + 2 * PI)},
        {1.0f, 0.5f, 0.5f},
        {0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // Nine equal entries, an odd number, so that a loop handling an even number at a time also
        // has one left over.
        std::vector<Complex> pairs(9, {2.0f, c.phase});
        std::vector<float> previous(9, c.previous);
        phase_advance(pairs.data(), 9, previous.data());
        for (int i = 0; i < 9; i++) {
            EXPECT_EQ(float_bits(pairs[i].im), float_bits(c.expected)) << c.phase << " after " << c.previous;
            EXPECT_EQ(pairs[i].re, 2.0f);
            EXPECT_EQ(previous[i], c.phase) << "previous keeps the raw phase";
        }
    }
    // The expected values above are built from SPECTRAL_PI; these decimals tie them to numbers
    // worked out separately.
    EXPECT_NEAR(static_cast<float>(6.0 - 2 * PI), -0.2832f, 1e-4);
    EXPECT_NEAR(static_cast<float>(static_cast<double>(3.2f) - 2 * PI), -3.0832f, 1e-4);
}

TEST(PhaseAdvance, SameBitsAsTheRule)
{
    // Phases as the polar step gives them, and values far outside any turn.
    std::vector<float> phases = random_floats(4099, 3, -PI_F, PI_F);
    std::vector<float> before = random_floats(4099, 4, -PI_F, PI_F);
    phases[1000] = 1e10f;
    before[2001] = -3e9f;
    std::vector<Complex> pairs(phases.size());
    for (size_t i = 0; i < phases.size(); i++)
        pairs[i] = {1.0f, phases[i]};
    // phase_advance replaces previous with the new phases, so before must stay untouched for the
    // reference below.
    std::vector<float> previous = before;
    phase_advance(pairs.data(), static_cast<int32_t>(pairs.size()), previous.data());
    for (size_t i = 0; i < phases.size(); i++) {
        // Both phases are widened before subtracting; a float subtraction would round once more
        // and could change the last bit.
        float want = plain::wrap(static_cast<double>(phases[i]) - static_cast<double>(before[i]));
        ASSERT_EQ(float_bits(pairs[i].im), float_bits(want)) << i;
        ASSERT_EQ(float_bits(previous[i]), float_bits(phases[i])) << i;
    }
}

TEST(AdvanceToFrequency, SameBitsAsTheRunningSums)
{
    // Successive calls change the parameters and the count, in both
    // directions; every call must give what the plain running sums give.
    struct Case {
        int32_t count;
        float hop, rate;
    };
    // The first two rows are identical, so a repeated call with unchanged parameters is covered as
    // well as each kind of change. The rows with 3 and 2 bins are the shortest frames.
    const Case cases[] = {{513, 256.0f, 44100.0f}, {513, 256.0f, 44100.0f}, {513, 128.0f, 44100.0f},
                          {1025, 128.0f, 44100.0f}, {65, 128.0f, 44100.0f},  {513, 256.0f, 48000.0f},
                          {3, 1.0f, 8000.0f},       {2, 1.0f, 8000.0f},      {32769, 16384.0f, 96000.0f},
                          {17, 10.0f, 22050.0f}};
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " bins, hop " << c.hop << ", rate " << c.rate);
        std::vector<float> advances = random_floats(static_cast<size_t>(c.count), seed++, -PI_F, PI_F);
        // The guard keeps both indices inside the array and apart from each other: the smallest
        // count that passes is 17, where they are 5 and 15.
        if (c.count > 8) {
            // Values outside a turn, and far outside (the vector road gives way).
            advances[5] = 40.0f;
            advances[c.count - 2] = -3e9f;
        }
        std::vector<Complex> pairs(static_cast<size_t>(c.count));
        // Each magnitude is its own bin number, so a write to re or a shift between bins shows up.
        for (int32_t i = 0; i < c.count; i++)
            pairs[i] = {static_cast<float>(i), advances[i]};
        std::vector<Complex> want = pairs;
        plain::advance_to_frequency(want.data(), c.count, c.hop, c.rate);
        advance_to_frequency(pairs.data(), c.count, c.hop, c.rate);
        for (int32_t i = 0; i < c.count; i++) {
            ASSERT_EQ(float_bits(pairs[i].im), float_bits(want[i].im)) << "bin " << i;
            ASSERT_EQ(pairs[i].re, static_cast<float>(i)) << "the magnitudes stay";
        }
    }
}

TEST(AdvanceToFrequency, ExpectedAdvanceGivesTheBinCentre)
{
    // Each bin's expected advance and centre frequency, built up as running
    // sums: for N = 1024 and a hop of 256, bin i is expected to turn by
    // i * pi/2 per hop.
    const int32_t count = 513;
    // The two steps are rounded to float before the sums start. The reference depends on that,
    // since the results are compared by bits.
    auto c = static_cast<float>(256.0 * TWO_PI / 1024.0);
    auto bin_step = static_cast<float>(44100.0 / 1024.0);
    std::vector<Complex> pairs(count);
    std::vector<float> centre(count);
    float e = 0.0f;
    float f = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        pairs[i] = {1.0f, e};
        centre[i] = f;
        double u = static_cast<double>(e) + c;
        // The sum is rounded to float before the turn is taken off, but the number of half turns
        // comes from the unrounded u. With e at most about pi and c at pi/2, u stays under 2 pi,
        // so trunc gives 0 or 1: at u = 4.712 it gives 1 and e becomes -1.571.
        e = static_cast<float>(static_cast<double>(static_cast<float>(u)) - TWO_PI * std::trunc(u * ONE_OVER_PI));
        f = static_cast<float>(static_cast<double>(f) + bin_step);
    }
    advance_to_frequency(pairs.data(), count, 256.0f, 44100.0f);
    // An advance equal to the expected one has no deviation, so the result is the bin centre
    // itself.
    for (int32_t i = 0; i < count; i++)
        ASSERT_EQ(float_bits(pairs[i].im), float_bits(centre[i])) << i;
    EXPECT_EQ(pairs[0].im, 0.0f);
    EXPECT_NEAR(pairs[1].im, 43.066, 1e-3);
    // The last bin sits at half the rate: 512 steps of 44100 / 1024.
    EXPECT_NEAR(pairs[count - 1].im, 22050.0, 0.05);
}

TEST(FrequencyToAdvance, UndoesAdvanceToFrequency)
{
    const int32_t count = 513;
    // The range stops short of pi. At pi itself a rounding error could bring a value back near
    // -pi, a full turn away from the input.
    std::vector<float> advances = random_floats(count, 21, -3.1f, 3.1f);
    std::vector<Complex> pairs(count);
    for (int32_t i = 0; i < count; i++)
        pairs[i] = {1.0f, advances[i]};
    advance_to_frequency(pairs.data(), count, 256.0f, 44100.0f);
    std::vector<Complex> back = pairs;
    frequency_to_advance(back.data(), count, 256.0f, 44100.0f, 0.0f);
    for (int32_t i = 0; i < count; i++)
        EXPECT_NEAR(back[i].im, advances[i], 2e-4) << i;

    // Half a cycle of extra advance per bin turns bin i by i * pi.
    back = pairs;
    frequency_to_advance(back.data(), count, 256.0f, 44100.0f, 0.5f);
    for (int32_t i = 0; i < 40; i++) {
        double turned = std::remainder(advances[i] + i * std::numbers::pi, 2 * std::numbers::pi);
        // Angles are compared modulo a turn: the second remainder makes a difference close to 2 pi
        // count as close to zero.
        double diff = std::remainder(back[i].im - turned, 2 * std::numbers::pi);
        EXPECT_NEAR(diff, 0.0, 2e-3) << i;
    }
}

TEST(AccumulatePhase, RunsAndWraps)
{
    std::vector<Complex> pairs(5, {1.0f, 2.0f});
    std::vector<float> accumulated(5, 0.0f);
    accumulate_phase(pairs.data(), 5, accumulated.data());
    EXPECT_EQ(pairs[4].im, 2.0f);
    // The first call left the running sum in im, so the advance of 2 has to be put back before the
    // next call.
    for (auto& p : pairs)
        p.im = 2.0f;
    accumulate_phase(pairs.data(), 5, accumulated.data());
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(float_bits(pairs[i].im), float_bits(plain::wrap(4.0)));
        // The accumulator keeps the wrapped sum, 4 - 2 pi, and not the raw 4.
        EXPECT_EQ(accumulated[i], pairs[i].im);
    }
    EXPECT_NEAR(pairs[0].im, 4.0 - 2 * std::numbers::pi, 1e-6);
}

TEST(WrapPhase, BringsValuesIntoOneTurn)
{
    struct Case {
        float x;
        float expected;
    };
    const Case cases[] = {{7.0f, 0.7168147f}, {-4.0f, 2.2831853f}, {PI_F, PI_F}, {-PI_F, -PI_F}, {0.5f, 0.5f}};
    for (const auto& c : cases)
        EXPECT_NEAR(wrap_phase(c.x), c.expected, 2e-6) << c.x;
    EXPECT_EQ(float_bits(wrap_phase(PI_F)), float_bits(PI_F));
    // Values no whole turn can change end too, inside one turn.
    for (float x : {1e30f, -3e20f, 1e8f}) {
        float r = wrap_phase(x);
        EXPECT_LE(std::fabs(r), PI_F) << x;
    }
    EXPECT_TRUE(std::isnan(wrap_phase(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(wrap_phase(std::nanf(""))));
}

TEST(Decibels, BothWays)
{
    // The scale is 20 times log10 of the amplitude, so 10 gives 20 dB and 1 gives exactly 0. Zero
    // must give minus infinity rather than some floor value.
    std::vector<float> v = {10.0f, 1.0f, 0.0f};
    amplitude_to_db(v.data(), 3);
    EXPECT_NEAR(v[0], 20.0f, 1e-4);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_TRUE(std::isinf(v[2]) && v[2] < 0);
    std::vector<float> d = {20.0f, 0.0f, -20.0f};
    db_to_amplitude(d.data(), 3);
    EXPECT_NEAR(d[0], 10.0f, 1e-4);
    EXPECT_EQ(d[1], 1.0f);
    EXPECT_NEAR(d[2], 0.1f, 1e-6);
}

} // namespace
