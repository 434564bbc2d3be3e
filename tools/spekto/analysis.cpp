/*
 * Slides an N-sample buffer along the input and turns each position into one frame of per-bin
 * amplitude and frequency. Samples enter through fetch_scaled; a windowed copy of them is
 * transformed in place, and put_frame gathers the results until flush_frames writes a block. Frame
 * size, hop, twiddles and display switches are shared program settings that must be set before
 * analyse_frames runs.
 */
#include "analysis.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console.h"
#include "dispatch.h"
#include "errors.h"
#include "fetch.h"
#include "fft.h"
#include "polar.h"
#include "spekto.h"
#include "strings_database.h"
#include "vectors.h"
#include "windows.h"

DisplayWindow spectrum_window;

namespace {

// 2^-15: 16-bit sample values become values between -1 and 1.
constexpr float SAMPLE_SCALE = 3.0517578125e-05f;
constexpr size_t LABEL_SIZE = 20;
constexpr int32_t PROGRESS_EVERY = 20;

// Frames reach the file in blocks of this many bytes or more: one write per
// frame would cost a system call for every 4 KB at N = 1024.
constexpr size_t OUTPUT_BLOCK = 1 << 18;

// Finished frames waiting to be written to handle: the first used bytes are pending, and used
// stays at or below room.
struct FrameOutput {
    int handle;
    uint8_t* bytes;
    size_t room;
    size_t used;
};

void flush_frames(FrameOutput& out)
{
    write_analysis(out.handle, out.bytes, out.used);
    out.used = 0;
}

// Flushes before copying, so no frame is split between two blocks; count must not exceed room.
// With 4104-byte frames, 63 fit in 262144 bytes and the 64th forces a write.
void put_frame(FrameOutput& out, const void* frame, size_t count)
{
    if (out.used + count > out.room)
        flush_frames(out);
    std::memcpy(out.bytes + out.used, frame, count);
    out.used += count;
}

// Reads count samples into destination, scaled; returns how many came.
int fetch_scaled(int handle, float* destination, int32_t count, SoundInput* input)
{
    int got = fetch_samples(handle, destination, count, input);
    if (got < 0) {
        // A format without a conversion leaves the destination untouched.
        std::memset(destination, 0, static_cast<size_t>(count) * sizeof(float));
        return 0;
    }
    for (int i = 0; i < got; ++i)
        destination[i] *= SAMPLE_SCALE;
    return got;
}

} // namespace

void print_frame_values(const float* values, int32_t count, const char* label)
{
    std::string line = format_string("%s:", label);
    for (int32_t i = 0; i < count; ++i)
        line += format_string("%7.2f ", static_cast<double>(values[i]));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), verbose_file);
}

int32_t analyse_frames(SoundInput* input, int input_handle, int output_handle,
                       int32_t planned_frames)
{
    const int32_t n = frame_size;
    const int32_t half = n / 2;
    // Bins 0 to N/2 inclusive: 513 for N = 1024.
    const int32_t bins = half + 1;
    const int32_t hop = frame_increment;
    const float rate = static_cast<float>(input->sample_rate);

    float* samples = alloc_zeroed_floats(2 * n);
    float* work = alloc_zeroed_floats(2 * n);
    float* display = alloc_zeroed_floats(n);
    float* previous = alloc_zeroed_floats(n);
    float* window = make_half_window(n, 1.0f, 1);
    // The same memory as work: every step from windowing to frequency overwrites the previous
    // one's result.
    auto* frame = reinterpret_cast<Complex*>(work);
    char label[LABEL_SIZE];
    const size_t bytes = static_cast<size_t>(frame_bytes);
    // At least one whole frame, as put_frame requires, even when a frame is larger than
    // OUTPUT_BLOCK.
    const size_t room = std::max(OUTPUT_BLOCK, bytes);
    FrameOutput output{output_handle, static_cast<uint8_t*>(allocate(room)), room, 0};

    prepare_plot_window(spectrum_window, display, half, "spektowin", 0, "SPEKTO");

    // The first frame is centred on the first sample: N/2 zeros lead.
    int got = fetch_scaled(input_handle, samples + half, half, input);
    if (got < half)
        fatal_error(message_text(943));

    const int32_t last = planned_frames - 1;
    const bool quiet = !display_enabled && !verbose_listing;
    if (quiet) {
        print_stdout(message_text(776));
        progress_line_open = true;
    }

    int32_t h = 0;
    for (;; ++h) {
        if (quiet && h % PROGRESS_EVERY == 0) {
            print_stdout("%ld ", h);
            std::fflush(stdout);
        }
        // The window goes on a copy, because the unwindowed samples are needed again in the
        // overlapping frames that follow.
        std::memcpy(work, samples, static_cast<size_t>(n) * sizeof(float));
        apply_half_window(work, window, n);
        expand_to_complex(work, n);
        real_fft_strided(frame, n, 1, fft_twiddles);
        cartesian_to_polar(frame, bins);
        // previous carries state from one frame to the next, so the frames have to pass through
        // here once each and in order.
        phase_advance(frame, bins, previous);
        advance_to_frequency(frame, bins, static_cast<float>(hop), rate);
        put_frame(output, work, bytes);

        if (verbose_listing) {
            format_into(label, sizeof label, message_text(284), h);
            print_frame_values(work, n, label);
        }
        if (display_enabled) {
            for (int32_t i = 0; i < half; ++i)
                display[i] = frame[i].re;
            format_into(spectrum_window.caption, sizeof spectrum_window.caption, "%ld", h);
            plot_window(spectrum_window);
            // The vertical scale falls only after a run of quieter frames. With hold_limit 3 and
            // the counter at 0, the fourth consecutive frame whose peak is below scale_peak brings
            // it down.
            if (spectrum_window.scale_peak > spectrum_window.peak)
                ++hold_counter;
            else
                hold_counter = 0;
            if (hold_counter > hold_limit)
                spectrum_window.scale_peak = spectrum_window.peak;
        }
        check_listing_and_log();

        // A fetch that brought nothing still gets one more frame, unless the plan is already met;
        // the loop ends here after it.
        if (got == 0)
            break;
        // With N = 1024 and a hop of 256, samples 256 to 1023 move down to 0 and the new 256 go in
        // at 768. The ranges overlap, hence memmove.
        std::memmove(samples, samples + hop, static_cast<size_t>(n - hop) * sizeof(float));
        got = fetch_scaled(input_handle, samples + n - hop, hop, input);
        if (h >= last)
            break;
    }

    // The last partly filled block is still in memory at this point.
    flush_frames(output);
    if (quiet) {
        print_stdout("%ld\n", h);
        progress_line_open = false;
    }
    if (h < last)
        print_stdout(message_text(575));
    // Both breaks skip the increment, so h is the index of the last frame written.
    return h + 1;
}
