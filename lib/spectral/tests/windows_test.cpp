/*
 * Checks the half window from three sides: its values against worked numbers, the refusal of sizes
 * below 2, and the multiplication of samples by it. The mirroring test supplies windows of its
 * own, so it does not depend on how windows are filled. The last test chains make_half_window and
 * apply_half_window and compares the full window with its formula and its overlap sum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "spectral_test.h"
#include "windows.h"

namespace {

TEST(Windows, HalfWindowValues)
{
    struct Case {
        int32_t n;
        float gain;
        int hann;
        std::vector<float> expected;
    };
    // Sizes 8 and 9 both give m = n / 2 = 4 and so the same angles i * pi / 4: Hann entry 1 is 0.5
    // - 0.5 * 0.7071068 = 0.1464466, doubled by the gain of 2 in the third case.
    const Case cases[] = {
        {8, 1.0f, 1, {0.0f, 0.1464466f, 0.5f, 0.8535534f, 1.0f}},
        {8, 1.0f, 0, {0.08f, 0.2147309f, 0.54f, 0.8652691f, 1.0f}},
        {9, 2.0f, 1, {0.0f, 0.2928932f, 1.0f, 1.7071068f, 2.0f}},
        {2, 1.0f, 1, {0.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        FloatBlock window(make_half_window(c.n, c.gain, c.hann));
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_NEAR(window[i], c.expected[i], 1e-6) << c.n << " " << c.hann << " entry " << i;
    }
    // Hamming's edge and centre to the bit: 0.54 - 0.46 and 0.54 + 0.46 formed
    // from the float constants in double.
    FloatBlock hamming(make_half_window(8, 1.0f, 0));
    EXPECT_EQ(hamming[0], static_cast<float>(static_cast<double>(0.54f) - static_cast<double>(0.46f)));
    EXPECT_EQ(hamming[4], 1.0f);
    fill_half_window(nullptr, 8, 1.0f, 1); // nothing to fill, nothing done
}

TEST(WindowsDeathTest, DegenerateSizesAreRefused)
{
    std::vector<float> buffer(4);
    for (int32_t n : {1, 0, -1, -6}) {
        // fatal_error prints to standard output, while a death test matches its pattern against
        // standard error, hence the redirection.
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                make_half_window(n, 1.0f, 1);
            },
            testing::ExitedWithCode(1), "window size " + std::to_string(n) + " is too small")
            << n;
        // The buffer must not be null here: fill_half_window returns on a null buffer before it
        // looks at the size.
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                fill_half_window(buffer.data(), n, 1.0f, 1);
            },
            testing::ExitedWithCode(1), "too small")
            << n;
    }
}

TEST(Windows, ApplyMirrorsTheHalfWindow)
{
    // A half window of distinct entries (entry i is i + 1) shows which entry
    // each sample took: w[0..m], then w[m - 1] down to w[1] (even n) or w[0]
    // (odd n).
    struct Case {
        int32_t n;
        std::vector<float> factors;
    };
    std::vector<Case> cases = {
        {8, {1, 2, 3, 4, 5, 4, 3, 2}},
        {7, {1, 2, 3, 4, 3, 2, 1}},
        {9, {1, 2, 3, 4, 5, 4, 3, 2, 1}},
        {1, {1}},
    };
    // Long enough for the eight-at-a-time kernel when AVX2 is used, with a remainder for the
    // scalar loops: n = 37 gives m = 18, so samples 0 to 15 go in blocks and 16 to 18 singly.
    for (int32_t n : {37, 64, 100}) {
        Case c{n, {}};
        for (int32_t i = 0; i <= n / 2; i++)
            c.factors.push_back(static_cast<float>(i + 1));
        for (int32_t j = 1; j < n - n / 2; j++)
            c.factors.push_back(static_cast<float>(n / 2 - j + 1));
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        std::vector<float> window(static_cast<size_t>(c.n / 2) + 1);
        for (size_t i = 0; i < window.size(); i++)
            window[i] = static_cast<float>(i + 1);
        // The extra sample shows a write past the end. All products are small whole numbers, exact
        // in a float, so they can be compared for equality.
        std::vector<float> samples(static_cast<size_t>(c.n) + 1, 10.0f);
        apply_half_window(samples.data(), window.data(), c.n);
        for (int32_t i = 0; i < c.n; i++)
            ASSERT_EQ(samples[i], 10.0f * c.factors[i]) << c.n << " sample " << i;
        EXPECT_EQ(samples[c.n], 10.0f) << "past the end";
    }
    std::vector<float> one = {3.0f};
    std::vector<float> window = {2.0f};
    apply_half_window(one.data(), window.data(), 0);
    EXPECT_EQ(one[0], 3.0f) << "no samples, nothing touched";
}

TEST(Windows, PeriodicHannOverlapAddsToAConstant)
{
    // The even-n window is periodic: shifted by N/4 its four copies sum to 2.
    const int32_t n = 1024;
    FloatBlock window(make_half_window(n, 1.0f, 1));
    std::vector<float> full(n, 1.0f);
    apply_half_window(full.data(), window.get(), n);
    for (int32_t t = 0; t < n; t++)
        ASSERT_NEAR(full[t], 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / n), 1e-6) << t;
    // Cosines a quarter period apart cancel, which leaves four times 0.5. A larger t would only
    // add the same four samples in another order.
    for (int32_t t = 0; t < n / 4; t++) {
        double sum = 0;
        for (int q = 0; q < 4; q++)
            sum += full[t + q * n / 4];
        ASSERT_NEAR(sum, 2.0, 1e-6) << t;
    }
}

} // namespace
