/*
 * Runs analyse_frames over a decaying tone and checks how the display scale follows the peaks.
 * put16, put32 and write_wav build the sound input byte by byte in the temporary directory, and
 * record_plot stands in for the display's drawing function and copies the two figures under test
 * into plots. The loop reads its settings from globals that spekto_main would otherwise fill, so
 * the test sets them itself and clears the running state before each pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis.h"
#include "dispatch.h"
#include "open.h"
#include "spekto.h"
#include "strings_database.h"
#include "test_support.h"
#include "twiddle.h"
#include "window.h"

namespace {

const auto* database = testing::AddGlobalTestEnvironment(new test_support::TestDatabase);

void put16(std::string& b, uint32_t v)
{
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
}

void put32(std::string& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 16-bit mono WAV file of the given samples at 8 kHz.
void write_wav(const std::string& path, const std::vector<int16_t>& samples)
{
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string b = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk, 8 of the data
    // chunk's head, then the samples. 3000 samples take 6000 bytes, so 6036 is stored.
    put32(b, 36 + bytes);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, 8000);
    put32(b, 16000);
    put16(b, 2);
    put16(b, 16);
    b += "data";
    put32(b, bytes);
    for (int16_t s : samples)
        put16(b, static_cast<uint16_t>(s));
    std::ofstream(path, std::ios::binary) << b;
}

struct Plot {
    float peak;
    float scale_peak;
};
std::vector<Plot> plots;

void record_plot(DisplayWindow& window)
{
    plots.push_back({window.peak, window.scale_peak});
}

void no_plot(DisplayWindow&, const char*) {}

// The scale of the plots holds the loudest peak while the sound gets
// quieter, for hold_limit + 1 frames, then follows the peaks down.
TEST(AnalyseFrames, PlotScaleIsHeldThenDrops)
{
    std::vector<int16_t> samples(3000);
    for (size_t t = 0; t < samples.size(); ++t)
        samples[t] = static_cast<int16_t>(std::lround(
            20000.0 * std::pow(0.999, static_cast<double>(t)) * std::sin(0.8 * static_cast<double>(t))));
    std::string path = testing::TempDir() + "spekto_decay.wav";
    write_wav(path, samples);

    display_enabled = 1;
    text_plot_forced = 1;
    testing::internal::CaptureStdout();
    select_display_driver();
    testing::internal::GetCapturedStdout();
    // Replaced only after the selection, so that choosing a driver cannot overwrite these two
    // hooks.
    display_driver.create_plot = no_plot;
    display_driver.render_plot = record_plot;

    frame_size = 256;
    frame_increment = 64;
    // A frame of 256 has 256 / 2 + 1 = 129 bins of 8 bytes each.
    frame_bytes = 129 * 8;
    fft_twiddles = get_twiddle_table(nullptr, frame_size);
    const int32_t planned = (3000 - 128) / 64;

    for (int32_t limit : {0, 3, 10}) {
        hold_limit = limit;
        // The counter, the window and the plots outlive a pass; left alone, the scale held for one
        // limit would leak into the next.
        hold_counter = 0;
        spectrum_window = DisplayWindow{};
        plots.clear();
        SoundInput* input = nullptr;
        float begin = 0.0f, duration = 0.0f, rate = 0.0f;
        testing::internal::CaptureStdout();
        int in = open_analysis_input(path.c_str(), &input, &begin, &duration, &rate, 1);
        ASSERT_GE(in, 0);
        int out = open((testing::TempDir() + "spekto_decay.pv").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int32_t frames = analyse_frames(input, in, out, planned);
        testing::internal::GetCapturedStdout();
        close(in);
        close(out);
        ASSERT_EQ(frames, planned);
        ASSERT_EQ(plots.size(), static_cast<size_t>(planned));

        size_t loudest = 0;
        for (size_t h = 0; h < plots.size(); ++h)
            if (plots[h].peak > plots[loudest].peak)
                loudest = h;
        size_t l = static_cast<size_t>(limit);
        // The checks below reach index loudest + l + 3. With 44 planned frames and a limit of 10
        // the loudest frame may be no later than 30.
        ASSERT_LT(loudest + l + 3, plots.size());
        for (size_t h = loudest + 1; h < loudest + l + 4; ++h)
            ASSERT_LT(plots[h].peak, plots[h - 1].peak) << "the sound must get quieter";

        for (size_t h = loudest; h <= loudest + l + 1; ++h)
            EXPECT_EQ(plots[h].scale_peak, plots[loudest].peak) << "limit " << limit << " frame " << h;
        // After the drop the scale is the previous frame's peak.
        for (size_t h = loudest + l + 2; h < loudest + l + 4; ++h)
            EXPECT_EQ(plots[h].scale_peak, plots[h - 1].peak) << "limit " << limit << " frame " << h;
    }
    display_enabled = 0;
}

} // namespace
