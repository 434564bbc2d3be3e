#include "cutlan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "copy.h"
#include "errors.h"
#include "files.h"
#include "native.h"
#include "open.h"
#include "outputs.h"
#include "overwrite.h"
#include "platform.h"
#include "records.h"
#include "sound_bytes.h"
#include "strings_database.h"

int32_t start_sample = SECTION_UNSET;
float start_time = SECTION_UNSET_TIME;
int32_t end_sample = SECTION_UNSET;
float end_time = SECTION_UNSET_TIME;
float duration = SECTION_UNSET_TIME;
int32_t sample_count = SECTION_UNSET;

SoundInput* input_sound = nullptr;
int32_t copy_channels = 0;
int32_t rewrite_each_block = 0;
int32_t beep_at_end = 0;
int32_t verbose = 0;
int32_t heartbeat_style = HEARTBEAT_NONE;

namespace {

constexpr size_t NAME_BUFFER_SIZE = 1024;
char* name_buffer = nullptr;
size_t name_buffer_used = 0;
const char* output_name = nullptr;
int saved_stdout = -1;

constexpr int USAGE_LINES[] = {1426, 9, 160, 1427, 1428, 1429, 1430, 1431, 1432, 1433, 125, 108, 780, 1434};

// Truncation toward zero that is defined for every value: NaN gives 0,
// values beyond the int32 range give its ends.
int32_t truncate_to_int32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t saturate_to_int32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// Decimal digits after optional blanks and sign; no digits give 0.
int32_t read_integer(const char* text)
{
    return saturate_to_int32(std::strtol(text, nullptr, 10));
}

// Seconds, narrowed to a float: values beyond its range become infinite.
float read_seconds(const char* text)
{
    double value = std::strtod(text, nullptr);
    if (value > FLT_MAX)
        return INFINITY;
    if (value < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(value);
}

bool in_force(int32_t value) { return value >= 0; }
bool in_force(float value) { return value >= 0.0f; }

// The value of a flag: the rest of its argument, else the next argument,
// which must exist and must not begin with '-'.
const char* flag_value(const char* rest, int* i, int argc, char** argv, int missing)
{
    if (*rest)
        return rest;
    if (*i + 1 >= argc || argv[*i + 1][0] == '-')
        fatal_error(message_text(missing));
    return argv[++*i];
}

struct Cancel {
    int32_t* frames;
    float* seconds;
    int message;
};

// Of the start parameters and of the end parameters the last one given wins.
void cancel(std::initializer_list<Cancel> list)
{
    for (const Cancel& c : list) {
        if (c.frames && in_force(*c.frames)) {
            warning(message_text(c.message));
            *c.frames = SECTION_UNSET;
        }
        if (c.seconds && in_force(*c.seconds)) {
            warning(message_text(c.message));
            *c.seconds = SECTION_UNSET_TIME;
        }
    }
}

void set_output_name(const char* value)
{
    const size_t size = std::strlen(value) + 1;
    // Only the last name is used: one that does not fit after the earlier
    // ones takes the start of the buffer, and one longer than the buffer is
    // used where it stands.
    if (size > NAME_BUFFER_SIZE) {
        output_name = value;
    } else {
        if (name_buffer_used + size > NAME_BUFFER_SIZE)
            name_buffer_used = 0;
        char* copy = name_buffer + name_buffer_used;
        std::memcpy(copy, value, size);
        name_buffer_used += size;
        output_name = copy;
    }
    if (std::strcmp(output_name, "stdin") == 0)
        fatal_error(message_text(156));
    // A second "stdout" must not take standard error for the sound.
    if (std::strcmp(output_name, "stdout") == 0 && saved_stdout < 0) {
        saved_stdout = dup(1);
        if (saved_stdout < 0)
            fatal_error(message_text(1290));
        std::fflush(stdout);
        dup2(2, 1);
        // Keep the order of the lines that now share standard error.
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        // What stands there now is /dev/null: the sound would be lost.
        if (platform_standard_handle_was_closed(1))
            fatal_error(message_text(2013));
    }
}

void read_arguments(int argc, char** argv, const char** input_name)
{
    static char unknown_flag[80];
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (*input_name)
                cutlan_usage(message_text(1287));
            *input_name = arg;
            continue;
        }
        const char* p = arg + 1;
        while (*p) {
            const char letter = *p++;
            switch (letter) {
            case 'o':
                set_output_name(flag_value(p, &i, argc, argv, 1052));
                p = "";
                break;
            case 'S':
                start_sample = read_integer(flag_value(p, &i, argc, argv, 1417));
                cancel({{nullptr, &start_time, 1418}});
                p = "";
                break;
            case 'T':
                start_time = read_seconds(flag_value(p, &i, argc, argv, 1419));
                cancel({{&start_sample, nullptr, 1420}});
                p = "";
                break;
            case 'Z':
                end_sample = read_integer(flag_value(p, &i, argc, argv, 25));
                cancel({{nullptr, &end_time, 1435}, {nullptr, &duration, 1436}, {&sample_count, nullptr, 1437}});
                p = "";
                break;
            case 'E':
                end_time = read_seconds(flag_value(p, &i, argc, argv, 1438));
                cancel({{nullptr, &duration, 1439}, {&sample_count, nullptr, 1440}, {&end_sample, nullptr, 1441}});
                p = "";
                break;
            case 'D':
                duration = read_seconds(flag_value(p, &i, argc, argv, 1970));
                cancel({{nullptr, &end_time, 1442}, {&sample_count, nullptr, 1443}, {&end_sample, nullptr, 1444}});
                p = "";
                break;
            case 'Q':
                sample_count = read_integer(flag_value(p, &i, argc, argv, 1445));
                cancel({{nullptr, &end_time, 1446}, {nullptr, &duration, 1447}, {&end_sample, nullptr, 1448}});
                p = "";
                break;
            case 'H':
                if (std::isdigit(static_cast<unsigned char>(*p))) {
                    char* after = nullptr;
                    heartbeat_style = saturate_to_int32(std::strtol(p, &after, 10));
                    p = after;
                } else {
                    heartbeat_style = HEARTBEAT_SPINNER;
                }
                break;
            case 'N': beep_at_end = 1; break;
            case 'R': rewrite_each_block = 1; break;
            case 'v': verbose = 1; break;
            default:
                format_into(unknown_flag, sizeof unknown_flag, message_text(1334), letter);
                cutlan_usage(unknown_flag);
            }
        }
    }
}

// The frames the input holds, or -1 when it does not tell: the count its
// header gives, cut to the whole frames the file holds after the data (a
// file cut short holds fewer). A header without a data size tells nothing,
// unless nothing follows it: then the input is empty.
int32_t input_frames(int input)
{
    const int32_t told = input_sound->frames_to_read;
    const int64_t length = sound_file_length(input);
    if (length == INT64_MAX || block_data_offset < 0 || input_sound->frame_size <= 0)
        return told;
    const int64_t held = std::max<int64_t>(length - block_data_offset, 0) / input_sound->frame_size;
    if (told < 0)
        return held == 0 ? 0 : -1;
    return static_cast<int32_t>(std::min<int64_t>(told, held));
}

void compute_section(int32_t frames)
{
    const double rate = input_sound->sample_rate;
    if (in_force(start_time))
        start_sample = truncate_to_int32(rate * static_cast<double>(start_time));
    if (start_sample < 0)
        start_sample = 0;
    // An end before the start is a mistake whatever the input holds.
    int32_t end = SECTION_UNSET;
    if (in_force(end_time))
        end = truncate_to_int32(rate * static_cast<double>(end_time));
    else if (in_force(end_sample))
        end = end_sample;
    if (in_force(end) && end < start_sample) {
        format_error_text(message_text(1996), end, end / rate, start_sample, start_sample / rate);
        fatal_error(error_text);
    }
    if (in_force(end_time))
        sample_count = truncate_to_int32(rate * static_cast<double>(end_time) - start_sample);
    else if (in_force(duration))
        sample_count = truncate_to_int32(rate * static_cast<double>(duration));
    else if (in_force(end_sample))
        sample_count = end_sample - start_sample;
    else if (!in_force(sample_count))
        sample_count = saturate_to_int32(int64_t{frames} - start_sample);
    // Without a length the copy runs until the input runs out.
    if (frames < 0)
        return;
    // Frame 0 starts the data of even an empty input.
    if (start_sample > 0 && start_sample >= frames) {
        format_error_text(message_text(2000), start_sample, start_sample / rate, frames, frames / rate);
        fatal_error(error_text);
    }
    if (sample_count > frames - start_sample)
        sample_count = frames - start_sample;
}

[[noreturn]] void cannot_seek(int reason)
{
    format_error_text(message_text(2016), output_name, std::strerror(reason));
    fatal_error(error_text);
}

int create_output()
{
    if (saved_stdout >= 0 && std::strcmp(output_name, "stdout") == 0) {
        // The header is completed by seeking back to the start of the file.
        const off_t at = lseek(saved_stdout, 0, SEEK_CUR);
        if (at < 0)
            fatal_error(message_text(1792));
        // Appended writes land at the end of the file wherever the header
        // rewrite seeks, leaving a header for no data and stray bytes.
        const int flags = fcntl(saved_stdout, F_GETFL);
        if (flags < 0 || (flags & O_APPEND))
            fatal_error(message_text(1971));
        if (at != 0)
            fatal_error(message_text(1972));
        if (!claim_output_handle(saved_stdout, output_name))
            fatal_error(error_text);
        // The copy would leave the bytes after it in the file.
        struct stat status;
        if (fstat(saved_stdout, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
            fatal_error(message_text(2015));
        if (!add_foreign_output(saved_stdout, output_name))
            fatal_error(message_text(1290));
        return saved_stdout;
    }
    // Creating the output must not destroy the input or the database.
    if (!claim_output(output_name))
        fatal_error(error_text);
    // As for standard output, the header is completed by seeking back: a
    // pipe or FIFO would take a header that can never be completed. Known
    // before the open, which for a FIFO would wait for a reader.
    struct stat status;
    if (stat(output_name, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        cannot_seek(ESPIPE);
    int output = open_output(output_name, 0644);
    if (output < 0) {
        const int reason = errno;
        format_error_text(message_text(632), output_name, std::strerror(reason));
        fatal_error(error_text);
    }
    if (lseek(output, 0, SEEK_CUR) < 0)
        cannot_seek(errno);
    if (!empty_outputs())
        fatal_error(error_text);
    return output;
}

} // namespace

void cutlan_usage(const char* text)
{
    print_stderr("%s\n", text);
    for (int n : USAGE_LINES)
        print_stderr(message_text(n));
    std::exit(1);
}

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(argc, argv);
    name_buffer = static_cast<char*>(allocate(NAME_BUFFER_SIZE));
    start_sample = end_sample = sample_count = SECTION_UNSET;
    start_time = end_time = duration = SECTION_UNSET_TIME;
    if (argc < 2)
        cutlan_usage(message_text(939));

    const char* input_name = nullptr;
    read_arguments(argc, argv, &input_name);
    if (!input_name)
        cutlan_usage(message_text(149));

    int input = open_whole_sound(input_name);
    if (input < 0) {
        // A name beyond the path limit, or samples of a format that is not
        // read: say that, not that the file could not be opened.
        if (input_refused)
            print_stderr("%s\n", error_text);
        else if (input_open_error)
            print_stderr(message_text(2011), argv[argc - 1], input_name, std::strerror(input_open_error));
        else
            print_stderr(message_text(76), argv[argc - 1], input_name);
        std::exit(1);
    }
    guard_input(identity_of_handle(input));
    if (verbose)
        print_stderr(message_text(1450), static_cast<double>(start_time), static_cast<double>(end_time),
                     static_cast<double>(duration), start_sample, end_sample, sample_count);

    compute_section(input_frames(input));
    const int32_t rate = input_sound->sample_rate;
    print_stderr(message_text(1451), start_sample, sample_count,
                 static_cast<double>(sample_count) / static_cast<double>(rate));

    output_format = input_sound->format;
    output_sample_size = sample_format_size(output_format);
    output_file_type = input_sound->file_type;
    copy_channels = input_sound->file_channels;
    output_channels = input_sound->file_channels;
    system_sample_rate = static_cast<float>(rate);

    if (!output_name)
        output_name = "test";
    int output = create_output();
    write_sound_header(output);
    // A copy cut short keeps its blocks: each has completed the header.
    if (rewrite_each_block)
        keep_outputs();
    copy_section(input, output);
    if (const int reason = close_output(output))
        output_write_failed(1791, output_name, reason);
    keep_outputs();
    if (beep_at_end)
        print_stderr("\a");
    return 0;
}
