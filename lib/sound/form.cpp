#include "form.h"

#include <cmath>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "extended.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

// The "FORM" ID, the size and the form type, 4 bytes each; the first chunk header follows at
// offset 12.
constexpr int FORM_BYTES = 12;

[[noreturn]] void refuse_markers(const char* name, int count)
{
    format_error_text(message_text(1564), name, count);
    fatal_error(error_text);
}

// The body of a MARK chunk, the file just after its header; a count that
// cannot fit the chunk ends the program.
std::vector<AiffMarker> read_markers(const FormWalk& w)
{
    uint8_t word[2];
    if (w.size < 2 || read_sound_bytes(w.fd, word, 2, w.input) != 2)
        refuse_truncated_chunk(w.name, "MARK");
    // The count is read as signed, so 0xFFFF becomes -1 and is refused below. In a chunk of 18
    // bytes a count of 2 passes (2 + 16), while 3 would need 26.
    auto count = static_cast<int16_t>(get_be16(word));
    // The smallest marker is 8 bytes: ID, position, an empty name and its pad.
    if (count < 0 || 2 + int64_t{8} * count > w.size)
        refuse_markers(w.name, count);
    std::vector<AiffMarker> markers(static_cast<size_t>(count));
    int64_t used = 2;
    for (auto& m : markers) {
        uint8_t head[7];
        if (read_sound_bytes(w.fd, head, 7, w.input) != 7)
            refuse_truncated_chunk(w.name, "MARK");
        m.id = get_be16(head);
        m.position = get_be32(head + 2);
        // The name and, for an even count, its pad byte.
        int skip = head[6] | 1;
        // head[6] is the name length. A length of 4 skips 5 bytes and a length of 3 skips 3, so
        // length byte, name and pad together stay even. The largest skip, 255, fits in text.
        used += 7 + skip;
        // Tested before the name is read, so that a long name cannot consume bytes of the chunk
        // that follows.
        if (used > w.size)
            refuse_markers(w.name, count);
        uint8_t text[256];
        if (read_sound_bytes(w.fd, text, skip, w.input) != skip)
            refuse_truncated_chunk(w.name, "MARK");
    }
    return markers;
}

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
    // On this early return the bounds keep what the record held. In a zeroed record that is 0 and
    // 0, which check_loops refuses for a mode other than 0.
    if (only_set_loops && (*mode == 0 || markers.empty()))
        return;
    uint16_t begin_id = get_be16(loop + 2), end_id = get_be16(loop + 4);
    // The search runs through the whole list, so the last of several markers with the same ID
    // wins, and an ID without a marker leaves its bound unchanged. A position of 2^31 or more
    // turns negative and fails the range checks of a loop in use.
    for (const auto& m : markers) {
        if (m.id == begin_id)
            *begin = static_cast<int32_t>(m.position);
        if (m.id == end_id)
            *end = static_cast<int32_t>(m.position);
    }
}

// Fills the loop modes and bounds of info; returns the message number of the
// first failed check, or 0.
int check_loops(const uint8_t* inst, const std::vector<AiffMarker>& markers, InstrumentInfo* info,
                bool only_set_loops)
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
    // Written as a negation so that NaN fails too, as does the 0 of a zeroed record whose
    // frequency was not set.
    if (!(info->base_frequency > 0.0f))
        return 616;
    return 0;
}

void read_inst_chunk(FormWalk& w)
{
    if (w.size < AIFF_INST_BYTES ||
        read_sound_bytes(w.fd, w.inst, AIFF_INST_BYTES, w.input) != AIFF_INST_BYTES)
        refuse_truncated_chunk(w.name, "INST");
    InstrumentInfo* info;
    // With one_instrument the existing record is kept, so fields another chunk stored in it
    // survive.
    if (w.rules->one_instrument) {
        info = form_instrument(w);
    } else {
        // A second INST chunk replaces the first record.
        release_memory(w.header->instrument);
        info = static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
        w.header->instrument = info;
    }
    info->base_frequency = static_cast<float>(inst_base_frequency(w.inst));
    // Decibels to an amplitude factor: 0.11512925 is ln(10) / 20, so 20 dB gives 10 and -6 dB
    // about 0.5.
    info->gain = static_cast<float>(std::exp(inst_gain_db(w.inst) * 0.11512925));
    w.inst_read = true;
}

bool chunk_in_form(const FormWalk& w)
{
    return w.start + int64_t{w.size} <= w.form_size + 8;
}

void read_ssnd_chunk(FormWalk& w)
{
    uint8_t body[8];
    if (w.size < 8 || read_sound_bytes(w.fd, body, 8, w.input) != 8)
        refuse_truncated_chunk(w.name, "SSND");
    const int64_t offset = get_be32(body);
    const int64_t data_offset = w.start + 8 + offset;
    const int64_t data_size = int64_t{w.size} - 8 - offset;
    w.header->data_size = sound_data_size(w.name, data_offset, data_size, w.file_length);
    w.header->data_offset = static_cast<int32_t>(data_offset);
    w.header->file_type = w.rules->file_type;
    w.ssnd = true;
    w.ssnd_held = chunk_in_form(w);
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

FormWalk start_form_walk(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                         SoundInput* input, const FormRules& rules)
{
    start_chunk_reader(header, input);
    if (!is_form_id(first_word))
        fatal_error(message_text(rules.not_form));
    // The caller has already consumed the first word, so these 8 bytes are the size and form type,
    // and the file is then at FORM_BYTES.
    uint8_t form[8];
    if (read_sound_bytes(fd, form, 8, input) != 8 || !id_is(form + 4, rules.form_type))
        fatal_error(message_text(rules.not_form_type));
    header->first_word_read = 0;

    FormWalk w{};
    w.fd = fd;
    w.name = name;
    w.header = header;
    w.input = input;
    // Kept as a pointer, so the rules must outlive the walk.
    w.rules = &rules;
    w.form_size = get_be32(form);
    w.file_length = sound_file_length(fd);
    w.next = FORM_BYTES;
    return w;
}

bool next_form_chunk(FormWalk& w)
{
    // Bytes after a FORM chunk that holds its COMM and SSND chunks belong to
    // no chunk of the file.
    const bool whole = w.comm_held && w.ssnd_held;
    if (whole && w.next >= w.form_size + 8)
        return false;
    uint8_t chunk[8];
    if (read_sound_bytes(w.fd, chunk, 8, w.input) < 8)
        return false;
    // Past a FORM size that tells nothing, a zero-filled or foreign tail
    // after the chunks would otherwise be walked 8 bytes at a time.
    if (w.comm && w.ssnd && !whole && !is_printable_id(chunk))
        return false;
    std::memcpy(w.id, chunk, 4);
    w.size = get_be32(chunk + 4);
    w.start = w.next + 8;
    w.next = w.start + w.size + (w.size & 1);
    return true;
}

void comm_chunk_read(FormWalk& w)
{
    w.comm = true;
    w.comm_held = chunk_in_form(w);
}

bool seek_next_form_chunk(FormWalk& w, const char* failure)
{
    // A chunk ending exactly at the end of the file passes; next_form_chunk then finds no header
    // and ends the walk.
    if (w.next > w.file_length)
        return false;
    if (!seek_to(w.fd, w.next))
        fatal_error(failure);
    return true;
}

bool read_shared_form_chunk(FormWalk& w)
{
    if (id_is(w.id, "MARK")) {
        w.markers = read_markers(w);
        w.mark = true;
    } else if (id_is(w.id, "INST")) {
        read_inst_chunk(w);
    } else if (id_is(w.id, "SSND")) {
        read_ssnd_chunk(w);
    } else if (id_is(w.id, "PEAK")) {
        read_peak_chunk(w.fd, w.name, w.size, w.comm, w.header, w.input, w.rules->peak);
    } else {
        return false;
    }
    return true;
}

InstrumentInfo* form_instrument(FormWalk& w)
{
    if (!w.header->instrument)
        w.header->instrument = static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
    return w.header->instrument;
}

void resolve_form_loops(FormWalk& w)
{
    // The header must already have an instrument record, since it is written through without a
    // null test.
    InstrumentInfo* info = w.header->instrument;
    int reason = check_loops(w.inst, w.markers, info, w.rules->only_set_loops);
    // Copied before a failed check can release the record, because print_form_instrument shows
    // these values afterwards.
    w.loops = *info;
    if (reason) {
        print_stdout(message_text(w.rules->dropped_record), message_text(reason), w.name);
        w.header->instrument = nullptr;
        release_memory(info);
    }
    w.markers.clear();
    w.resolved = true;
}

int form_frames(const FormWalk& w)
{
    if (!w.comm)
        fatal_error(message_text(1505));
    if (!w.ssnd)
        fatal_error(message_text(1506));
    // Whole frames: 1003 bytes of 2-byte samples in 2 channels give 501, then 250. Sample size and
    // channels must not be 0.
    return w.header->data_size / w.header->sample_size / w.header->channels;
}

void print_form_instrument(const FormWalk& w)
{
    // Uses the raw INST bytes, which remain available when the record itself was dropped.
    if (w.inst_read) {
        int detune = static_cast<int8_t>(w.inst[1]);
        if (detune == 0)
            print_stdout(message_text(81), inst_base_frequency(w.inst), static_cast<int>(w.inst[0]),
                         inst_gain_db(w.inst));
        else
            print_stdout(message_text(82), inst_base_frequency(w.inst), static_cast<int>(w.inst[0]),
                         detune, inst_gain_db(w.inst));
    }
    if (!w.resolved) {
        print_stdout(message_text(86));
        return;
    }
    print_stdout(message_text(88), w.loops.sustain_mode);
    if (w.loops.sustain_mode != 0)
        print_stdout(message_text(80), w.loops.sustain_begin, w.loops.sustain_end);
    print_stdout(message_text(87), w.loops.release_mode);
    if (w.loops.release_mode != 0)
        print_stdout(message_text(80), w.loops.release_begin, w.loops.release_end);
    print_stdout("\n");
}

void seek_form_data(const FormWalk& w)
{
    if (!seek_to(w.fd, w.header->data_offset))
        fatal_error(message_text(731));
}

void put_form_header(uint8_t* p, const char* form_type)
{
    put_id(p, "FORM");
    put_be32(p + 4, 0);
    put_id(p + 8, form_type);
}

void put_comm_fields(uint8_t* p, uint32_t size, int channels, int sample_bytes, double rate)
{
    put_id(p, "COMM");
    put_be32(p + 4, size);
    put_be16(p + 8, static_cast<uint32_t>(channels));
    put_be32(p + 10, 0);
    // The field holds bits per sample, so 2 bytes are stored as 16.
    put_be16(p + 14, static_cast<uint32_t>(sample_bytes * 8));
    // The rate is a 10-byte extended float, filling bytes 16 to 25.
    double_to_extended(rate, p + 16);
}

void put_ssnd_header(uint8_t* p)
{
    put_id(p, "SSND");
    put_be32(p + 4, 0);
    put_be32(p + 8, 0);
    put_be32(p + 12, 0);
}

void put_form_sizes(uint8_t* form, uint8_t* comm, uint8_t* ssnd, int64_t end, int data_bytes,
                    int32_t frame_bytes)
{
    // A FORM size leaves out its own ID and size field: a data end of 1054 is stored as 1046.
    put_be32(form + 4, static_cast<uint32_t>(end - 8));
    // The COMM chunk counts frames: 1000 bytes at 4 per frame give 250. A frame size of 0 or less
    // stores 0 and avoids the division.
    put_be32(comm + 10, frame_bytes > 0 ? static_cast<uint32_t>(data_bytes / frame_bytes) : 0);
    // Unsigned: a data count near 2^31 must not overflow.
    put_be32(ssnd + 4, static_cast<uint32_t>(data_bytes) + 8u);
}
