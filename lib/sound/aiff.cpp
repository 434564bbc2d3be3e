#include "aiff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "extended.h"
#include "peak.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

constexpr int AIFF_HEADER_BYTES = 54;
constexpr int FORM_BYTES = 12;
constexpr int COMM_BYTES = 26;
constexpr int SSND_BYTES = 16;
constexpr int COMM_BODY = 18;
constexpr int TEXT_PIECE = 24;

// The output file's header as written, kept for its completion.
std::array<uint8_t, FORM_BYTES + COMM_BYTES> aiff_head;
std::array<uint8_t, SSND_BYTES> aiff_ssnd;
int32_t aiff_frame_bytes = 0;
int32_t aiff_peak_length = 0;
int32_t aiff_header_length = 0;

bool is_text_chunk(const uint8_t* id)
{
    return id_is(id, "NAME") || id_is(id, "AUTH") || id_is(id, "(c) ") || id_is(id, "ANNO");
}

// Prints a text chunk in pieces, read with the plain file read; stops at the
// end of the file.
void print_text_chunk(int fd, const uint8_t* id, uint32_t size, int64_t room)
{
    print_stdout("%4s: ", chunk_id_text(id).text);
    int64_t left = std::min<int64_t>(size, room), consumed = 0;
    while (left > 0) {
        char piece[TEXT_PIECE + 1] = {};
        int want = static_cast<int>(std::min<int64_t>(left, TEXT_PIECE));
        ssize_t got = ::read(fd, piece, static_cast<size_t>(want));
        if (got <= 0)
            break;
        print_stdout("%.*s", static_cast<int>(got), static_cast<const char*>(piece));
        left -= got;
        consumed += got;
    }
    print_stdout("\n");
    if ((size & 1) && consumed == size && consumed < room) {
        uint8_t pad;
        ssize_t ignored = ::read(fd, &pad, 1);
        (void)ignored;
    }
}

// Reads past count bytes with the plain file read, or up to the end of file.
void consume_bytes(int fd, int64_t count)
{
    int64_t done = 0;
    uint8_t scratch[4096];
    while (done < count) {
        auto want = static_cast<size_t>(std::min<int64_t>(count - done, sizeof scratch));
        ssize_t got = ::read(fd, scratch, want);
        if (got <= 0)
            break;
        done += got;
    }
}

void sample_format_from_bits(int bits, SoundHeader* header)
{
    if (bits <= 8) {
        header->format = SAMPLE_INT8;
        header->sample_size = 1;
    } else if (bits <= 16) {
        header->format = SAMPLE_INT16;
        header->sample_size = 2;
    } else if (bits <= 24) {
        fatal_error(message_text(186));
    } else {
        header->format = SAMPLE_INT32;
        header->sample_size = 4;
    }
}

}  // namespace

int is_form_id(uint32_t word)
{
    return id_is(reinterpret_cast<const uint8_t*>(&word), "FORM") ? 1 : 0;
}

int file_has_form_type(int fd, const char* form_type)
{
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    uint8_t bytes[8];
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::lseek(fd, here, SEEK_SET);
    return got == 8 && id_is(bytes + 4, form_type) ? 1 : 0;
}

int file_is_aiff(int fd)
{
    return file_has_form_type(fd, "AIFF");
}

std::vector<AiffMarker> read_aiff_markers(int fd, const char* name, uint32_t size,
                                          SoundInput* input)
{
    uint8_t word[2];
    if (size < 2 || read_sound_bytes(fd, word, 2, input) != 2)
        refuse_truncated_chunk(name, "MARK");
    auto count = static_cast<int16_t>(get_be16(word));
    // The smallest marker is 8 bytes: ID, position, an empty name and its pad.
    if (count < 0 || 2 + int64_t{8} * count > size) {
        format_error_text(message_text(1564), name, static_cast<int>(count));
        fatal_error(error_text);
    }
    std::vector<AiffMarker> markers(static_cast<size_t>(count));
    int64_t used = 2;
    for (auto& m : markers) {
        uint8_t head[7];
        if (read_sound_bytes(fd, head, 7, input) != 7)
            refuse_truncated_chunk(name, "MARK");
        m.id = get_be16(head);
        m.position = get_be32(head + 2);
        // The name and, for an even count, its pad byte.
        int skip = head[6] | 1;
        used += 7 + skip;
        if (used > size) {
            format_error_text(message_text(1564), name, static_cast<int>(count));
            fatal_error(error_text);
        }
        uint8_t text[256];
        if (read_sound_bytes(fd, text, skip, input) != skip)
            refuse_truncated_chunk(name, "MARK");
    }
    return markers;
}

void read_aiff_inst(int fd, const char* name, uint32_t size, SoundInput* input, uint8_t* inst)
{
    if (size < AIFF_INST_BYTES ||
        read_sound_bytes(fd, inst, AIFF_INST_BYTES, input) != AIFF_INST_BYTES)
        refuse_truncated_chunk(name, "INST");
}

namespace {

double inst_base_frequency(const uint8_t* inst)
{
    int note = inst[0];
    int detune = static_cast<int8_t>(inst[1]);
    return 1.021975 * std::pow(2.0, (note + detune * 0.01) / 12.0 + 3.0);
}

int inst_gain_db(const uint8_t* inst)
{
    return static_cast<int16_t>(get_be16(inst + 6));
}

// A loop at offset 8 (sustain) or 14 (release) of the INST bytes.
void set_loop(const uint8_t* loop, const std::vector<AiffMarker>& markers, bool only_set_loops,
              int16_t* mode, int32_t* begin, int32_t* end)
{
    *mode = static_cast<int16_t>(get_be16(loop));
    if (only_set_loops && (*mode == 0 || markers.empty()))
        return;
    uint16_t begin_id = get_be16(loop + 2), end_id = get_be16(loop + 4);
    for (const auto& m : markers) {
        if (m.id == begin_id)
            *begin = static_cast<int32_t>(m.position);
        if (m.id == end_id)
            *end = static_cast<int32_t>(m.position);
    }
}

}  // namespace

void set_aiff_inst_values(const uint8_t* inst, InstrumentInfo* info)
{
    info->base_frequency = static_cast<float>(inst_base_frequency(inst));
    info->gain = static_cast<float>(std::exp(inst_gain_db(inst) * 0.11512925));
}

int resolve_aiff_loops(const uint8_t* inst, const std::vector<AiffMarker>& markers,
                       InstrumentInfo* info, bool only_set_loops)
{
    set_loop(inst + 8, markers, only_set_loops, &info->sustain_mode, &info->sustain_begin,
             &info->sustain_end);
    set_loop(inst + 14, markers, only_set_loops, &info->release_mode, &info->release_begin,
             &info->release_end);
    if (info->sustain_mode < 0 || info->sustain_mode > 3)
        return 1252;
    if (info->sustain_mode != 0 &&
        (info->sustain_begin < 0 || info->sustain_begin >= info->sustain_end))
        return 1253;
    if (info->release_mode < 0 || info->release_mode > 3)
        return 1159;
    if (info->release_mode != 0 &&
        (info->release_begin < 0 || info->release_begin >= info->release_end))
        return 1160;
    if (!(info->base_frequency > 0.0f))
        return 616;
    return 0;
}

void print_aiff_inst_line(const uint8_t* inst)
{
    int detune = static_cast<int8_t>(inst[1]);
    if (detune == 0)
        print_stdout(message_text(81), inst_base_frequency(inst), static_cast<int>(inst[0]),
                     inst_gain_db(inst));
    else
        print_stdout(message_text(82), inst_base_frequency(inst), static_cast<int>(inst[0]),
                     detune, inst_gain_db(inst));
}

void print_aiff_loops(const InstrumentInfo& loops)
{
    print_stdout(message_text(88), loops.sustain_mode);
    if (loops.sustain_mode != 0)
        print_stdout(message_text(80), loops.sustain_begin, loops.sustain_end);
    print_stdout(message_text(87), loops.release_mode);
    if (loops.release_mode != 0)
        print_stdout(message_text(80), loops.release_begin, loops.release_end);
    print_stdout("\n");
}

int read_aiff_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input)
{
    *header = SoundHeader{};
    header->reader_flag = 1;
    header->has_peak = 0;
    input->peak_scale = 1.0f;
    input->peak_scaled = 0;
    input->file_type = FILE_TYPE_NATIVE;

    if (!is_form_id(first_word))
        fatal_error(message_text(612));
    uint8_t form[8];
    if (read_sound_bytes(fd, form, 8, input) != 8 || !id_is(form + 4, "AIFF"))
        fatal_error(message_text(772));
    header->first_word_read = 0;

    // The walk stays inside the FORM chunk and the file.
    const int64_t limit = std::min<int64_t>(sound_file_length(fd), 8 + int64_t{get_be32(form)});
    int64_t pos = FORM_BYTES;
    bool comm = false, ssnd = false, mark = false, inst_read = false, resolved = false;
    std::vector<AiffMarker> markers;
    uint8_t inst[AIFF_INST_BYTES] = {};
    InstrumentInfo loops{};

    while (pos + 8 <= limit) {
        uint8_t chunk[8];
        if (read_sound_bytes(fd, chunk, 8, input) < 8)
            break;
        const uint32_t size = get_be32(chunk + 4);
        const int64_t start = pos + 8;
        const int64_t next = start + size + (size & 1);

        if (is_text_chunk(chunk)) {
            print_text_chunk(fd, chunk, size, limit - start);
            pos = next;
            continue;
        }
        if (id_is(chunk, "COMM")) {
            uint8_t body[COMM_BODY];
            if (size < COMM_BODY || read_sound_bytes(fd, body, COMM_BODY, input) != COMM_BODY)
                refuse_truncated_chunk(name, "COMM");
            int channels = static_cast<int16_t>(get_be16(body));
            sample_format_from_bits(static_cast<int16_t>(get_be16(body + 6)), header);
            double rate = extended_to_double(body + 8);
            check_sound_layout(name, channels, header->sample_size, rate);
            header->channels = channels;
            header->sample_rate = static_cast<int32_t>(rate);
            comm = true;
        } else if (id_is(chunk, "MARK")) {
            markers = read_aiff_markers(fd, name, size, input);
            mark = true;
        } else if (id_is(chunk, "INST")) {
            read_aiff_inst(fd, name, size, input, inst);
            // A second INST chunk replaces the first record.
            release_memory(header->instrument);
            header->instrument = static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
            set_aiff_inst_values(inst, header->instrument);
            inst_read = true;
        } else if (id_is(chunk, "SSND")) {
            uint8_t body[8];
            if (size < 8 || read_sound_bytes(fd, body, 8, input) != 8)
                refuse_truncated_chunk(name, "SSND");
            int64_t offset = get_be32(body);
            int64_t data_offset = start + 8 + offset;
            int64_t data_size = int64_t{size} - 8 - offset;
            check_data_fits(name, data_offset, data_size);
            header->data_offset = static_cast<int32_t>(data_offset);
            header->data_size = static_cast<int32_t>(data_size);
            header->file_type = FILE_TYPE_AIFF;
            ssnd = true;
        } else if (id_is(chunk, "PEAK")) {
            read_aiff_peak_chunk(fd, name, size, comm, header, input, {426, 1501, 427});
        } else {
            print_stdout(message_text(509), chunk_id_text(chunk).text, size);
            consume_bytes(fd, std::min<int64_t>(next, limit) - start);
            pos = next;
            continue;
        }

        if (mark && inst_read && !resolved) {
            InstrumentInfo* info = header->instrument;
            int reason = resolve_aiff_loops(inst, markers, info, false);
            loops = *info;
            if (reason) {
                print_stdout(message_text(298), message_text(reason), name);
                header->instrument = nullptr;
                release_memory(info);
            }
            markers.clear();
            resolved = true;
        }
        if (comm && ssnd && resolved)
            break;
        if (next > limit)
            break;
        if (!seek_to(fd, next))
            fatal_error(message_text(739));
        pos = next;
    }

    if (!comm)
        fatal_error(message_text(1505));
    if (!ssnd)
        fatal_error(message_text(1506));
    const int frames = header->data_size / header->sample_size / header->channels;
    char word[24];
    print_stdout(message_text(65), name, frames, channel_word(header->channels, word, sizeof word));
    if (inst_read)
        print_aiff_inst_line(inst);
    if (resolved) {
        print_aiff_loops(loops);
    } else {
        print_stdout(message_text(86));
        release_memory(header->instrument);
        auto* info = static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
        info->sustain_mode = 1;
        info->sustain_begin = 0;
        info->sustain_end = frames;
        header->instrument = info;
    }
    if (!seek_to(fd, header->data_offset))
        fatal_error(message_text(731));
    return 0;
}

int write_aiff_header(int fd, int sample_bytes, int channels, double rate)
{
    aiff_frame_bytes = sample_bytes * output_channels;
    uint8_t* p = aiff_head.data();
    put_id(p, "FORM");
    put_be32(p + 4, 0);
    put_id(p + 8, "AIFF");
    p += FORM_BYTES;
    put_id(p, "COMM");
    put_be32(p + 4, COMM_BODY);
    put_be16(p + 8, static_cast<uint32_t>(channels));
    put_be32(p + 10, 0);
    put_be16(p + 14, static_cast<uint32_t>(sample_bytes * 8));
    double_to_extended(rate, p + 16);
    put_id(aiff_ssnd.data(), "SSND");
    put_be32(aiff_ssnd.data() + 4, 0);
    put_be32(aiff_ssnd.data() + 8, 0);
    put_be32(aiff_ssnd.data() + 12, 0);

    if (!write_all(fd, aiff_head.data(), aiff_head.size()))
        fatal_error(message_text(741));
    aiff_peak_length = 0;
    if (peak_chunk_wanted) {
        aiff_peak_length = write_aiff_peak_chunk(fd, 0);
        if (aiff_peak_length == 0)
            fatal_error(message_text(741));
    }
    if (!write_all(fd, aiff_ssnd.data(), aiff_ssnd.size()))
        fatal_error(message_text(741));
    aiff_header_length = AIFF_HEADER_BYTES + aiff_peak_length;
    return aiff_header_length;
}

int update_aiff_header(int fd, int data_bytes, int verbose)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || int64_t{data_bytes} != end - aiff_header_length)
        fatal_error(message_text(898));
    put_be32(aiff_head.data() + 4, static_cast<uint32_t>(end - 8));
    uint32_t frames = aiff_frame_bytes > 0 ? static_cast<uint32_t>(data_bytes / aiff_frame_bytes) : 0;
    put_be32(aiff_head.data() + FORM_BYTES + 10, frames);
    // Unsigned: a data count near 2^31 must not overflow.
    put_be32(aiff_ssnd.data() + 4, static_cast<uint32_t>(data_bytes) + 8u);
    if (::lseek(fd, 0, SEEK_SET) != 0)
        fatal_error(message_text(1183));
    if (!write_all(fd, aiff_head.data(), aiff_head.size()))
        fatal_error(message_text(737));
    if (peak_chunk_wanted && write_aiff_peak_chunk(fd, verbose) != aiff_peak_length)
        fatal_error(message_text(737));
    if (!write_all(fd, aiff_ssnd.data(), aiff_ssnd.size()))
        fatal_error(message_text(737));
    return static_cast<int>(::lseek(fd, end, SEEK_SET));
}
