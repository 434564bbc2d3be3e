#include "peak.h"

#include <ctime>

#include "console.h"
#include "errors.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

// The id, size, version and time stamp, four bytes each; an entry is a float32 value and a uint32
// frame.
constexpr int PEAK_HEADER_BYTES = 16;
constexpr int PEAK_ENTRY_BYTES = 8;

void put_32(uint8_t* p, uint32_t v, bool big_endian)
{
    big_endian ? put_be32(p, v) : put_le32(p, v);
}

uint32_t get_32(const uint8_t* p, bool big_endian)
{
    return big_endian ? get_be32(p) : get_le32(p);
}

// Returns the chunk's length, or 0 when a write fails; no entry is written
// after a failed one. A blank chunk has time stamp 0 and every entry 0.0 at
// frame 0.
int write_peak_chunk(int fd, bool big_endian, bool blank, int verbose)
{
    int n = output_channels;
    uint8_t head[PEAK_HEADER_BYTES];
    put_id(head, "PEAK");
    put_32(head + 4, static_cast<uint32_t>(PEAK_ENTRY_BYTES * n + 8), big_endian);
    put_32(head + 8, PEAK_VERSION, big_endian);
    put_32(head + 12, blank ? 0 : static_cast<uint32_t>(std::time(nullptr)), big_endian);
    if (!write_all(fd, head, sizeof head))
        return 0;
    for (int i = 0; i < n; ++i) {
        uint8_t entry[PEAK_ENTRY_BYTES] = {};
        if (!blank) {
            float v = peak_value_to_write(i);
            uint32_t frame = i < MAX_PEAK_CHANNELS ? channel_peak_frames[i] : 0;
            if (verbose)
                print_stdout(message_text(1515), i + 1,
                             static_cast<double>(i < MAX_PEAK_CHANNELS ? channel_peaks[i] : 0.0f),
                             static_cast<double>(v), frame);
            put_32(entry, float_bits(v), big_endian);
            put_32(entry + 4, frame, big_endian);
        }
        if (!write_all(fd, entry, sizeof entry))
            return 0;
    }
    return PEAK_ENTRY_BYTES * n + PEAK_HEADER_BYTES;
}

bool read_peak_field(int fd, uint8_t* bytes, int count, SoundInput* input, const PeakMessages& m)
{
    if (m.wav)
        return read_exact(fd, bytes, static_cast<size_t>(count));
    return read_sound_bytes(fd, bytes, count, input) == count;
}

[[noreturn]] void refuse_cut_peak_chunk(const char* name, int message)
{
    if (message)
        fatal_error(message_text(message));
    refuse_truncated_chunk(name, "PEAK");
}

// Messages 1513, 1514 and 1516; largest is the largest value read.
void report_peak_chunk(SoundHeader* header, SoundInput* input, int stored, float largest)
{
    auto stamp = static_cast<time_t>(header->peak_time);
    // ctime ends its text with a newline and may return null for a time it cannot convert, hence
    // the newline in the substitute.
    const char* when = std::ctime(&stamp);
    print_stdout(message_text(1513), when ? when : "?\n");
    for (int i = 0; i < stored; ++i) {
        const PeakEntry& e = header->peaks[i];
        print_stdout(message_text(1514), i + 1, static_cast<double>(e.value), e.position,
                     static_cast<double>(e.position) / header->sample_rate);
    }
    header->has_peak = 1;
    // A largest value of 2.0 gives a scale of 0.5. At 1.0 or below, peak_scale keeps the value it
    // had before the call.
    if (largest > 1.0f) {
        input->peak_scale = static_cast<float>(1.0 / largest);
        input->peak_scaled = 1;
        print_stdout(message_text(1516), 1.0 / largest);
    }
}

}  // namespace

// The word must hold the bytes as they stood in the file; they are picked out by address, so the
// host's byte order does not matter. Bytes 3F 80 00 00 give 1.0.
float float_from_big_endian(uint32_t word)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&word);
    return bits_float(get_be32(p));
}

float peak_value_to_write(int channel)
{
    // Channels beyond the peak tables have no recorded peak.
    float peak = channel < MAX_PEAK_CHANNELS ? channel_peaks[channel] : 0.0f;
    auto v = static_cast<float>(static_cast<double>(peak) * (1.0 / 32768.0));
    // For int16 a peak of 40000 scales to about 1.22 and is written as 1, while a peak of 1 scales
    // to 1/32768, just under the threshold, and becomes 0. Formats other than int16 and int32 keep
    // values above 1.
    if (default_sample_format == SAMPLE_INT16) {
        if (v > 1.0f)
            v = 1.0f;
        else if (v < static_cast<float>(1.0 / 32767.0))
            v = 0.0f;
    } else if (default_sample_format == SAMPLE_INT32) {
        if (v > 1.0f)
            v = 1.0f;
        else if (v < static_cast<float>(1.0 / 2147483648.0))
            v = 0.0f;
    }
    return v;
}

int write_aiff_peak_chunk(int fd, int verbose)
{
    return write_peak_chunk(fd, true, false, verbose);
}

int write_wav_peak_chunk(int fd, int verbose)
{
    return write_peak_chunk(fd, false, false, verbose) == 0 ? 1 : 0;
}

int write_blank_wav_peak_chunk(int fd)
{
    return write_peak_chunk(fd, false, true, 0);
}

void read_peak_chunk(int fd, const char* name, uint32_t size, bool comm_read, SoundHeader* header,
                     SoundInput* input, const PeakMessages& messages)
{
    const bool big_endian = !messages.wav;
    int channels = header->channels;
    if (static_cast<int64_t>(size) != int64_t{PEAK_ENTRY_BYTES} * channels + 8)
        fatal_error(message_text(messages.size));
    if (!comm_read)
        fatal_error(message_text(messages.order));
    uint8_t word[4];
    if (!read_peak_field(fd, word, 4, input, messages))
        refuse_cut_peak_chunk(name, messages.version_cut);
    if (get_32(word, big_endian) != PEAK_VERSION)
        fatal_error(message_text(messages.version));
    if (!read_peak_field(fd, word, 4, input, messages))
        refuse_cut_peak_chunk(name, messages.stamp_cut);
    header->peak_time = get_32(word, big_endian);
    float largest = 0.0f;
    int stored = 0;
    for (int i = 0; i < channels; ++i) {
        uint8_t entry[PEAK_ENTRY_BYTES];
        if (!read_peak_field(fd, entry, PEAK_ENTRY_BYTES, input, messages)) {
            if (messages.entry_cut)
                fatal_error(messages.entry_cut);
            refuse_truncated_chunk(name, "PEAK");
        }
        float value = bits_float(get_32(entry, big_endian));
        // Entries beyond the table are read past; they still count for the
        // rescale, which applies to every channel.
        if (i < MAX_PEAK_CHANNELS) {
            header->peaks[i].value = value;
            header->peaks[i].position = get_32(entry + 4, big_endian);
            stored = i + 1;
        }
        if (value > largest)
            largest = value;
    }
    report_peak_chunk(header, input, stored, largest);
}
