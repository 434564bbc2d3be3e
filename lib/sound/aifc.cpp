#include "aifc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "errors.h"
#include "extended.h"
#include "form.h"
#include "outputs.h"
#include "peak.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

constexpr int FORM_BYTES = 12;
constexpr int FVER_BYTES = 12;
// Eight bytes of chunk header, the 22 of COMM_BODY, and ten for the compression name: its count,
// "Float 32" and a pad byte.
constexpr int COMM_BYTES = 40;
constexpr int SSND_BYTES = 16;
constexpr int COMM_BODY = 22;  // through the compression type
constexpr int PERF_CHANNELS = 8;

// The output file's header as written, kept for its completion.
std::array<uint8_t, FORM_BYTES + FVER_BYTES + COMM_BYTES> aifc_head;
std::array<uint8_t, SSND_BYTES> aifc_ssnd;
int32_t aifc_frame_bytes = 0;
// Length of the peak chunk in the first pass; the second must match it, or the SSND header would
// land in the wrong place.
int32_t aifc_peak_length = 0;
int32_t aifc_header_length = 0;
// Overall peak, then one value per channel; grows over a run.
std::array<float, PERF_CHANNELS + 1> perf_values = {};

// The APPL "pErF" chunk: overall peak and one value per channel, float32 in
// little-endian order. Channels beyond the stored eight get 0.0.
std::vector<uint8_t> build_appl_chunk()
{
    int n = std::max(output_channels, 0);
    // Twelve bytes of id, size and signature, then n + 1 floats. Two channels give 24 bytes and a
    // size field of 16, which leaves out the id and the size itself.
    std::vector<uint8_t> appl(12 + 4 * (static_cast<size_t>(n) + 1));
    put_id(appl.data(), "APPL");
    put_be32(appl.data() + 4, static_cast<uint32_t>(4 * n + 8));
    put_id(appl.data() + 8, "pErF");
    for (int i = 0; i <= n; ++i)
        put_le32(appl.data() + 12 + 4 * i, float_bits(i <= PERF_CHANNELS ? perf_values[i] : 0.0f));
    return appl;
}

// INST and "pErF" fill one record; markers are looked up only for loops of a
// mode other than 0.
const FormRules AIFC_RULES = {"AIFC", 611, 771, FILE_TYPE_AIFC, {1502, 1504, 1503}, true, true, 297};

void read_comm_chunk(FormWalk& w)
{
    uint8_t body[COMM_BODY];
    if (w.size < COMM_BODY || read_sound_bytes(w.fd, body, COMM_BODY, w.input) != COMM_BODY)
        refuse_truncated_chunk(w.name, "COMM");
    if (!id_is(body + 18, "FL32") && !id_is(body + 18, "fl32"))
        fatal_error(message_text(224));
    int channels = static_cast<int16_t>(get_be16(body));
    double rate = extended_to_double(body + 8);
    check_sound_layout(w.name, channels, 4, rate);
    w.header->format = SAMPLE_FLOAT32;
    w.header->sample_size = 4;
    w.header->channels = channels;
    w.header->sample_rate = static_cast<int32_t>(rate);
    comm_chunk_read(w);
}

// The values of a "pErF" chunk, the file after its signature, into the
// instrument record and perf, which keeps them for printing also when the
// loops drop the record.
void read_perf_values(FormWalk& w, std::array<float, PERF_CHANNELS + 1>* perf)
{
    InstrumentInfo* info = form_instrument(w);
    // At most the record's room: the overall peak and eight channels.
    uint8_t values[4 * (PERF_CHANNELS + 1)];
    // The signature has already been read, so four bytes of the chunk are gone. A chunk of 16
    // bytes leaves 12: the overall peak and two channels.
    int want = static_cast<int>(std::min<int64_t>(w.size - 4, sizeof values));
    int got = read_sound_bytes(w.fd, values, want, w.input);
    // Only whole floats count; after a short read the remaining peaks keep what the record held.
    for (int k = 0; k < got / 4; ++k) {
        float v = bits_float(get_le32(values + 4 * k));
        if (k == 0)
            info->perf_peak = v;
        else
            info->perf_channel_peaks[k - 1] = v;
    }
    (*perf)[0] = info->perf_peak;
    std::copy(info->perf_channel_peaks.begin(), info->perf_channel_peaks.end(), perf->begin() + 1);
}

// Shared by both passes so that the order stays the same; the caller adds the peak chunk and the
// SSND header after it.
bool write_pieces(int fd, const std::vector<uint8_t>& appl)
{
    return write_all(fd, aifc_head.data(), aifc_head.size()) &&
           write_all(fd, appl.data(), appl.size());
}

}  // namespace

int file_is_aifc(int fd)
{
    return file_has_form_type(fd, "AIFC");
}

int is_aifc_form_id(uint32_t word)
{
    return is_form_id(word);
}

// values[0] is read as well as written and can only grow, while the channel entries are set anew.
// A channel keeps the sign of its largest value: 0.5, -0.8 and 0.3 leave -0.8 for the channel and
// raise an overall peak of 0 to 0.8.
void fill_perf_peaks(float* values)
{
    float largest = std::fabs(values[0]);
    // values has room for the overall peak and eight channels.
    int n = std::min(output_channels, PERF_CHANNELS);
    for (int i = 0; i < n; ++i) {
        values[1 + i] = channel_peaks_b[i];
        for (float x : {channel_peaks_b[i], channel_peaks_c[i], channel_peaks[i]}) {
            if (std::fabs(x) > largest) {
                values[0] = std::fabs(x);
                largest = std::fabs(x);
            }
            if (std::fabs(x) > std::fabs(values[1 + i]))
                values[1 + i] = x;
        }
    }
}

// Call it after write_aifc_header, which sets the frame size itself. The 32 goes into the sample
// size field of the kept header and reaches the file when update_aifc_header writes that header
// again.
void set_aifc_float_format(int channels, int sample_bytes)
{
    aifc_frame_bytes = channels * sample_bytes;
    put_be16(aifc_head.data() + FORM_BYTES + FVER_BYTES + 14, 32);
}

int read_aifc_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input)
{
    FormWalk w = start_form_walk(fd, name, header, first_word, input, AIFC_RULES);
    bool fver = false, perf_read = false;
    uint32_t version = 0;
    std::array<float, PERF_CHANNELS + 1> perf = {};
    while (next_form_chunk(w)) {
        if (id_is(w.id, "FVER")) {
            uint8_t body[4];
            if (w.size < 4 || read_sound_bytes(fd, body, 4, input) != 4)
                refuse_truncated_chunk(name, "FVER");
            version = get_be32(body);
            fver = true;
        } else if (id_is(w.id, "COMM")) {
            read_comm_chunk(w);
        } else if (id_is(w.id, "APPL")) {
            uint8_t signature[4];
            if (w.size < 4 || read_sound_bytes(fd, signature, 4, input) != 4)
                refuse_truncated_chunk(name, "APPL");
            if (!id_is(signature, "pErF")) {
                warning(message_text(191));
                // Moves on by itself, because the continue passes over the seek at the end of the
                // loop.
                if (!seek_next_form_chunk(w, "error skipping unrecognized APPL chunk"))
                    break;
                continue;
            }
            read_perf_values(w, &perf);
            perf_read = true;
        } else {
            read_shared_form_chunk(w);
        }

        // Sample data that closes the FORM chunk ends the walk.
        if (w.ssnd && int64_t{header->data_offset} + header->data_size == w.form_size + 8)
            break;
        if (!seek_next_form_chunk(w, message_text(740)))
            break;
    }

    // Left until the walk is over, since the markers may come after the instrument chunk that
    // refers to them.
    if (w.mark && w.inst_read)
        resolve_form_loops(w);
    const int frames = form_frames(w);
    // A wrong or absent version is only reported; the header is still used.
    if (fver && version != AIFC_VERSION)
        print_stdout(message_text(1507));
    if (!fver)
        print_stdout(message_text(1508));
    print_stdout(message_text(66), name, frames, header->channels == 1 ? " " : " stereo");
    print_form_instrument(w);
    // These peaks are a fallback, printed when the header has no peaks of its own, and for eight
    // channels at most.
    if (!header->has_peak && perf_read) {
        print_stdout(message_text(1116), static_cast<double>(perf[0]));
        print_stdout(message_text(657));
        for (int i = 0; i < std::min(header->channels, PERF_CHANNELS); ++i)
            print_stdout("%1d: %f%s", i, static_cast<double>(perf[1 + i]), " ");
        print_stdout("\n");
    }
    seek_form_data(w);
    return 0;
}

int write_aifc_header(int fd, int sample_bytes, int channels, double rate)
{
    aifc_frame_bytes = sample_bytes * output_channels;
    uint8_t* p = aifc_head.data();
    put_form_header(p, "AIFC");
    p += FORM_BYTES;
    put_id(p, "FVER");
    put_be32(p + 4, 4);
    put_be32(p + 8, AIFC_VERSION);
    p += FVER_BYTES;
    put_comm_fields(p, COMM_BYTES - 8, channels, sample_bytes, rate);
    put_id(p + 26, "FL32");
    p[30] = 8;
    std::memcpy(p + 31, "Float 32", 8);
    p[39] = 0;  // pad after the even name count
    put_ssnd_header(aifc_ssnd.data());

    std::vector<uint8_t> appl = build_appl_chunk();
    if (!write_pieces(fd, appl))
        output_write_failed(742, fd, errno);
    aifc_peak_length = write_aiff_peak_chunk(fd, 0);
    if (aifc_peak_length == 0)
        output_write_failed(742, fd, errno);
    if (!write_all(fd, aifc_ssnd.data(), aifc_ssnd.size()))
        output_write_failed(742, fd, errno);
    aifc_header_length = static_cast<int32_t>(aifc_head.size() + appl.size()) + aifc_peak_length +
                         SSND_BYTES;
    return aifc_header_length;
}

int update_aifc_header(int fd, int data_bytes, int verbose)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || int64_t{data_bytes} != end - aifc_header_length)
        fatal_error(message_text(899));
    put_form_sizes(aifc_head.data(), aifc_head.data() + FORM_BYTES + FVER_BYTES, aifc_ssnd.data(),
                   end, data_bytes, aifc_frame_bytes);
    fill_perf_peaks(perf_values.data());
    if (::lseek(fd, 0, SEEK_SET) != 0)
        fatal_error(message_text(1184));
    std::vector<uint8_t> appl = build_appl_chunk();
    if (!write_pieces(fd, appl))
        output_write_failed(738, fd, errno);
    if (write_aiff_peak_chunk(fd, verbose) != aifc_peak_length)
        output_write_failed(738, fd, errno);
    if (!write_all(fd, aifc_ssnd.data(), aifc_ssnd.size()))
        output_write_failed(738, fd, errno);
    return static_cast<int>(::lseek(fd, end, SEEK_SET));
}
