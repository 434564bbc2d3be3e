#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "resample.h"
#include "spectral_test.h"

namespace {

// The kernel the table samples, in double with the exact pi.
double exact_kernel(double x)
{
    if (x == 0.0)
        return 1.0;
    double a = 0.9 * std::numbers::pi * x;
    return (0.54 + 0.46 * std::cos(std::numbers::pi * x / 6.0)) * std::sin(a) / a;
}

// The table read at u table steps by straight lines, in double.
double table_at(double u)
{
    if (u >= 96.0)
        return 0.0;
    auto j = static_cast<int>(u);
    return sinc_table[j] + (u - j) * (static_cast<double>(sinc_table[j + 1]) - sinc_table[j]);
}

// The resampler worked out in double: every input sample within reach of the
// position, weighted by the table at its distance scaled to the stretched
// kernel.
std::vector<double> reference_resample(const std::vector<float>& x, double start, int32_t count, double step)
{
    double scale = std::min(1.0, 1.0 / step);
    int taps = static_cast<int>(std::max(step, 1.0) * 6.0);
    std::vector<double> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        double position = start + i * step;
        auto k = static_cast<int>(position);
        double frac = position - k;
        double sum = 0;
        for (int m = 0; m < taps; m++) {
            if (k - m >= 0)
                sum += x[static_cast<size_t>(k - m)] * table_at((frac + m) * scale * 16.0);
            if (m > 0 && k + m < static_cast<int>(x.size()))
                sum += x[static_cast<size_t>(k + m)] * table_at((m - frac) * scale * 16.0);
        }
        out[static_cast<size_t>(i)] = sum;
    }
    return out;
}

TEST(SincTable, SamplesTheTaperedKernel)
{
    make_sinc_table();
    ASSERT_NE(sinc_table, nullptr);
    EXPECT_EQ(sinc_table[0], 1.0f);
    struct Case {
        int i;
        float value;
    };
    const Case cases[] = {{1, 0.99455845f},   {8, 0.68769592f},   {16, 0.10255691f},
                          {18, -0.011385653f}, {32, -0.08003632f}, {96, -0.0044848998f}};
    for (const auto& c : cases)
        EXPECT_NEAR(sinc_table[c.i], c.value, 1e-7) << c.i;
    for (int i = 0; i < SINC_TABLE_SIZE; i++)
        ASSERT_NEAR(sinc_table[i], exact_kernel(i / 16.0), 2e-7) << i;

    // A second call recomputes into the same block; a free forgets it.
    float* block = sinc_table;
    sinc_table[5] = 42.0f;
    make_sinc_table();
    EXPECT_EQ(sinc_table, block);
    EXPECT_NEAR(sinc_table[5], exact_kernel(5 / 16.0), 2e-7);
    free_sinc_table();
    EXPECT_EQ(sinc_table, nullptr);
    make_sinc_table();
    EXPECT_NE(sinc_table, nullptr);
}

TEST(SincTable, LookupInterpolatesStraightLines)
{
    make_sinc_table();
    EXPECT_EQ(sinc_lookup(0.0f), 1.0f);
    EXPECT_EQ(sinc_lookup(1.0f), sinc_table[16]);
    EXPECT_FLOAT_EQ(sinc_lookup(1.03125f), (sinc_table[16] + sinc_table[17]) / 2);
    EXPECT_FLOAT_EQ(sinc_lookup(5.99f), static_cast<float>(table_at(5.99 * 16)));
    // The kernel ends with the table instead of reading past it.
    EXPECT_EQ(sinc_lookup(6.0f), 0.0f);
    EXPECT_EQ(sinc_lookup(100.0f), 0.0f);
    // Between entries the straight line stays close to the kernel.
    for (float x = 0.0f; x < 6.0f; x += 0.0371f)
        ASSERT_NEAR(sinc_lookup(x), exact_kernel(x), 2e-3) << x;
}

TEST(Resample, MatchesDoubleReference)
{
    make_sinc_table();
    const std::vector<float> noise = random_floats(200, 7);
    std::vector<float> sine(200), impulse(200, 0.0f);
    for (size_t t = 0; t < sine.size(); t++)
        sine[t] = static_cast<float>(std::sin(0.3 * static_cast<double>(t)));
    impulse[100] = 1.0f;
    // Steps and starts whose positions a float holds exactly; the positions
    // run over the whole input, both ends included.
    struct Case {
        float start;
        float step;
        int32_t count;
    };
    const Case cases[] = {{0.0f, 1.0f, 200}, {0.25f, 1.0f, 199}, {0.0f, 0.5f, 399}, {0.125f, 0.75f, 265},
                          {0.0f, 2.0f, 100}, {0.5f, 1.5f, 133}, {3.0f, 2.75f, 72},  {0.0625f, 3.25f, 61}};
    const std::vector<float>* inputs[] = {&noise, &sine, &impulse};
    for (const auto* input : inputs)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "start " << c.start << " step " << c.step);
            std::vector<float> out(static_cast<size_t>(c.count) + 1, 99.0f);
            resample(input->data(), c.start, out.data(), static_cast<int32_t>(input->size()), c.count, c.step);
            std::vector<double> want = reference_resample(*input, c.start, c.count, c.step);
            for (int32_t i = 0; i < c.count; i++)
                ASSERT_NEAR(out[static_cast<size_t>(i)], want[static_cast<size_t>(i)], 2e-5) << "output " << i;
            EXPECT_EQ(out[static_cast<size_t>(c.count)], 99.0f) << "written past output_count";
        }
}

TEST(Resample, KernelWidthAndEnds)
{
    make_sinc_table();
    const float* T = sinc_table;
    std::vector<float> impulse(60, 0.0f);
    impulse[30] = 1.0f;
    std::vector<float> out(60);

    // Step 1: six taps a side, at table steps of 16.
    resample(impulse.data(), 0.0f, out.data(), 60, 60, 1.0f);
    for (int i = 0; i < 60; i++) {
        int d = std::abs(i - 30);
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(i)], d <= 5 ? T[16 * d] : 0.0f) << i;
    }
    // Step 2: twice as wide in input samples, at table steps of 8.
    resample(impulse.data(), 0.0f, out.data(), 60, 30, 2.0f);
    for (int i = 0; i < 30; i++) {
        int d = std::abs(2 * i - 30);
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(i)], d <= 11 ? T[8 * d] : 0.0f) << i;
    }

    // A constant gives the constant times the kernel's taps; at the ends the
    // taps outside the input are skipped.
    std::vector<float> constant(40, 2.0f);
    resample(constant.data(), 0.0f, out.data(), 40, 40, 1.0f);
    double side = 0;
    for (int m = 1; m <= 5; m++)
        side += T[16 * m];
    EXPECT_NEAR(out[20], 2.0 * (1.0 + 2.0 * side), 1e-6);
    EXPECT_NEAR(out[0], 2.0 * (1.0 + side), 1e-6);
    EXPECT_NEAR(out[39], 2.0 * (1.0 + side), 1e-6);
    EXPECT_NEAR(out[2], 2.0 * (1.0 + side + T[16] + T[32]), 1e-6);
}

// Halving the rate of a sine well inside the new band gives the sine at the
// new rate, scaled by the kernel's unnormalised gain at that frequency.
TEST(Resample, DecimatesSine)
{
    make_sinc_table();
    const double f = 0.05; // cycles per input sample
    std::vector<float> x(600);
    for (size_t t = 0; t < x.size(); t++)
        x[t] = static_cast<float>(std::sin(2 * std::numbers::pi * f * static_cast<double>(t)));
    std::vector<float> out(300);
    resample(x.data(), 0.0f, out.data(), 600, 300, 2.0f);

    double gain = exact_kernel(0);
    for (int d = 1; d <= 11; d++)
        gain += 2 * exact_kernel(d / 2.0) * std::cos(2 * std::numbers::pi * f * d);
    EXPECT_NEAR(gain, 2.0, 0.3);
    for (size_t i = 6; i < 294; i++)
        ASSERT_NEAR(out[i], gain * std::sin(2 * std::numbers::pi * f * 2.0 * static_cast<double>(i)), 0.01) << i;
}

TEST(ShortsAndFrames, ConvertAndAppend)
{
    const int16_t samples[] = {-32768, -1, 0, 1, 32767};
    float values[6] = {0, 0, 0, 0, 0, 5.0f};
    shorts_to_floats(samples, values, 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(values[i], static_cast<float>(samples[i]));
    EXPECT_EQ(values[5], 5.0f);

    struct Case {
        int32_t n;
        int32_t copied;
    };
    for (const Case& c : {Case{8, 10}, Case{7, 8}, Case{0, 2}}) {
        std::vector<float> source(12), stream(14, -1.0f);
        for (size_t i = 0; i < source.size(); i++)
            source[i] = static_cast<float>(i + 1);
        float* write = stream.data() + 1;
        append_frame(source.data(), &write, c.n);
        EXPECT_EQ(write, stream.data() + 1 + c.copied) << c.n;
        for (int32_t i = 0; i < c.copied; i++)
            EXPECT_EQ(stream[static_cast<size_t>(i) + 1], source[static_cast<size_t>(i)]) << c.n;
        EXPECT_EQ(stream[0], -1.0f);
        EXPECT_EQ(stream[static_cast<size_t>(c.copied) + 1], -1.0f) << c.n;
    }
}

std::vector<Complex> frame_of(const std::vector<float>& amplitudes)
{
    std::vector<Complex> pairs;
    for (size_t i = 0; i < amplitudes.size(); i++)
        pairs.push_back({amplitudes[i], 100.0f + static_cast<float>(i)});
    return pairs;
}

TEST(WarpEnvelope, MovesTheEnvelopeAlongTheBins)
{
    // Peaks at 1, 4 and (as the line's end after it) the last bin: the
    // envelope is 1, 3, 11/3, 13/3, 5, 11/3, 7/3, 1.
    const std::vector<float> a = {1, 3, 2, 2, 5, 2, 1.5f, 1};
    const double env[] = {1, 3, 11.0 / 3, 13.0 / 3, 5, 11.0 / 3, 7.0 / 3, 1};
    struct Case {
        float warp;
        std::vector<float> amplitudes;
        std::vector<double> expected;
    };
    std::vector<Case> cases;
    for (float warp : {1.0f, 2.0f, 0.5f, 1.5f, -1.0f}) {
        std::vector<double> expected;
        for (int i = 0; i < 8; i++) {
            double d = std::trunc(i * static_cast<double>(warp));
            expected.push_back(d >= 0 && d < 8 ? env[static_cast<int>(d)] / env[i] * a[static_cast<size_t>(i)] : 0.0);
        }
        cases.push_back({warp, a, expected});
    }
    // A zero first amplitude makes every slope -10: from 7 bins on that is
    // below the threshold, so no peak is found and the envelope stays 0.
    cases.push_back({1.0f, {0, 4, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}});
    // With 6 bins the threshold is lower and bin 1 is a peak: the envelope is
    // 0, 4, 3.25, 2.5, 1.75, 1, and warp 1 keeps all but the zero.
    cases.push_back({1.0f, {0, 4, 1, 1, 1, 1}, {0, 4, 1, 1, 1, 1}});
    cases.push_back({2.0f, {0, 4, 1, 1, 1, 1}, {0, 3.25, 1.75 / 3.25, 0, 0, 0}});

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "warp " << c.warp << " bins " << c.amplitudes.size());
        std::vector<Complex> pairs = frame_of(c.amplitudes);
        warp_envelope(pairs.data(), static_cast<int32_t>(pairs.size()), c.warp);
        for (size_t i = 0; i < pairs.size(); i++) {
            EXPECT_NEAR(pairs[i].re, c.expected[i], 1e-5) << "bin " << i;
            EXPECT_EQ(pairs[i].im, 100.0f + static_cast<float>(i)) << "im of bin " << i;
        }
    }
}

TEST(WarpEnvelope, WarpOneKeepsAmplitudesExactly)
{
    std::vector<float> amplitudes = random_floats(300, 3, 0.01f, 100.0f);
    std::vector<Complex> pairs = frame_of(amplitudes);
    warp_envelope(pairs.data(), 300, 1.0f);
    for (size_t i = 0; i < pairs.size(); i++)
        ASSERT_EQ(pairs[i].re, amplitudes[i]) << i;
}

// The envelope buffer is sized by the first frame; a larger later frame must
// not run past it (the sanitizer build shows the overrun).
TEST(WarpEnvelope, LargerLaterFrame)
{
    std::vector<Complex> small = frame_of({1, 2, 1, 2});
    warp_envelope(small.data(), 4, 1.0f);
    std::vector<Complex> large = frame_of(random_floats(4096, 9, 1.0f, 2.0f));
    std::vector<Complex> kept = large;
    warp_envelope(large.data(), 4096, 1.0f);
    for (size_t i = 0; i < large.size(); i++)
        ASSERT_EQ(large[i].re, kept[i].re) << i;
    warp_envelope(small.data(), 0, 2.0f);
    EXPECT_EQ(small[0].re, 1.0f) << "an empty frame changes nothing";
}

// Standard input read from a scratch file holding text.
void stdin_from(const std::string& text)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/pairs.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

TEST(Pairs, ReadUntilEndOfInput)
{
    struct Case {
        const char* text;
        int32_t capacity;
        std::vector<Complex> expected; // pairs start as (-1, -1)
    };
    const Case cases[] = {
        {"1 2\n3 4\n", 8, {{1, 2}, {3, 4}}},
        {"", 8, {}},
        {"  1.5   -2\n\n3e2 4", 8, {{1.5f, -2}, {300, 4}}},
        {"1 2\n3\n", 8, {{1, 2}, {3, -1}}},     // a lone number keeps the im
        {"1 2\nabc 3 4\n", 8, {{1, 2}}},        // stops at text, never loops
        {"1 2\n3 4\n5 6\n", 2, {{1, 2}, {3, 4}}}, // never past the array
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        stdin_from(c.text);
        std::vector<Complex> pairs(9, {-1.0f, -1.0f});
        int32_t got = read_pairs(pairs.data(), c.capacity);
        ASSERT_EQ(got, static_cast<int32_t>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(pairs[i].re, c.expected[i].re) << i;
            EXPECT_EQ(pairs[i].im, c.expected[i].im) << i;
        }
        EXPECT_EQ(pairs[c.expected.size()].re, -1.0f) << "stored past the count";
    }
}

TEST(Pairs, PrintedAsText)
{
    const std::vector<Complex> pairs = {{1, 2}, {3, 4}};
    testing::internal::CaptureStdout();
    print_pairs(pairs.data(), 2);
    print_pair_rows(pairs.data(), 2, "x");
    const std::vector<Complex> wide = {{-0.5f, 123.456f}, {1234.5f, 0.004f}};
    print_pair_rows(wide.data(), 2, "wide");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.000000 2.000000\n3.000000 4.000000\n"
                                                      "x \n   1.00   3.00\n   2.00   4.00\n"
                                                      "wide \n  -0.50 1234.50\n 123.46   0.00\n");
}

} // namespace
