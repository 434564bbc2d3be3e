#include "aifc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unistd.h>
#include <vector>

#include "aiff.h"
#include "console.h"
#include "errors.h"
#include "extended.h"
#include "peak.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

constexpr int FORM_BYTES = 12;
constexpr int FVER_BYTES = 12;
constexpr int COMM_BYTES = 40;
constexpr int SSND_BYTES = 16;
constexpr int COMM_BODY = 22;  // through the compression type
constexpr int PERF_CHANNELS = 8;

// The output file's header as written, kept for its completion.
std::array<uint8_t, FORM_BYTES + FVER_BYTES + COMM_BYTES> aifc_head;
std::array<uint8_t, SSND_BYTES> aifc_ssnd;
int32_t aifc_frame_bytes = 0;
int32_t aifc_peak_length = 0;
int32_t aifc_header_length = 0;
// Overall peak, then one value per channel; grows over a run.
std::array<float, PERF_CHANNELS + 1> perf_values = {};

// The APPL "pErF" chunk: overall peak and one value per channel, float32 in
// little-endian order. Channels beyond the stored eight get 0.0.
std::vector<uint8_t> build_appl_chunk()
{
    int n = std::max(output_channels, 0);
    std::vector<uint8_t> appl(12 + 4 * (static_cast<size_t>(n) + 1));
    put_id(appl.data(), "APPL");
    put_be32(appl.data() + 4, static_cast<uint32_t>(4 * n + 8));
    put_id(appl.data() + 8, "pErF");
    for (int i = 0; i <= n; ++i)
        put_le32(appl.data() + 12 + 4 * i, float_bits(i <= PERF_CHANNELS ? perf_values[i] : 0.0f));
    return appl;
}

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
    return id_is(reinterpret_cast<const uint8_t*>(&word), "FORM") ? 1 : 0;
}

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

void set_aifc_float_format(int channels, int sample_bytes)
{
    aifc_frame_bytes = channels * sample_bytes;
    put_be16(aifc_head.data() + FORM_BYTES + FVER_BYTES + 14, 32);
}

int read_aifc_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input)
{
    *header = SoundHeader{};
    header->reader_flag = 1;
    header->has_peak = 0;
    input->peak_scale = 1.0f;
    input->peak_scaled = 0;
    input->file_type = FILE_TYPE_NATIVE;

    if (!is_form_id(first_word))
        fatal_error(message_text(611));
    uint8_t form[8];
    if (read_sound_bytes(fd, form, 8, input) != 8 || !id_is(form + 4, "AIFC"))
        fatal_error(message_text(771));
    header->first_word_read = 0;
    const int64_t form_size = get_be32(form);

    // The walk stays inside the FORM chunk and the file.
    const int64_t limit = std::min<int64_t>(sound_file_length(fd), 8 + form_size);
    int64_t pos = FORM_BYTES;
    bool comm = false, ssnd = false, mark = false, inst_read = false, fver = false;
    bool perf_read = false;
    uint32_t version = 0;
    std::vector<AiffMarker> markers;
    uint8_t inst[AIFF_INST_BYTES] = {};
    std::array<float, PERF_CHANNELS + 1> perf = {};

    while (pos + 8 <= limit) {
        uint8_t chunk[8];
        if (read_sound_bytes(fd, chunk, 8, input) < 8)
            break;
        const uint32_t size = get_be32(chunk + 4);
        const int64_t start = pos + 8;
        const int64_t next = start + size + (size & 1);

        if (id_is(chunk, "FVER")) {
            uint8_t body[4];
            if (size < 4 || read_sound_bytes(fd, body, 4, input) != 4)
                refuse_truncated_chunk(name, "FVER");
            version = get_be32(body);
            fver = true;
        } else if (id_is(chunk, "COMM")) {
            uint8_t body[COMM_BODY];
            if (size < COMM_BODY || read_sound_bytes(fd, body, COMM_BODY, input) != COMM_BODY)
                refuse_truncated_chunk(name, "COMM");
            if (!id_is(body + 18, "FL32") && !id_is(body + 18, "fl32"))
                fatal_error(message_text(224));
            int channels = static_cast<int16_t>(get_be16(body));
            double rate = extended_to_double(body + 8);
            check_sound_layout(name, channels, 4, rate);
            header->format = SAMPLE_FLOAT32;
            header->sample_size = 4;
            header->channels = channels;
            header->sample_rate = static_cast<int32_t>(rate);
            comm = true;
        } else if (id_is(chunk, "PEAK")) {
            read_aiff_peak_chunk(fd, name, size, comm, header, input, {1502, 1504, 1503});
        } else if (id_is(chunk, "MARK")) {
            markers = read_aiff_markers(fd, name, size, input);
            mark = true;
        } else if (id_is(chunk, "APPL")) {
            uint8_t signature[4];
            if (size < 4 || read_sound_bytes(fd, signature, 4, input) != 4)
                refuse_truncated_chunk(name, "APPL");
            if (id_is(signature, "pErF")) {
                if (!header->instrument)
                    header->instrument =
                        static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
                // At most the record's room: the overall peak and eight channels.
                uint8_t values[4 * (PERF_CHANNELS + 1)];
                int want = static_cast<int>(std::min<int64_t>(size - 4, sizeof values));
                int got = read_sound_bytes(fd, values, want, input);
                InstrumentInfo* info = header->instrument;
                for (int k = 0; k < got / 4; ++k) {
                    float v = bits_float(get_le32(values + 4 * k));
                    if (k == 0)
                        info->perf_peak = v;
                    else
                        info->perf_channel_peaks[k - 1] = v;
                }
                perf[0] = info->perf_peak;
                std::copy(info->perf_channel_peaks.begin(), info->perf_channel_peaks.end(),
                          perf.begin() + 1);
                perf_read = true;
            } else {
                warning(message_text(191));
                if (next > limit)
                    break;
                if (!seek_to(fd, next))
                    fatal_error("error skipping unrecognized APPL chunk");
                pos = next;
                continue;
            }
        } else if (id_is(chunk, "INST")) {
            if (!header->instrument)
                header->instrument =
                    static_cast<InstrumentInfo*>(allocate_zeroed(sizeof(InstrumentInfo)));
            read_aiff_inst(fd, name, size, input, inst);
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
            header->file_type = FILE_TYPE_AIFC;
            ssnd = true;
        }

        // Sample data that closes the FORM chunk ends the walk.
        if (ssnd && int64_t{header->data_offset} + header->data_size == form_size + 8)
            break;
        if (next > limit)
            break;
        if (!seek_to(fd, next))
            fatal_error(message_text(740));
        pos = next;
    }

    bool resolved = false;
    InstrumentInfo loops{};
    if (mark && inst_read) {
        InstrumentInfo* info = header->instrument;
        int reason = resolve_aiff_loops(inst, markers, info, true);
        loops = *info;
        if (reason) {
            print_stdout(message_text(297), message_text(reason), name);
            header->instrument = nullptr;
            release_memory(info);
        }
        resolved = true;
    }
    if (!comm)
        fatal_error(message_text(1505));
    if (!ssnd)
        fatal_error(message_text(1506));
    if (fver && version != AIFC_VERSION)
        print_stdout(message_text(1507));
    if (!fver)
        print_stdout(message_text(1508));
    const int frames = header->data_size / header->sample_size / header->channels;
    print_stdout(message_text(66), name, frames, header->channels == 1 ? " " : " stereo");
    if (inst_read)
        print_aiff_inst_line(inst);
    if (resolved)
        print_aiff_loops(loops);
    else
        print_stdout(message_text(86));
    if (!header->has_peak && perf_read) {
        print_stdout(message_text(1116), static_cast<double>(perf[0]));
        print_stdout(message_text(657));
        for (int i = 0; i < std::min(header->channels, PERF_CHANNELS); ++i)
            print_stdout("%1d: %f%s", i, static_cast<double>(perf[1 + i]), " ");
        print_stdout("\n");
    }
    if (!seek_to(fd, header->data_offset))
        fatal_error(message_text(731));
    return 0;
}

int write_aifc_header(int fd, int sample_bytes, int channels, double rate)
{
    aifc_frame_bytes = sample_bytes * output_channels;
    uint8_t* p = aifc_head.data();
    put_id(p, "FORM");
    put_be32(p + 4, 0);
    put_id(p + 8, "AIFC");
    p += FORM_BYTES;
    put_id(p, "FVER");
    put_be32(p + 4, 4);
    put_be32(p + 8, AIFC_VERSION);
    p += FVER_BYTES;
    put_id(p, "COMM");
    put_be32(p + 4, COMM_BYTES - 8);
    put_be16(p + 8, static_cast<uint32_t>(channels));
    put_be32(p + 10, 0);
    put_be16(p + 14, static_cast<uint32_t>(sample_bytes * 8));
    double_to_extended(rate, p + 16);
    put_id(p + 26, "FL32");
    p[30] = 8;
    std::memcpy(p + 31, "Float 32", 8);
    p[39] = 0;  // pad after the even name count
    put_id(aifc_ssnd.data(), "SSND");
    put_be32(aifc_ssnd.data() + 4, 0);
    put_be32(aifc_ssnd.data() + 8, 0);
    put_be32(aifc_ssnd.data() + 12, 0);

    std::vector<uint8_t> appl = build_appl_chunk();
    if (!write_pieces(fd, appl))
        fatal_error(message_text(742));
    aifc_peak_length = write_aiff_peak_chunk(fd, 0);
    if (aifc_peak_length == 0)
        fatal_error(message_text(742));
    if (!write_all(fd, aifc_ssnd.data(), aifc_ssnd.size()))
        fatal_error(message_text(742));
    aifc_header_length = static_cast<int32_t>(aifc_head.size() + appl.size()) + aifc_peak_length +
                         SSND_BYTES;
    return aifc_header_length;
}

int update_aifc_header(int fd, int data_bytes, int verbose)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || int64_t{data_bytes} != end - aifc_header_length)
        fatal_error(message_text(899));
    put_be32(aifc_head.data() + 4, static_cast<uint32_t>(end - 8));
    uint32_t frames = aifc_frame_bytes > 0 ? static_cast<uint32_t>(data_bytes / aifc_frame_bytes) : 0;
    put_be32(aifc_head.data() + FORM_BYTES + FVER_BYTES + 10, frames);
    fill_perf_peaks(perf_values.data());
    // Unsigned: a data count near 2^31 must not overflow.
    put_be32(aifc_ssnd.data() + 4, static_cast<uint32_t>(data_bytes) + 8u);
    if (::lseek(fd, 0, SEEK_SET) != 0)
        fatal_error(message_text(1184));
    std::vector<uint8_t> appl = build_appl_chunk();
    if (!write_pieces(fd, appl))
        fatal_error(message_text(738));
    if (write_aiff_peak_chunk(fd, verbose) != aifc_peak_length)
        fatal_error(message_text(738));
    if (!write_all(fd, aifc_ssnd.data(), aifc_ssnd.size()))
        fatal_error(message_text(738));
    return static_cast<int>(::lseek(fd, end, SEEK_SET));
}
