// The analysis road as spekto takes it: window, real transform, polar form,
// phase advance and frequency, frame after frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "fft.h"
#include "plain_rules.h"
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

// Frame after frame, the whole road gives the bits of the rules as written:
// the window, the widening, the transform, the polar form, the phase advance
// and the frequency (previous carried from frame to frame).
TEST(AnalysisFrame, SameBitsAsThePlainRules)
{
    for (int32_t n : {16, 32, 256, 1024, 4096, 65536}) {
        SCOPED_TRACE(n);
        int32_t bins = n / 2 + 1;
        auto hop = static_cast<float>(n / 4);
        FloatBlock window(make_half_window(n, 1.0f, 1));
        const Complex* table = get_twiddle_table(nullptr, n);
        std::vector<Complex> plain_table = plain::twiddles(n);
        std::vector<float> previous(static_cast<size_t>(bins), 0.0f), plain_previous(previous);
        std::vector<float> noise = random_floats(2 * static_cast<size_t>(n), static_cast<uint32_t>(n), -300.0f, 300.0f);
        for (int frame = 0; frame < 3; frame++) {
            std::vector<float> work(2 * static_cast<size_t>(n));
            for (int32_t t = 0; t < n; t++) {
                double time = frame * hop + t;
                work[t] = static_cast<float>(16000.0 * std::sin(0.1 * time) + 9000.0 * std::sin(1.3 * time + 0.4))
                          + noise[(static_cast<size_t>(t) + frame * 97) % noise.size()];
            }
            std::vector<float> want(work);
            apply_half_window(work.data(), window.get(), n);
            expand_to_complex(work.data(), n);
            auto* got = reinterpret_cast<Complex*>(work.data());
            real_fft_strided(got, n, 1, table);
            cartesian_to_polar(got, bins);
            phase_advance(got, bins, previous.data());
            advance_to_frequency(got, bins, hop, 44100.0f);

            plain::apply_half_window(want.data(), window.get(), n);
            std::vector<Complex> spectrum(static_cast<size_t>(n));
            for (int32_t t = 0; t < n; t++)
                spectrum[t] = {want[t], 0.0f};
            plain::real_fft_strided(spectrum.data(), n, 1, plain_table.data());
            for (int32_t k = 0; k < bins; k++)
                spectrum[k] = plain::polar(spectrum[k]);
            plain::phase_advance(spectrum.data(), bins, plain_previous.data());
            plain::advance_to_frequency(spectrum.data(), bins, hop, 44100.0f);
            for (int32_t k = 0; k < bins; k++) {
                ASSERT_TRUE(same_float(got[k].re, spectrum[k].re) && same_float(got[k].im, spectrum[k].im))
                    << "frame " << frame << ", bin " << k;
                ASSERT_TRUE(same_float(previous[k], plain_previous[k])) << "frame " << frame << ", bin " << k;
            }
        }
    }
}

} // namespace
