#include "wav.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>

#include "byteorder.h"
#include "console.h"
#include "errors.h"
#include "outputs.h"
#include "peak.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

constexpr int PREAMBLE_BYTES = 36;  // RIFF header and the 16-byte fmt body
constexpr int FMT_BODY = 16;
constexpr int FMT_EXTENSIBLE = 40;  // fmt body of the extensible form
constexpr uint16_t TAG_PCM = 1;
constexpr uint16_t TAG_FLOAT = 3;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;

// No order check: the fmt chunk comes first.
const PeakMessages WAV_PEAK_MESSAGES = {1509, 0, 1511, true, 1510, 1512, "error reading PEAK chunk in WAV file"};

// The output file's header as written, and where its completion writes.
std::array<uint8_t, PREAMBLE_BYTES> wav_preamble;
// There is one set of these for the whole process, so only one output header can be awaiting
// completion at a time. The fact and peak positions are set only when those chunks are written,
// and the completion tests the same conditions before using them.
int16_t wav_format_tag = TAG_PCM;
int32_t wav_channels = 0;
int32_t wav_fact_position = 0;
int32_t wav_peak_position = 0;
int32_t wav_data_size_position = 0;
int32_t wav_header_length = 0;

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t reverse32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

int64_t current_position(int fd)
{
    return ::lseek(fd, 0, SEEK_CUR);
}

void write_or_fail(int fd, const void* bytes, size_t count, int message)
{
    if (!write_all(fd, bytes, count))
        output_write_failed(message, fd, errno);
}

int32_t position_or_fail(int fd)
{
    int64_t pos = current_position(fd);
    if (pos < 0 || pos > INT32_MAX)
        output_write_failed(743, fd, pos < 0 ? errno : EFBIG);
    return static_cast<int32_t>(pos);
}

// The integer rate fields; the rate is the writer's own setting, but a value
// outside uint32 has no field value.
uint32_t rate_field(double value)
{
    // The negated test also catches NaN, which compares false with everything. Converting a NaN or
    // an out-of-range double to an integer is undefined.
    if (!(value >= 0.0))
        return 0;
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Sample format of a WAV fmt chunk: only what fetching converts is accepted.
int wav_sample_format(int tag, int bits)
{
    if (tag == TAG_PCM && bits == 8)
        return SAMPLE_UINT8;
    if (tag == TAG_PCM && bits == 16)
        return SAMPLE_INT16;
    if (tag == TAG_PCM && bits == 32)
        return SAMPLE_INT32;
    if (tag == TAG_FLOAT && bits == 32)
        return SAMPLE_FLOAT32;
    // 0 means unsupported, as for 24-bit PCM, so no accepted sample code may be 0.
    return 0;
}

// Reads the 16 fixed bytes, then the extension if the chunk has one, and stops the program on any
// format that wav_sample_format does not know. It may leave part of the chunk unread, since the
// caller seeks to the next chunk by its size.
void read_fmt_chunk(int fd, const char* name, uint32_t size, SoundHeader* header)
{
    uint8_t body[FMT_EXTENSIBLE] = {};
    if (size < FMT_BODY || !read_exact(fd, body, FMT_BODY))
        refuse_truncated_chunk(name, "fmt ");
    int tag = get_le16(body);
    int channels = static_cast<int16_t>(get_le16(body + 2));
    auto rate = static_cast<int32_t>(get_le32(body + 4));
    int bits = static_cast<int16_t>(get_le16(body + 14));
    if (size >= FMT_BODY + 2) {
        uint8_t ext[2];
        if (!read_exact(fd, ext, 2))
            fatal_error(message_text(732));
        auto extension = static_cast<int16_t>(get_le16(ext));
        // The 16-byte body, the 2-byte extension size and the extension must fit in the chunk: an
        // extension of 22 needs a size of at least 40.
        if (extension > 0 && FMT_BODY + 2 + int64_t{extension} > size)
            fatal_error(message_text(727));
        // The extensible form names its format in the sub-format's first two
        // bytes.
        if (tag == TAG_EXTENSIBLE) {
            // 40 - 16 - 2 leaves 22 bytes, which land at body + 18 so that offsets in body match
            // those in the chunk. The sub-format then starts at body + 24.
            if (extension < FMT_EXTENSIBLE - FMT_BODY - 2 ||
                !read_exact(fd, body + FMT_BODY + 2, FMT_EXTENSIBLE - FMT_BODY - 2))
                refuse_truncated_chunk(name, "fmt ");
            tag = get_le16(body + 24);
        }
    }
    // An extensible tag in a chunk too short for an extension is still 0xFFFE here and is refused
    // as unknown.
    int format = wav_sample_format(tag, bits);
    if (format == 0) {
        format_error_text(message_text(1565), name, tag, bits);
        fatal_error(error_text);
    }
    header->format = format;
    header->sample_size = bits / 8;
    check_sound_layout(name, channels, header->sample_size, rate);
    header->channels = channels;
    header->sample_rate = rate;
}

}  // namespace

uint16_t to_little_endian_16(uint16_t value)
{
    return host_is_little_endian() ? value : static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t to_little_endian_32(uint32_t value)
{
    return host_is_little_endian() ? value : reverse32(value);
}

// Assembles the result from the value's bytes in memory order, so it needs no test of the host:
// unchanged on a little-endian machine, swapped on a big-endian one.
uint16_t from_little_endian_16(uint16_t value)
{
    return get_le16(reinterpret_cast<const uint8_t*>(&value));
}

uint32_t from_little_endian_32(uint32_t value)
{
    return get_le32(reinterpret_cast<const uint8_t*>(&value));
}

// Takes a bit pattern, not a number, and swaps it while it is still an integer. On a little-endian
// host 0x3F800000 gives 1.0.
float swap_float_le(uint32_t word)
{
    return bits_float(to_little_endian_32(word));
}

float float_from_little_endian(uint32_t word)
{
    return bits_float(from_little_endian_32(word));
}

// Compares bytes in memory order, so the word must be as it was read from the file, without
// byte-order conversion.
int is_riff_id(uint32_t word)
{
    return id_is(reinterpret_cast<const uint8_t*>(&word), "RIFF") ? 1 : 0;
}

int read_wav_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                    SoundInput* input)
{
    start_chunk_reader(header, input);
    if (!is_riff_id(first_word))
        fatal_error(message_text(613));
    uint8_t riff[8];
    if (read_sound_bytes(fd, riff, 8, input) != 8 || !id_is(riff + 4, "WAVE")) {
        print_stderr(message_text(291), name);
        fatal_error(message_text(773));
    }
    header->file_type = FILE_TYPE_WAV;
    header->instrument = nullptr;
    header->first_word_read = 0;
    header->first_word = 0;

    // The walk goes to the end of the file whatever the RIFF size says (an
    // unfinished or streaming write leaves it 0 or too small), and moves by
    // each chunk's own size and pad byte.
    const int64_t file_length = sound_file_length(fd);
    int64_t pos = 12;
    bool fmt = false;
    for (;;) {
        uint8_t chunk[8];
        if (!read_exact(fd, chunk, 8))
            fatal_error(message_text(728));
        const uint32_t size = get_le32(chunk + 4);
        const int64_t start = pos + 8;
        const int64_t next = start + size + (size & 1);
        if (id_is(chunk, "data")) {
            if (!fmt) {
                format_error_text(message_text(1566), name);
                fatal_error(error_text);
            }
            header->data_size = sound_data_size(name, start, size, file_length);
            header->data_offset = static_cast<int32_t>(start);
            break;
        }
        if (id_is(chunk, "fmt ")) {
            read_fmt_chunk(fd, name, size, header);
            fmt = true;
        } else if (id_is(chunk, "PEAK")) {
            read_peak_chunk(fd, name, size, true, header, input, WAV_PEAK_MESSAGES);
        }
        if (!seek_to(fd, next))
            fatal_error(message_text(732));
        pos = next;
    }

    char word[24];
    const int frames = header->data_size / header->sample_size / header->channels;
    print_stdout(message_text(68), name, frames, channel_word(header->channels, word, sizeof word));
    return 0;
}

int write_wav_header(int fd, int sample_bytes, int channels, double rate)
{
    wav_format_tag = (sample_bytes == 4 && output_format == SAMPLE_FLOAT32) ? TAG_FLOAT : TAG_PCM;
    wav_channels = output_channels;
    const uint32_t block = static_cast<uint32_t>(sample_bytes * channels);
    uint8_t* p = wav_preamble.data();
    put_id(p, "RIFF");
    put_le32(p + 4, 36);
    put_id(p + 8, "WAVE");
    put_id(p + 12, "fmt ");
    put_le32(p + 16, wav_format_tag == TAG_FLOAT ? 18 : 16);
    put_le16(p + 20, static_cast<uint16_t>(wav_format_tag));
    put_le16(p + 22, static_cast<uint32_t>(channels));
    put_le32(p + 24, rate_field(rate));
    put_le32(p + 28, rate_field(static_cast<double>(block) * rate));
    put_le16(p + 32, block);
    put_le16(p + 34, static_cast<uint32_t>(sample_bytes * 8));
    write_or_fail(fd, p, wav_preamble.size(), 743);

    if (wav_format_tag == TAG_FLOAT) {
        uint8_t fact[10];
        put_le16(fact, 0);
        put_id(fact + 2, "fact");
        put_le32(fact + 6, 4);
        write_or_fail(fd, fact, sizeof fact, 743);
        wav_fact_position = position_or_fail(fd);
        uint8_t zero[4] = {};
        write_or_fail(fd, zero, 4, 743);
    }
    if (peak_chunk_wanted) {
        wav_peak_position = position_or_fail(fd);
        if (write_blank_wav_peak_chunk(fd) == 0)
            output_write_failed(743, fd, errno);
    }
    uint8_t data[4];
    put_id(data, "data");
    write_or_fail(fd, data, 4, 743);
    wav_data_size_position = position_or_fail(fd);
    uint8_t zero[4] = {};
    write_or_fail(fd, zero, 4, 743);
    wav_header_length = wav_data_size_position + 4;
    return wav_header_length;
}

int update_wav_header(int fd, int data_bytes, int verbose)
{
    const int64_t end = current_position(fd);
    const auto bytes = static_cast<uint32_t>(data_bytes);
    const uint32_t frames = wav_channels > 0 ? (bytes / 4) / static_cast<uint32_t>(wav_channels) : 0;
    if (end < 0 || int64_t{data_bytes} + wav_header_length != end)
        fatal_error(message_text(900));
    uint8_t field[4];
    put_le32(field, static_cast<uint32_t>(end - 8));
    if (!seek_to(fd, 4) || !write_all(fd, field, 4))
        output_write_failed(729, fd, errno);
    put_le32(field, bytes);
    if (!seek_to(fd, wav_data_size_position) || !write_all(fd, field, 4))
        output_write_failed(729, fd, errno);
    if (wav_format_tag == TAG_FLOAT) {
        put_le32(field, frames);
        if (!seek_to(fd, wav_fact_position) || !write_all(fd, field, 4))
            output_write_failed(729, fd, errno);
    }
    if (peak_chunk_wanted) {
        if (!seek_to(fd, wav_peak_position) || write_wav_peak_chunk(fd, verbose) != 0)
            output_write_failed(729, fd, errno);
    }
    if (!seek_to(fd, end))
        output_write_failed(729, fd, errno);
    return static_cast<int>(end);
}
