/*
 * Holds the library's shared settings and records, and answers questions about sample-format
 * codes: name, size and in-place byte swapping. The header writers and the open path exchange data
 * through these single global objects, so only one output setup and one input header exist at a
 * time.
 */
#include "records.h"

#include <utility>

#include "errors.h"
#include "strings_database.h"

const std::array<int32_t, 8> FORMAT_SIZES = {0, 1, 1, 1, 2, 4, 4, 1};

namespace {

// G.711 expansion: the code is stored inverted; 4 mantissa bits, 3 exponent
// bits, a bias of 0x84.
constexpr int16_t mulaw_expand(int code)
{
    // Code 0xFF inverts to 0, giving 132 - 132 = 0. Code 0x00 inverts to 0xFF, giving (120 + 132)
    // << 7 = 32256, and the set sign bit makes it 132 - 32256 = -32124.
    int u = ~code & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

constexpr std::array<int16_t, 256> make_mulaw_table()
{
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = mulaw_expand(i);
    return table;
}

}  // namespace

// Computed at compile time, so it is ready before any dynamic initialiser runs.
const std::array<int16_t, 256> MULAW_TABLE = make_mulaw_table();

InputRequest input_request = {};
SoundHeader input_header = {};

int output_file_type = 0;
int output_format = 0;
int output_sample_size = 0;
int output_channels = 0;
float system_sample_rate = 0.0f;
int peak_chunk_wanted = 0;
int default_sample_format = 0;
std::array<float, MAX_PEAK_CHANNELS> channel_peaks = {};
std::array<float, MAX_PEAK_CHANNELS> channel_peaks_b = {};
std::array<float, MAX_PEAK_CHANNELS> channel_peaks_c = {};
std::array<uint32_t, MAX_PEAK_CHANNELS> channel_peak_frames = {};

const char* sample_format_name(int code)
{
    switch (code) {
    case SAMPLE_INT8: return message_text(1190);
    case SAMPLE_BYTE_UNSUPPORTED: return message_text(589);
    case SAMPLE_MULAW: return message_text(1304);
    case SAMPLE_INT16: return message_text(1189);
    case SAMPLE_INT32: return message_text(969);
    case SAMPLE_FLOAT32: return message_text(769);
    case SAMPLE_UINT8: return message_text(1356);
    default: break;
    }
    // Codes without a name, 264 and 265 among them, end here; fatal_error must not return, as no
    // value follows it.
    char text[80];
    format_into(text, sizeof text, message_text(1343), code, code);
    fatal_error(text);
}

int sample_format_size(int code)
{
    // Codes with low bits 8 or more (264, 265) have no entry and no size.
    if (code > SAMPLE_8_BYTE || (code & 0x0F) >= static_cast<int>(FORMAT_SIZES.size()))
        fatal_error(message_text(857));
    // Code 262 has low bits 6 and so gives 4 bytes. Code 0 gives 0, which open_sound_input refuses
    // as a frame size.
    return FORMAT_SIZES[code & 0x0F];
}

// The count is in bytes; an odd last byte is left as it is.
void swap_samples_16(uint8_t* buffer, int count)
{
    for (int i = 0; i + 1 < count; i += 2)
        std::swap(buffer[i], buffer[i + 1]);
}

// Reverses each group of four, 11 22 33 44 becoming 44 33 22 11; with a count of 7 the last three
// bytes stay unswapped.
void swap_samples_32(uint8_t* buffer, int count)
{
    for (int i = 0; i + 3 < count; i += 4) {
        std::swap(buffer[i], buffer[i + 3]);
        std::swap(buffer[i + 1], buffer[i + 2]);
    }
}
