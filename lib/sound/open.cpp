#include "open.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

#include "byteorder.h"
#include "console.h"
#include "errors.h"
#include "files.h"
#include "native.h"
#include "sound_bytes.h"
#include "strings_database.h"

const char** default_input_names = nullptr;
int block_data_offset = 0;
int input_open_error = 0;
bool input_refused = false;

namespace {

// Names up to the platform's path limit; the quoted copy is the name given
// between two quotes, whatever its length.
char numbered_name[PATH_BUFFER_SIZE];
// Static because input_request.name still points into it after open_analysis_input has returned;
// the next call with a name replaces the text.
std::string quoted_name;

float no_file_number = NO_FILE_NUMBER;
float no_format_request = 0.0f;
float no_begin_time = 0.0f;
int16_t no_output_count = 0;

// Frames are counted in int32 everywhere, so a skip or a rate must stay
// below 2^31.
constexpr double FRAME_LIMIT = 2147483648.0;

// Truncation toward zero that is defined for every value: NaN gives 0 and
// values beyond the int32 range give its ends.
int32_t truncate_to_int32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= FRAME_LIMIT)
        return INT32_MAX;
    // The bound is -2147483649, since a value such as -2147483648.5 still truncates to a valid
    // int32 and may go on to the cast.
    if (value <= -FRAME_LIMIT - 1.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Serves counts less a skip: the int64 difference can lie far below the int32 range once the skip
// passes the end of the data.
int32_t saturate_to_int32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

bool valid_time(float seconds)
{
    return std::isfinite(seconds) && seconds >= 0.0f;
}

// A name longer than a path may be is not opened: it is reported as such,
// and the tools' own message finds it in last_open_path. The message shows
// the name's end, so that error_text keeps room for the reason.
int refuse_name(const char* name)
{
    constexpr size_t SHOWN = 100;
    last_open_path = name;
    std::string unquoted;
    for (const char* c = name; *c; ++c)
        if (*c != '"')
            unquoted += *c;
    if (unquoted.size() > SHOWN)
        unquoted = "..." + unquoted.substr(unquoted.size() - SHOWN);
    format_error_text(message_text(1902), unquoted.c_str());
    input_refused = true;
    return -1;
}

// The tools print the refusal with their own prefix.
template <typename... Args>
int refuse_request(int message, Args... values)
{
    format_error_text(message_text(message), values...);
    input_refused = true;
    return -1;
}

// Accepts 257 and 259 to 263, which leaves out 258, 264, 265 and the 0 of a missing format.
bool convertible_format(int format)
{
    return format == SAMPLE_INT8 || (format >= SAMPLE_MULAW && format <= SAMPLE_UINT8);
}

void report_input(const SoundInput* input)
{
    print_stdout(message_text(604), input->sample_rate);
    if (input->file_channels == 1) {
        print_stdout(message_text(1006));
        return;
    }
    // Counts without a word of their own are shown as "N-channel", as the
    // header readers show them, not under the 8-channel word.
    char word[24];
    print_stdout(message_text(64), channel_word(input->file_channels, word, sizeof word));
    if (input->channel == ALL_CHANNELS)
        print_stdout(message_text(51), message_text(input->file_channels == 2 ? 619 : 591));
    else
        print_stdout(message_text(655), input->channel);
}

// AIFF and AIFF-C samples are taken as big-endian and WAV samples as little-endian, so a swap is
// considered only for the types opposed to the host. One-byte formats keep a null routine, though
// the message is still printed. Format and file type must be final before this call, and the first
// buffer fill must come after it.
void choose_byte_swap(SoundInput* input, const char* name)
{
    const char* type = nullptr;
    if (host_is_little_endian()) {
        if (input->file_type == FILE_TYPE_AIFF)
            type = "AIFF";
        else if (input->file_type == FILE_TYPE_AIFC)
            type = "AIFF-C";
    } else if (input->file_type == FILE_TYPE_WAV) {
        type = "WAV";
    }
    input->byte_swap = nullptr;
    if (!type)
        return;
    if (input->format == SAMPLE_INT16)
        input->byte_swap = swap_samples_16;
    else if (input->format == SAMPLE_INT32 || input->format == SAMPLE_FLOAT32)
        input->byte_swap = swap_samples_32;
    print_stdout(message_text(1093), type, name, input->byte_swap ? "" : message_text(21));
}

const char* input_name(SoundInput* input)
{
    float number = input->file_number ? *input->file_number : NO_FILE_NUMBER;
    // The exact comparison works because 1048575 is representable in a float.
    if (number == NO_FILE_NUMBER) {
        const char* given = input->request ? input->request->name : nullptr;
        if (!given && default_input_names)
            given = default_input_names[0];
        if (!given)
            given = "";
        if (!strip_quotes_fits(given)) {
            refuse_name(given);
            return nullptr;
        }
        return strip_quotes(given);
    }
    int32_t n = truncate_to_int32(number);
    if (n >= 0 && n < name_table_count && name_table && name_table[n]) {
        if (std::strlen(name_table[n]) >= sizeof numbered_name) {
            refuse_name(name_table[n]);
            return nullptr;
        }
        copy_bounded(numbered_name, sizeof numbered_name, name_table[n]);
    } else {
        format_into(numbered_name, sizeof numbered_name, "soundin.%ld", n);
    }
    return numbered_name;
}

} // namespace

int open_sound_input(SoundInput* input)
{
    input_open_error = 0;
    input_refused = false;
    const int16_t outputs =
        input->request && input->request->output_count ? *input->request->output_count : 0;
    if (outputs != 0 && outputs != 1 && outputs != 2 && outputs != 4 && outputs != 6 && outputs != 8)
        return refuse_request(1209);
    const float begin = input->begin_time ? *input->begin_time : 0.0f;
    if (!valid_time(begin))
        return refuse_request(1743, static_cast<double>(begin));

    const char* name = input_name(input);
    if (!name)
        return -1;
    int fd = open_sound_for_read(name);
    if (fd < 0) {
        input_open_error = errno;
        format_error_text(message_text(is_full_path(name) ? 1206 : 1205), name,
                          std::strerror(input_open_error));
        return -1;
    }

    const float requested = input->format_request ? *input->format_request : 0.0f;
    const int32_t format = truncate_to_int32(requested);
    input->format = static_cast<int16_t>(format > 0 ? format | SAMPLE_FORMAT_BIT : format);
    input->at_end = 0;
    input->file_type = FILE_TYPE_NATIVE;

    SoundHeader* header = read_sound_header(fd, last_open_path, input);
    const char* path = last_open_path;
    int64_t frame_bytes;
    int32_t data_offset;
    if (header && header->first_word_read == 0) {
        if (input->tool_mode) {
            if (input->sample_rate != 0 && input->sample_rate != header->sample_rate) {
                format_error_text(message_text(162), input->sample_rate, header->sample_rate);
                warning(error_text);
                header->sample_rate = input->sample_rate;
            }
        } else if (static_cast<float>(header->sample_rate) != system_sample_rate) {
            format_error_text(message_text(62), path, header->sample_rate,
                              static_cast<double>(system_sample_rate));
            warning(error_text);
        }

        if (outputs != 0) {
            if (outputs != header->channels) {
                format_error_text(message_text(58), path, header->channels, outputs);
                warning(error_text);
                header->channels = outputs;
            }
        } else if (input->channel != ALL_CHANNELS && input->channel > header->channels) {
            format_error_text(message_text(1162), input->channel, path, header->channels);
            fatal_error(error_text);
        }

        if (input->format != 0 && input->format != header->format) {
            format_error_text(message_text(1204), sample_format_name(input->format), path,
                              sample_format_name(header->format));
            warning(error_text);
        }
        input->format = static_cast<int16_t>(header->format);
        if (!convertible_format(input->format)) {
            format_error_text(message_text(52), path, sample_format_name(input->format));
            input_refused = true;
            close(fd);
            return -1;
        }

        // Framed by the format's own size: a sample size field that
        // disagrees with the format record must not mis-frame the data.
        frame_bytes = static_cast<int64_t>(sample_format_size(input->format)) * header->channels;
        input->file_type = static_cast<int16_t>(header->file_type);
        input->instrument = header->instrument;
        input->sample_rate = header->sample_rate;
        input->file_channels = static_cast<int16_t>(header->channels);
        data_offset = header->data_offset;
    } else {
        if (input->tool_mode) {
            if (input->sample_rate == 0) {
                input->sample_rate = 44100;
                format_error_text(message_text(1016), 44100);
                warning(error_text);
            }
        } else {
            warning(message_text(1062));
            input->sample_rate = truncate_to_int32(system_sample_rate);
        }

        if (outputs != 0)
            input->channel = outputs;
        else if (input->channel == ALL_CHANNELS)
            input->channel = 1;
        input->file_channels = input->channel;

        if (input->format == 0)
            input->format = static_cast<int16_t>(input->tool_mode ? SAMPLE_INT16 : output_format);
        // No format to read it as (outside tool mode no program sets one):
        // say what the file lacks rather than name format 0.
        if (input->format == 0) {
            format_error_text(message_text(1930), path);
            fatal_error(error_text);
        }
        format_error_text(message_text(55), path, sample_format_name(input->format), input->channel,
                          input->channel == 1 ? "" : "s");
        warning(error_text);

        frame_bytes = static_cast<int64_t>(sample_format_size(input->format)) * input->channel;
        input->file_type = FILE_TYPE_NATIVE;
        input->instrument = nullptr;
        data_offset = 0;
    }

    report_input(input);
    choose_byte_swap(input, path);

    // The frame size is an int16 field: a header whose channel count does
    // not fit it is refused like one without channels.
    if (frame_bytes <= 0 || frame_bytes > INT16_MAX)
        fatal_error(message_text(882));
    input->frame_size = static_cast<int16_t>(frame_bytes);
    const int32_t frame_size = input->frame_size;

    if (header && header->data_size > 0) {
        input->bytes_left = header->data_size;
        input->frames_left = header->data_size / frame_size;
    } else {
        input->bytes_left = -1;
        input->frames_left = -1;
    }

    const double skip_frames = std::trunc(static_cast<double>(input->sample_rate) * begin);
    // No file holds 2^31 frames, the most a frame count can tell.
    if (skip_frames >= FRAME_LIMIT) {
        close(fd);
        return refuse_request(2012, static_cast<double>(begin), path);
    }
    // A negative rate from a header must not move read_pos before the buffer.
    if (!(skip_frames >= 0.0)) {
        format_error_text(message_text(1743), static_cast<double>(begin));
        close(fd);
        return -1;
    }
    const int64_t skip = static_cast<int64_t>(skip_frames);
    const int64_t buffer_frames = SOUND_READ_SIZE / frame_size;
    uint8_t* buffer = input->buffer.data();
    if (skip < buffer_frames) {
        int32_t kept = 0;
        if (header && header->first_word_read) {
            // The bytes read to recognise a headerless file are its first data.
            kept = first_word_length;
            std::memcpy(buffer, &header->first_word, static_cast<size_t>(kept));
        }
        int got = read_sound_bytes(fd, buffer + kept,
                                   kept ? SOUND_READ_SIZE - 4 : SOUND_READ_SIZE, input);
        input->buffer_end = buffer + kept + got;
        input->read_pos = buffer + skip * frame_size;
    } else {
        const int64_t skip_bytes = skip * frame_size;
        if (data_offset < 0) {
            for (int64_t left = skip_bytes; left > 0;) {
                int piece = left > SOUND_READ_SIZE ? SOUND_READ_SIZE : static_cast<int>(left);
                if (read_sound_bytes(fd, buffer, piece, input) == 0)
                    break;
                left -= piece;
            }
        } else {
            const off_t target = static_cast<off_t>(data_offset) + skip_bytes;
            if (lseek(fd, target, SEEK_SET) != target)
                fatal_error(message_text(1208));
            if (input->bytes_left != -1)
                input->bytes_left = saturate_to_int32(input->bytes_left - skip_bytes);
        }
        int got = read_sound_bytes(fd, buffer, SOUND_READ_SIZE, input);
        input->read_pos = buffer;
        input->buffer_end = buffer + got;
        if (got == 0)
            input->at_end = 1;
    }
    if (input->read_pos >= input->buffer_end)
        input->at_end = 1;
    if (input->frames_left != -1)
        input->frames_left = saturate_to_int32(input->frames_left - skip);

    block_data_offset = data_offset;
    return fd;
}

int open_analysis_input(const char* name, SoundInput** result, float* begin, float* duration,
                        float* rate, int channel)
{
    read_directory_variables();
    system_sample_rate = 0.0f;
    input_request.output_count = &no_output_count;
    input_open_error = 0;
    input_refused = false;

    SoundInput* input = static_cast<SoundInput*>(allocate_zeroed(sizeof(SoundInput)));
    *result = input;
    input->request = &input_request;
    input->file_number = &no_file_number;
    input->format_request = &no_format_request;
    input->begin_time = begin;

    if (name && !strip_quotes_fits(name))
        return refuse_name(name);
    if (name)
        quoted_name = std::string("\"") + name + "\"";
    input_request.name = name ? quoted_name.c_str() : nullptr;

    if (!valid_time(*begin))
        return refuse_request(1743, static_cast<double>(*begin));
    if (!valid_time(*duration))
        return refuse_request(1745, static_cast<double>(*duration));
    if (!(std::isfinite(*rate) && *rate >= 0.0f && *rate < FRAME_LIMIT))
        return refuse_request(1746, static_cast<double>(*rate));
    input->sample_rate = static_cast<int32_t>(*rate);

    if ((channel < 1 || channel > 4) && channel != ALL_CHANNELS)
        return refuse_request(658, channel);
    input->tool_mode = 1;
    input->channel = static_cast<int16_t>(channel);
    int fd = open_sound_input(input);
    if (fd == -1)
        return -1;

    if (input->frames_left < 0) {
        // No frame count, or a begin time past the end: nothing to read.
        warning(message_text(1318));
        input->frames_to_read = 0;
        return fd;
    }
    if (*duration == 0.0f) {
        input->frames_to_read = input->frames_left;
        *duration = static_cast<float>(input->frames_to_read) / static_cast<float>(input->sample_rate);
    } else {
        double frames = std::trunc(static_cast<double>(input->sample_rate) * *duration);
        if (frames > input->frames_left) {
            input->frames_to_read = input->frames_left;
            warning(message_text(789));
        } else {
            input->frames_to_read = static_cast<int32_t>(frames);
        }
    }

    print_stdout(message_text(598), input->frames_to_read, static_cast<double>(*duration));
    if (*begin != 0.0f)
        print_stdout(message_text(18), static_cast<double>(*begin));
    else
        print_stdout("\n");
    return fd;
}

int open_whole_sound(const char* name, SoundInput** result)
{
    read_directory_variables();
    system_sample_rate = 0.0f;
    SoundInput* input = static_cast<SoundInput*>(allocate_zeroed(sizeof(SoundInput)));
    *result = input;
    input->channel = ALL_CHANNELS;
    input->request = &input_request;
    input->file_number = &no_file_number;
    input->begin_time = &no_begin_time;
    input->format_request = &no_format_request;
    input_request.output_count = &no_output_count;

    // The request names the input in quotes, which the opener drops again.
    quoted_name = std::string("\"") + name + "\"";
    input_request.name = quoted_name.c_str();

    int fd = open_sound_input(input);
    if (fd < 0)
        return fd;
    input->frames_to_read = input->frames_left;
    return fd;
}
