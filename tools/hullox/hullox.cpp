// hullox: the amplitude envelope of a soundfile as a two-column text file,
// the time and size of the peak of each window.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "fetch.h"
#include "files.h"
#include "native.h"
#include "open.h"
#include "outputs.h"
#include "overwrite.h"
#include "platform.h"
#include "records.h"
#include "strings_database.h"

namespace {

// 16-bit full scale prints as 1.0.
constexpr double ENVELOPE_PEAK_SCALE = 1.0 / 32767.0;
constexpr const char* DEFAULT_ENVELOPE_NAME = "newenv";
// Samples fetched at a time: memory stays the same whatever the window.
constexpr int BLOCK_SAMPLES = 4096;
// A decimal read as a double, times the rate, is off by a few parts in
// 1e16; a window written with a fraction of a sample is far further off.
constexpr double WHOLE_FRAMES_TOLERANCE = 1e-12;

const char* envelope_name = nullptr;
// -w as written counts the window's samples; its float is what messages
// show.
double window_written = 0.25;
float window_seconds = 0.25f;
SoundInput* input_sound = nullptr;

float block[BLOCK_SAMPLES];
char flag_text[32];

[[noreturn]] void hullox_usage(const char* text)
{
    print_stderr("%s\n", text);
    print_stderr("Usage:\thullox [-flags] soundfile\n");
    print_stderr("Legal flags are:\n");
    print_stderr("-o fnam\tsound output filename\n");
    print_stderr("-w time\tSize of window\n");
    print_stderr("flag defaults: hullox -onewenv\n");
    std::exit(1);
}

// The whole frames of rate x window as written, not as a float: 0.01f is
// just below 0.01, 440.99999 frames at 44100 Hz. A product a rounding away
// from a whole number is that number. 0 for a window of less than one
// frame. A window longer than any file is one window whatever its length:
// it is cut to one whose sample count still fits 64 bits.
int64_t window_frames(int32_t channels)
{
    const double product = static_cast<double>(input_sound->sample_rate) * window_written;
    const double whole = std::round(product);
    const double frames =
        std::fabs(product - whole) <= WHOLE_FRAMES_TOLERANCE * std::fabs(whole) ? whole : std::trunc(product);
    if (!(frames >= 1.0))
        return 0;
    return static_cast<int64_t>(std::fmin(frames, std::ldexp(1.0, 62) / channels));
}

// The peak of a window so far: its largest and smallest samples and where
// they are, counted in samples from the window's start.
struct WindowPeak {
    float hi = 0.0f;
    float lo = 0.0f;
    int64_t hi_at = 0;
    int64_t lo_at = 0;
};

// Scans the next samples of the window; n of them, the first at position
// first. Only a strictly larger or smaller sample moves a peak, so the
// first of equal samples keeps its place.
void scan_block(WindowPeak* peak, const float* samples, int n, int64_t first)
{
    for (int i = 0; i < n; ++i) {
        if (samples[i] > peak->hi) {
            peak->hi = samples[i];
            peak->hi_at = first + i;
        }
        if (samples[i] < peak->lo) {
            peak->lo = samples[i];
            peak->lo_at = first + i;
        }
    }
}

void write_envelope(int handle)
{
    // Every channel is read: a window holds w frames, the peak is the
    // largest of any channel, and its position counts frames.
    const int32_t channels = input_sound->file_channels > 0 ? input_sound->file_channels : 1;
    const int64_t frames_per_window = window_frames(channels);
    if (frames_per_window == 0) {
        format_error_text(message_text(2001), static_cast<double>(window_seconds), input_sound->sample_rate);
        fatal_error(error_text);
    }
    const int64_t window_samples = frames_per_window * channels;
    const char* name = envelope_name ? envelope_name : DEFAULT_ENVELOPE_NAME;
    if (!claim_output(name))
        fatal_error(error_text);
    FILE* envelope = open_output_stream(name);
    if (!envelope) {
        const int reason = errno;
        format_error_text("hullox: cannot create the envelope file %s: %s", name, std::strerror(reason));
        fatal_error(error_text);
    }
    if (!empty_outputs())
        fatal_error(error_text);
    const double rate = input_sound->sample_rate;
    const float period = 1.0f / static_cast<float>(input_sound->sample_rate);
    std::fprintf(envelope, "%.3f\t%.3f\n", 0.0, 0.0);
    for (int64_t frames_before = 0;; frames_before += frames_per_window) {
        // A window streams by in blocks; a short block is the end of the
        // data, and so of the window.
        WindowPeak peak;
        int64_t scanned = 0;
        for (bool ended = false; !ended && scanned < window_samples;) {
            const int want = static_cast<int>(std::min<int64_t>(BLOCK_SAMPLES, window_samples - scanned));
            const int n = fetch_samples(handle, block, want, input_sound);
            ended = n < want;
            if (n > 0) {
                scan_block(&peak, block, n, scanned);
                scanned += n;
            }
        }
        if (scanned == 0)
            break;
        // The positive peak wins a tie.
        const bool negative = -peak.lo > peak.hi;
        const double value = negative ? -peak.lo : peak.hi;
        const int64_t at = (negative ? peak.lo_at : peak.hi_at) / channels;
        // The peak frame's own time: the window starts after the frames read
        // before it, as whole window lengths would run ahead where rate x
        // window is not whole. The position counts float periods: where the
        // window is whole and a float holds it exactly (0.25 s), this is
        // k x window + position x period to the bit, as envelopes held
        // before. Other windows may differ in the last digit: an exact
        // half-thousandth can round the other way (0.0505 s at 48000 Hz,
        // -w 0.05, was 0.051 and is 0.050).
        std::fprintf(envelope, "%.3f\t%.3f\n",
                     static_cast<double>(frames_before) / rate +
                         static_cast<double>(at) * static_cast<double>(period),
                     value * ENVELOPE_PEAK_SCALE);
    }
    close(handle);
    // A full disk must not pass for a complete envelope.
    if (const int reason = close_output_stream(envelope))
        fatal_error(failed_write_text("hullox: cannot write the envelope file %s: %s%s", name, reason));
}

// The value of the flag at argv[*i][letter]: the rest of the argument, else
// the next argument, which must exist and must not begin with '-'.
const char* flag_value(int* i, int letter, int argc, char** argv, const char* missing)
{
    const char* rest = argv[*i] + letter + 1;
    if (*rest)
        return rest;
    if (*i + 1 >= argc || argv[*i + 1][0] == '-')
        fatal_error(missing);
    return argv[++*i];
}

} // namespace

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(argc, argv);
    if (argc < 2)
        hullox_usage("Insufficient arguments");
    const char* sound_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            if (sound_name)
                hullox_usage("too many arguments");
            sound_name = argv[i];
            continue;
        }
        // A value uses up the rest of its argument.
        bool took_value = false;
        for (int letter = 1; !took_value && argv[i][letter]; ++letter) {
            switch (argv[i][letter]) {
            case 'o':
                envelope_name = flag_value(&i, letter, argc, argv, "no outfilename");
                took_value = true;
                break;
            case 'w': {
                const char* value = flag_value(&i, letter, argc, argv, "No window size");
                window_written = std::strtod(value, nullptr);
                window_seconds = static_cast<float>(window_written);
                // No window, and so no sample count, has an infinite or NaN
                // length.
                if (!std::isfinite(window_seconds)) {
                    format_error_text(message_text(1581), 'w', value);
                    fatal_error(error_text);
                }
                took_value = true;
                break;
            }
            default:
                format_into(flag_text, sizeof flag_text, "unknown flag -%c", argv[i][letter]);
                hullox_usage(flag_text);
            }
        }
    }
    if (!sound_name)
        hullox_usage("Insufficient arguments");

    // Native data is read to its end, window by window: a pipe serves.
    native_data_may_stream = true;
    int handle = open_whole_sound(sound_name, &input_sound);
    if (handle < 0) {
        // A name beyond the path limit, or samples of a format that is not
        // read: say that, not that the file could not be opened.
        if (input_refused)
            fatal_error(error_text);
        if (input_open_error)
            print_stderr("%s: error while opening %s: %s\n", argv[argc - 1], sound_name,
                         std::strerror(input_open_error));
        else
            print_stderr("%s: error while opening %s\n", argv[argc - 1], sound_name);
        std::exit(1);
    }
    print_stdout("enveloping %ld sample frames (%3.1f secs)\n", input_sound->frames_to_read,
                 static_cast<double>(static_cast<float>(input_sound->frames_to_read) /
                                     static_cast<float>(input_sound->sample_rate)));
    guard_input(identity_of_handle(handle));
    write_envelope(handle);
    keep_outputs();
    return 0;
}
