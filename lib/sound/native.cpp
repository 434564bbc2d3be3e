#include "native.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "aifc.h"
#include "aiff.h"
#include "console.h"
#include "errors.h"
#include "form.h"
#include "outputs.h"
#include "sound_bytes.h"
#include "strings_database.h"
#include "wav.h"

using namespace std::string_view_literals;

const std::array<int16_t, 5> CODE_RECORD_SIZES = {4, 20, 8, 8, 404};

int32_t first_word_length = 0;
bool native_data_may_stream = false;

namespace {

// The last native header read; its magic bytes are never filled.
NativeHeader* native_input_header = nullptr;
uint8_t* input_area_start = nullptr;
uint8_t* input_area_end = nullptr;

// The header of the native output file, kept for its completion.
NativeHeader* native_output_header = nullptr;
uint8_t* output_area_start = nullptr;
uint8_t* output_area_end = nullptr;

int16_t get_16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put_16(uint8_t* p, int16_t v)
{
    std::memcpy(p, &v, sizeof v);
}

void check_record_code(int code)
{
    if (code < CODE_PEAKS || code > CODE_RECORD_4)
        fatal_error(message_text(883));
}

enum class Walk { Find, Add };

// Walks the records of an area by offsets, so that a size field can never
// move a pointer outside it: a record is looked at only when its four header
// bytes lie inside, and one is handed out only when the whole record does.
uint8_t* walk_records(uint8_t* start, uint8_t* end, int code, Walk walk)
{
    check_record_code(code);
    if (!start || !end || start >= end)
        return nullptr;
    const ptrdiff_t length = end - start;
    const ptrdiff_t wanted = CODE_RECORD_SIZES[code];
    ptrdiff_t at = 0;
    while (length - at >= 4) {
        uint8_t* record = start + at;
        int16_t found = get_16(record);
        int16_t size = get_16(record + 2);
        if (walk == Walk::Find) {
            if (found == code)
                return length - at >= wanted ? record + 4 : nullptr;
            if (found == CODE_END)
                return nullptr;
        } else if (found == CODE_END) {
            // The new record and the end record behind it must both fit.
            if (length - at < wanted + 4)
                return nullptr;
            put_16(record, static_cast<int16_t>(code));
            put_16(record + 2, static_cast<int16_t>(wanted));
            make_end_record(record + wanted);
            return record + 4;
        }
        if (size <= 0) {
            print_stderr(message_text(1186));
            return nullptr;
        }
        at += size;
    }
    return nullptr;
}

int64_t file_length(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return 0;
    return st.st_size;
}

// Native and headerless data is read to the end of the file, and the
// records count its bytes in 32 bits: a file holding more is refused rather
// than read as if it ended at 2 GB.
int32_t data_bytes_to_end(int64_t file_bytes, int64_t data_offset, const char* name)
{
    const int64_t data = file_bytes - data_offset;
    if (data > INT32_MAX) {
        format_error_text(message_text(1920), name);
        fatal_error(error_text);
    }
    return static_cast<int32_t>(data);
}

uint32_t little_endian_word(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

SoundHeader* chunk_header_read(SoundInput* input, int32_t file_type, const char* name)
{
    // The sample count below divides by the sample size (a WAV file of fewer
    // than 8 bits per sample has none).
    if (input_header.sample_size <= 0) {
        format_error_text(message_text(1742), name);
        fatal_error(error_text);
    }
    input->sample_rate = input_header.sample_rate;
    input->file_type = static_cast<int16_t>(file_type);
    input->file_channels = static_cast<int16_t>(input_header.channels);
    input->frames_to_read = input_header.data_size / input_header.sample_size;
    return &input_header;
}

int32_t format_for_sample_size(int32_t sample_size)
{
    switch (sample_size) {
    case 1: return SAMPLE_MULAW;
    case 2: return SAMPLE_INT16;
    case 3: return SAMPLE_3_BYTE;
    case 4: return SAMPLE_FLOAT32;
    case 8: return SAMPLE_8_BYTE;
    default: return default_sample_format;
    }
}

void read_native_header(int fd, const char* name, SoundInput* input)
{
    if (!native_input_header)
        native_input_header = static_cast<NativeHeader*>(allocate(sizeof(NativeHeader)));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(native_input_header);
    const int rest = NATIVE_HEADER_SIZE - 4;
    if (read_sound_bytes(fd, bytes + 4, rest, input) != rest) {
        format_error_text(message_text(1740), name);
        fatal_error(error_text);
    }
    float rate = native_input_header->sample_rate;
    // As the chunk formats' readers: at least one frame a second, and within
    // the int32 the rate is truncated to. Also false for NaN.
    if (!(rate >= 1.0f && rate < 2147483648.0f)) {
        format_error_text(message_text(1563), name, static_cast<double>(rate));
        fatal_error(error_text);
    }
    input_header.sample_rate = static_cast<int32_t>(rate);
    input_header.channels = native_input_header->channels;
    input_header.sample_size = native_input_header->sample_size;
    input_area_start = native_input_header->records.data();
    input_area_end = input_area_start + native_input_header->records.size();

    if (const uint8_t* record = find_code_record(CODE_FORMAT)) {
        input_header.format = get_16(record);
    } else {
        input_header.format = format_for_sample_size(input_header.sample_size);
        format_error_text(message_text(605), name, sample_format_name(input_header.format));
        warning(error_text);
    }
    input_header.data_offset = NATIVE_HEADER_SIZE;
    input_header.first_word_read = 0;
}

} // namespace

uint8_t* make_end_record(uint8_t* at)
{
    put_16(at, CODE_END);
    put_16(at + 2, CODE_RECORD_SIZES[CODE_END]);
    return at;
}

uint8_t* find_code_record(int code)
{
    return walk_records(input_area_start, input_area_end, code, Walk::Find);
}

uint8_t* add_code_record(int code)
{
    return walk_records(output_area_start, output_area_end, code, Walk::Add);
}

namespace {

struct ForeignSignature {
    std::string_view start;  // the file's first bytes
    const char* kind;        // shown in the refusal
};

// Soundfile containers these readers don't know, by the fixed bytes that
// sox and libsndfile begin them with. Read as headerless data they would
// give noise under a plausible name, so they are refused. Each signature is
// long or odd enough not to be the start of real sample data; formats that
// begin with a short or common word (SDS, MPEG, MAT4, HTK, ...) stay
// headerless data. "FORM" here is any form type other than AIFF and AIFF-C.
constexpr ForeignSignature FOREIGN_SIGNATURES[] = {
    {"FORM"sv, "IFF"},
    {"RIFX"sv, "RIFX"},
    {"RF64"sv, "RF64"},
    {"BW64"sv, "BW64"},
    {".snd"sv, "AU"},
    {"dns."sv, "AU"},
    {"\0ds."sv, "AU"},
    {"caff"sv, "CAF"},
    {"fLaC"sv, "FLAC"},
    {"OggS"sv, "Ogg"},
    {"riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00"sv, "W64"},
    {"NIST_1A\n"sv, "NIST SPHERE"},
    {"Creative Voice File\x1a"sv, "VOC"},
    // The other byte orders and machines of the native header's own magic.
    {"\x64\xa3\x02\x00"sv, "IRCAM"},
    {"\x64\xa3\x03\x00"sv, "IRCAM"},
    {" paf"sv, "PAF"},
    {"fap "sv, "PAF"},
    {"2BIT"sv, "AVR"},
    {"MATLAB 5.0 MAT-file"sv, "MAT5"},
    {"PVF1\n"sv, "PVF"},
    {"Extended Instrument: "sv, "XI"},
    {"ALawSoundFile**"sv, "Psion WVE"},
    {"\x37\x00\x00\x10\x6d\x00\x00\x10\x7e\x00\x00\x10"sv, "Psion PRC"},
    {"#!AMR"sv, "AMR"},
    {".SoX"sv, "SoX"},
    {"XoS."sv, "SoX"},
    {"SOUND SAMPLE DATA "sv, "SampleVision"},
    {"SOUND\x1a"sv, "Sndtool"},
    {"LM8953"sv, "TX-16W"},
    {"wvpk"sv, "WavPack"},
    {"; Sample Rate "sv, "DAT text"},
};

constexpr size_t longest_signature()
{
    size_t longest = 0;
    for (const ForeignSignature& s : FOREIGN_SIGNATURES)
        longest = s.start.size() > longest ? s.start.size() : longest;
    return longest;
}

bool cannot_seek(int fd)
{
    return ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

[[noreturn]] void refuse_stream(const char* name)
{
    format_error_text(message_text(1980), name);
    fatal_error(error_text);
}

// The word already read and what follows it, peeked without moving the
// file position; a stream shows only the word.
void refuse_foreign_container(int fd, const uint8_t* first, const char* name)
{
    char start[longest_signature()];
    std::memcpy(start, first, 4);
    ssize_t more = pread(fd, start + 4, sizeof start - 4, 4);
    const std::string_view head(start, 4 + static_cast<size_t>(more > 0 ? more : 0));
    for (const ForeignSignature& s : FOREIGN_SIGNATURES) {
        if (head.substr(0, s.start.size()) == s.start) {
            format_error_text(message_text(1747), name, s.kind);
            fatal_error(error_text);
        }
    }
}

} // namespace

SoundHeader* read_sound_header(int fd, const char* name, SoundInput* input)
{
    input_header = SoundHeader{};
    uint8_t first[4] = {};
    first_word_length = read_sound_bytes(fd, first, 4, input);
    uint32_t word;
    std::memcpy(&word, first, sizeof word);
    // A pipe or FIFO shows itself only now that its first bytes are taken.
    const bool stream = cannot_seek(fd);

    // Fewer than four bytes can only be headerless data.
    if (first_word_length == 4) {
        if (stream && (is_form_id(word) || is_riff_id(word)))
            refuse_stream(name);
        if (is_form_id(word)) {
            if (file_is_aiff(fd)) {
                read_aiff_header(fd, name, &input_header, word, input);
                return chunk_header_read(input, FILE_TYPE_AIFF, name);
            }
            if (file_is_aifc(fd)) {
                read_aifc_header(fd, name, &input_header, word, input);
                return chunk_header_read(input, FILE_TYPE_AIFC, name);
            }
        } else if (is_riff_id(word)) {
            read_wav_header(fd, name, &input_header, word, input);
            return chunk_header_read(input, FILE_TYPE_WAV, name);
        }
        refuse_foreign_container(fd, first, name);
    }
    if (stream && !native_data_may_stream)
        refuse_stream(name);

    input_header.file_type = FILE_TYPE_NATIVE;
    input_header.instrument = nullptr;
    const int64_t length = file_length(fd);
    if (first_word_length == 4) {
        uint32_t magic = little_endian_word(first);
        if (magic == static_cast<uint32_t>(NATIVE_HEADER_MAGIC)) {
            input_header.data_size = data_bytes_to_end(length, NATIVE_HEADER_SIZE, name);
            read_native_header(fd, name, input);
            return &input_header;
        }
        uint32_t reversed = (magic >> 24) | ((magic >> 8) & 0xFF00u) | ((magic << 8) & 0xFF0000u) |
                            (magic << 24);
        if (reversed == static_cast<uint32_t>(NATIVE_HEADER_MAGIC)) {
            // Read as headerless data after the four bytes.
            data_bytes_to_end(length, 4, name);
            format_error_text(message_text(57), name);
            warning(error_text);
            return nullptr;
        }
    }
    input_header.data_size = data_bytes_to_end(length, 0, name);
    input_header.data_offset = 0;
    input_header.first_word_read = 1;
    input_header.first_word = word;
    return &input_header;
}

int write_sound_header(int fd)
{
    if (fd < 0)
        return fd;
    const double rate = system_sample_rate;
    switch (output_file_type) {
    case FILE_TYPE_NATIVE: {
        // A second native output replaces the first one's header.
        release_memory(native_output_header);
        native_output_header = static_cast<NativeHeader*>(allocate_zeroed(sizeof(NativeHeader)));
        native_output_header->magic = NATIVE_HEADER_MAGIC;
        native_output_header->sample_rate = system_sample_rate;
        native_output_header->channels = output_channels;
        native_output_header->sample_size = output_sample_size;
        output_area_start = native_output_header->records.data();
        output_area_end = output_area_start + native_output_header->records.size();
        make_end_record(output_area_start);
        if (uint8_t* data = add_code_record(CODE_FORMAT)) {
            put_16(data, static_cast<int16_t>(output_format));
            put_16(data + 2, 1);
        }
        if (!write_all(fd, native_output_header, NATIVE_HEADER_SIZE))
            output_write_failed(1200, fd, errno);
        return NATIVE_HEADER_SIZE;
    }
    case FILE_TYPE_AIFF:
        if (output_format == SAMPLE_FLOAT32) {
            // AIFF holds integers only; float output is AIFF-C.
            output_file_type = FILE_TYPE_AIFC;
            return write_aifc_header(fd, output_sample_size, output_channels, rate);
        }
        return write_aiff_header(fd, output_sample_size, output_channels, rate);
    case FILE_TYPE_AIFC:
        return write_aifc_header(fd, output_sample_size, output_channels, rate);
    case FILE_TYPE_WAV:
        return write_wav_header(fd, output_sample_size, output_channels, rate);
    default:
        return fd;
    }
}

int update_sound_header(int fd, int data_bytes, int verbose)
{
    if (fd < 0)
        return fd;
    switch (output_file_type) {
    case FILE_TYPE_NATIVE: {
        // Nothing to complete without a native header written first.
        if (!native_output_header)
            return fd;
        if (uint8_t* data = add_code_record(CODE_PEAKS))
            std::memcpy(data, channel_peaks.data(), 4 * sizeof(float));
        if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, native_output_header, NATIVE_HEADER_SIZE))
            output_write_failed(730, fd, errno);
        return NATIVE_HEADER_SIZE;
    }
    case FILE_TYPE_AIFF:
        return update_aiff_header(fd, data_bytes, verbose);
    case FILE_TYPE_AIFC:
        return update_aifc_header(fd, data_bytes, verbose);
    case FILE_TYPE_WAV:
        return update_wav_header(fd, data_bytes, verbose);
    default:
        return fd;
    }
}
