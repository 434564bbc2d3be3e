#include "aiff.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "extended.h"
#include "form.h"
#include "outputs.h"
#include "peak.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

// Sum of the three sizes below, 12 + 26 + 16; a PEAK chunk comes on top of it.
constexpr int AIFF_HEADER_BYTES = 54;
constexpr int FORM_BYTES = 12;
constexpr int COMM_BYTES = 26;
constexpr int SSND_BYTES = 16;
constexpr int COMM_BODY = 18;
constexpr int TEXT_PIECE = 24;

// The output file's header as written, kept for its completion.
std::array<uint8_t, FORM_BYTES + COMM_BYTES> aiff_head;
// Held apart from aiff_head because the PEAK chunk, when wanted, lies between the two in the file.
std::array<uint8_t, SSND_BYTES> aiff_ssnd;
int32_t aiff_frame_bytes = 0;
int32_t aiff_peak_length = 0;
int32_t aiff_header_length = 0;

// Every INST chunk makes a new record; markers are looked up whatever the
// loop's mode.
const FormRules AIFF_RULES = {"AIFF", 612, 772, FILE_TYPE_AIFF, {426, 1501, 427}, false, false, 298};

bool is_text_chunk(const uint8_t* id)
{
    return id_is(id, "NAME") || id_is(id, "AUTH") || id_is(id, "(c) ") || id_is(id, "ANNO");
}

// Prints a text chunk in pieces, read with the plain file read; stops at the
// end of the file.
void print_text_chunk(const FormWalk& w)
{
    print_stdout("%4s: ", chunk_id_text(w.id).text);
    // A declared size may run past the end of the file, so the smaller of the two bounds the loop.
    const int64_t room = w.file_length - w.start;
    int64_t left = std::min<int64_t>(w.size, room), consumed = 0;
    while (left > 0) {
        char piece[TEXT_PIECE + 1] = {};
        int want = static_cast<int>(std::min<int64_t>(left, TEXT_PIECE));
        ssize_t got = ::read(w.fd, piece, static_cast<size_t>(want));
        if (got <= 0)
            break;
        // The precision bounds the print to the bytes read; a zero byte ends the output of its
        // piece early, but the whole piece still counts as consumed.
        print_stdout("%.*s", static_cast<int>(got), static_cast<const char*>(piece));
        left -= got;
        consumed += got;
    }
    print_stdout("\n");
    // Chunks are padded to even length: after a 5-byte text a sixth byte is read, provided the
    // text was complete and the file goes on.
    if ((w.size & 1) && consumed == w.size && consumed < room) {
        uint8_t pad;
        ssize_t ignored = ::read(w.fd, &pad, 1);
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

// Widths round up to a whole sample type: 12 bits become SAMPLE_INT16 with 2 bytes. Widths from 17
// to 24 go to fatal_error, as no 3-byte format is set here.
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

void read_comm_chunk(FormWalk& w)
{
    uint8_t body[COMM_BODY];
    if (w.size < COMM_BODY || read_sound_bytes(w.fd, body, COMM_BODY, w.input) != COMM_BODY)
        refuse_truncated_chunk(w.name, "COMM");
    int channels = static_cast<int16_t>(get_be16(body));
    sample_format_from_bits(static_cast<int16_t>(get_be16(body + 6)), w.header);
    double rate = extended_to_double(body + 8);
    check_sound_layout(w.name, channels, w.header->sample_size, rate);
    w.header->channels = channels;
    w.header->sample_rate = static_cast<int32_t>(rate);
    comm_chunk_read(w);
}

}  // namespace

int file_is_aiff(int fd)
{
    return file_has_form_type(fd, "AIFF");
}

int read_aiff_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input)
{
    FormWalk w = start_form_walk(fd, name, header, first_word, input, AIFF_RULES);
    while (next_form_chunk(w)) {
        if (is_text_chunk(w.id)) {
            print_text_chunk(w);
            continue;
        }
        if (id_is(w.id, "COMM")) {
            read_comm_chunk(w);
        } else if (!read_shared_form_chunk(w)) {
            print_stdout(message_text(509), chunk_id_text(w.id).text, w.size);
            // Reading up to the next chunk replaces the seek below, hence the continue; the file's
            // length caps a chunk that claims more.
            consume_bytes(fd, std::min(w.next, w.file_length) - w.start);
            continue;
        }
        // Loops need both the markers and the instrument, which may come in either order, so this
        // is tried after each handled chunk.
        if (w.mark && w.inst_read && !w.resolved)
            resolve_form_loops(w);
        // Without resolved loops the walk goes on past the sample data, since the chunks still
        // wanted may follow it.
        if (w.comm && w.ssnd && w.resolved)
            break;
        if (!seek_next_form_chunk(w, message_text(739)))
            break;
    }

    const int frames = form_frames(w);
    char word[24];
    print_stdout(message_text(65), name, frames, channel_word(header->channels, word, sizeof word));
    print_form_instrument(w);
    // With no resolved loop, a fresh record replaces the instrument and its sustain loop spans the
    // whole sound, from 0 to the frame count.
    if (!w.resolved) {
        release_memory(header->instrument);
        auto* info = static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
        info->sustain_mode = 1;
        info->sustain_begin = 0;
        info->sustain_end = frames;
        header->instrument = info;
    }
    seek_form_data(w);
    return 0;
}

int write_aiff_header(int fd, int sample_bytes, int channels, double rate)
{
    aiff_frame_bytes = sample_bytes * output_channels;
    put_form_header(aiff_head.data(), "AIFF");
    put_comm_fields(aiff_head.data() + FORM_BYTES, COMM_BODY, channels, sample_bytes, rate);
    put_ssnd_header(aiff_ssnd.data());

    if (!write_all(fd, aiff_head.data(), aiff_head.size()))
        output_write_failed(741, fd, errno);
    aiff_peak_length = 0;
    if (peak_chunk_wanted) {
        aiff_peak_length = write_aiff_peak_chunk(fd, 0);
        if (aiff_peak_length == 0)
            output_write_failed(741, fd, errno);
    }
    if (!write_all(fd, aiff_ssnd.data(), aiff_ssnd.size()))
        output_write_failed(741, fd, errno);
    aiff_header_length = AIFF_HEADER_BYTES + aiff_peak_length;
    return aiff_header_length;
}

int update_aiff_header(int fd, int data_bytes, int verbose)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || int64_t{data_bytes} != end - aiff_header_length)
        fatal_error(message_text(898));
    put_form_sizes(aiff_head.data(), aiff_head.data() + FORM_BYTES, aiff_ssnd.data(), end,
                   data_bytes, aiff_frame_bytes);
    if (::lseek(fd, 0, SEEK_SET) != 0)
        fatal_error(message_text(1183));
    if (!write_all(fd, aiff_head.data(), aiff_head.size()))
        output_write_failed(737, fd, errno);
    if (peak_chunk_wanted && write_aiff_peak_chunk(fd, verbose) != aiff_peak_length)
        output_write_failed(737, fd, errno);
    if (!write_all(fd, aiff_ssnd.data(), aiff_ssnd.size()))
        output_write_failed(737, fd, errno);
    return static_cast<int>(::lseek(fd, end, SEEK_SET));
}
