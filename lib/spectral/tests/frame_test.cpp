// The analysis road as spekto takes it: window, real transform, polar form,
// phase advance and frequency, frame after frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "fft.h"
#include "polar.h"
#include "spectral_test.h"
#include "twiddle.h"
#include "vectors.h"
#include "windows.h"

namespace {

// Analyses frames of a steady sine and returns the last frame's
// (amplitude, frequency) bins.
std::vector<Complex> analyse_sine(int32_t n, int32_t hop, double rate, double frequency, int frames)
{
    FloatBlock window(make_half_window(n, 1.0f, 1));
    const Complex* table = get_twiddle_table(nullptr, n);
    std::vector<float> work(2 * static_cast<size_t>(n));
    std::vector<float> previous(static_cast<size_t>(n / 2 + 1), 0.0f);
    auto* frame = reinterpret_cast<Complex*>(work.data());
    int32_t bins = n / 2 + 1;
    for (int h = 0; h < frames; h++) {
        for (int32_t t = 0; t < n; t++)
            work[t] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * (h * hop + t) / rate));
        apply_half_window(work.data(), window.get(), n);
        expand_to_complex(work.data(), n);
        real_fft_strided(frame, n, 1, table);
        cartesian_to_polar(frame, bins);
        phase_advance(frame, bins, previous.data());
        advance_to_frequency(frame, bins, static_cast<float>(hop), static_cast<float>(rate));
    }
    return std::vector<Complex>(frame, frame + bins);
}

TEST(AnalysisFrame, SteadySineShowsItsFrequencyInTheMainLobe)
{
    struct Case {
        int32_t n, hop;
        double rate;
        double bin; // the sine's frequency in bins
    };
    const Case cases[] = {
        {1024, 256, 44100.0, 40.0}, // on a bin centre
        {1024, 256, 44100.0, 40.3}, // between centres
        {256, 64, 8000.0, 17.75},
        {4096, 512, 48000.0, 600.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << ", bin " << c.bin);
        double frequency = c.bin * c.rate / c.n;
        std::vector<Complex> bins = analyse_sine(c.n, c.hop, c.rate, frequency, 3);
        auto peak = static_cast<int>(std::lround(c.bin));
        // The Hann window's main lobe spans two bins either side of the sine.
        for (int k = peak - 1; k <= peak + 1; k++) {
            EXPECT_NEAR(bins[k].im, frequency, 1e-3 * c.rate / c.n) << "bin " << k;
            EXPECT_GT(bins[k].re, 1.0f) << "bin " << k;
        }
        // The amplitude there: 0.5 * n/2 * the window's mean 0.5 at the centre.
        if (c.bin == std::floor(c.bin)) {
            EXPECT_NEAR(bins[peak].re, 0.5 * c.n / 4, 1e-3 * c.n);
        }
    }
}

} // namespace
