#include "spekto.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "analysis.h"
#include "console.h"
#include "dispatch.h"
#include "errors.h"
#include "fetch.h"
#include "fft.h"
#include "files.h"
#include "open.h"
#include "outputs.h"
#include "overwrite.h"
#include "pvoc.h"
#include "sound_bytes.h"
#include "strings_database.h"
#include "twiddle.h"
#include "window.h"

int32_t frame_size = 0;
int32_t frame_increment = 0;
int32_t frame_bytes = 0;
int32_t hold_counter = 0;
int32_t hold_limit = 200;
int32_t verbose_listing = 0;
FILE* verbose_file = nullptr;
const Complex* fft_twiddles = nullptr;
const char* analysis_file_name = "";
bool progress_line_open = false;

namespace {

constexpr int32_t MIN_FRAME_SIZE = 16;
constexpr int32_t MAX_FRAME_SIZE = 65536;
constexpr int32_t DEFAULT_OVERLAP = 4;
constexpr int32_t MIN_OVERLAP = 2;
constexpr int32_t MAX_OVERLAP = 16;
constexpr int32_t MAX_CHANNEL = 4;
constexpr int32_t FRAME_FORMAT = 7;
constexpr int32_t INFO_BYTES = 4;
// Where DataSize lies in the header.
constexpr off_t DATA_SIZE_OFFSET = 8;

// A -V or -- file: opened only once every output name has been claimed.
struct NamedFile {
    char option;
    const char* name;
};

// The -V listing and the -- log being written, named in a failure.
const char* listing_name = nullptr;
const char* log_name = nullptr;

// The value of the option at argv[*i]: the rest of its element, else the
// next element, which must exist and must not begin with '-'.
const char* option_value(int* i, int argc, char** argv, const char* missing)
{
    const char* rest = argv[*i] + 2;
    if (*rest)
        return rest;
    if (*i + 1 >= argc || argv[*i + 1][0] == '-')
        spekto_error(missing);
    return argv[++*i];
}

[[noreturn]] void out_of_range(char option, const char* text)
{
    format_error_text(message_text(1581), option, text);
    spekto_error(error_text);
}

// False when nothing scans; a number beyond 64 bits gives its nearest end,
// which is outside every 32-bit setting.
bool scan_long(const char* text, int64_t* value)
{
    char* end = nullptr;
    long long scanned = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    *value = scanned;
    return true;
}

// A number that does not scan leaves the setting as it was; one that scans
// but does not fit the 32-bit setting is refused.
void scan_integer(const char* text, int32_t* setting, char option)
{
    int64_t value = 0;
    if (!scan_long(text, &value))
        return;
    if (value < INT32_MIN || value > INT32_MAX)
        out_of_range(option, text);
    *setting = static_cast<int32_t>(value);
}

void scan_float(const char* text, float* setting, char option)
{
    char* end = nullptr;
    float value = std::strtof(text, &end);
    if (end == text)
        return;
    if (!std::isfinite(value))
        out_of_range(option, text);
    *setting = value;
}

// An output that cannot be made or written: the message, not the usage.
[[noreturn]] void output_failed(const char* text)
{
    print_stderr("spekto error: %s\n", text);
    std::exit(1);
}

// message takes the name and the system's reason.
[[noreturn]] void create_failed(int message, const char* name)
{
    const int reason = errno;
    format_error_text(message_text(message), name, std::strerror(reason));
    output_failed(error_text);
}

template <typename... Args>
void print_verbose(const char* format, Args... args)
{
    std::string text = format_string(format, args...);
    std::fwrite(text.data(), 1, text.size(), verbose_file);
}

// No output may be the input, the strings database or another output; all
// are claimed, in the order given, before any file is made or emptied.
void claim_outputs(const char* input, const char* output, const std::vector<NamedFile>& named)
{
    guard_input(identity_of_sound_input(input));
    for (const NamedFile& f : named)
        if (!claim_output(f.name))
            spekto_error(error_text);
    if (!claim_output(output))
        spekto_error(error_text);
}

// The log takes the console text from here on, the failure of this run
// included; a listing is emptied only once the input has passed its checks.
void open_named_files(const std::vector<NamedFile>& named)
{
    for (const NamedFile& f : named) {
        if (f.option == '-') {
            bool refused = false;
            log_file = open_kept_output(f.name, &refused);
            if (refused)
                spekto_error(error_text);
            if (!log_file)
                create_failed(1990, f.name);
            log_name = f.name;
            continue;
        }
        FILE* stream = open_output_stream(f.name);
        if (!stream)
            create_failed(273, f.name);
        verbose_file = stream;
        listing_name = f.name;
        print_stdout(message_text(538), f.name);
        verbose_listing = 1;
    }
}

// The end of the listing and of the log waits in stdio buffers: only a
// close that succeeds shows that all of them reached their files.
void close_listing_and_log()
{
    if (listing_name) {
        const int reason = close_output_stream(verbose_file);
        verbose_file = stdout;
        if (reason)
            write_failed(1951, listing_name, reason);
    }
    if (log_file) {
        FILE* log = log_file;
        log_file = nullptr;
        if (const int reason = close_output_stream(log))
            write_failed(1952, log_name, reason);
    }
}

// The smallest power of two covering 20 ms, within the frame-size bounds.
int32_t automatic_frame_size(float rate)
{
    // 20.0 and 0.001 as floats, the product widened: a hair above 20 ms.
    double m = std::trunc(static_cast<double>(rate) * static_cast<double>(20.0f) *
                          static_cast<double>(0.001f));
    int32_t n = MAX_FRAME_SIZE;
    while (n / 2 >= m && n > MIN_FRAME_SIZE)
        n /= 2;
    return n;
}

} // namespace

void spekto_error(const char* text)
{
    print_stderr("spekto error: %s\n", text);
    print_stderr(message_text(518));
    std::exit(1);
}

void write_failed(int message, const char* name, int reason)
{
    if (progress_line_open) {
        print_stdout("\n");
        progress_line_open = false;
    }
    fatal_error(failed_write_text(message_text(message), name, reason));
}

void check_listing_and_log()
{
    if (listing_name && std::ferror(verbose_file))
        write_failed(1951, listing_name, output_stream_error(verbose_file));
    if (log_file && std::ferror(log_file))
        write_failed(1952, log_name, output_stream_error(log_file));
}

void write_analysis(int fd, const void* bytes, size_t count)
{
    if (!write_all(fd, bytes, count))
        write_failed(1584, analysis_file_name, errno);
}

int spekto_main(int argc, char** argv)
{
    display_enabled = 0;
    verbose_file = stdout;
    int32_t channel = 1;
    int32_t overlap = 0;
    float begin_time = 0.0f;
    float duration = 0.0f;
    float sample_rate = 0.0f;
    std::vector<NamedFile> named;

    if (argc == 1)
        spekto_error(message_text(939));
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        char option = argv[i][1];
        switch (option) {
        case 'n': {
            // A size beyond 32 bits is outside the bounds like any other.
            int64_t size = frame_size;
            scan_long(option_value(&i, argc, argv, message_text(1032)), &size);
            if (size < MIN_FRAME_SIZE || size > MAX_FRAME_SIZE) {
                format_error_text(message_text(777), MIN_FRAME_SIZE, MAX_FRAME_SIZE);
                spekto_error(error_text);
            }
            frame_size = static_cast<int32_t>(size);
            if (!is_power_of_two(frame_size)) {
                format_error_text(message_text(1143));
                spekto_error(error_text);
            }
            break;
        }
        case 'h':
            scan_integer(option_value(&i, argc, argv, message_text(1037)), &frame_increment,
                         option);
            break;
        case 'w':
            scan_integer(option_value(&i, argc, argv, message_text(1067)), &overlap, option);
            break;
        case 'c':
            scan_integer(option_value(&i, argc, argv, message_text(1026)), &channel, option);
            // One channel only: the sound input's 9, all channels
            // interleaved, is no signal to analyse.
            if (channel < 1 || channel > MAX_CHANNEL) {
                format_error_text(message_text(1950), channel);
                spekto_error(error_text);
            }
            break;
        case 'b':
            scan_float(option_value(&i, argc, argv, message_text(1025)), &begin_time, option);
            break;
        case 'd':
            scan_float(option_value(&i, argc, argv, message_text(1030)), &duration, option);
            break;
        case 's': {
            const char* text = option_value(&i, argc, argv, message_text(1057));
            scan_float(text, &sample_rate, option);
            // The rate becomes a 32-bit count of frames per second.
            if (sample_rate < 0.0f || sample_rate >= 2147483648.0f)
                out_of_range(option, text);
            break;
        }
        case 'g':
            display_enabled = 1;
            break;
        case 'G':
            display_enabled = 1;
            scan_integer(option_value(&i, argc, argv, message_text(1040)), &hold_limit, option);
            break;
        case 'v':
            verbose_listing = 1;
            break;
        case 'V':
            named.push_back({'V', option_value(&i, argc, argv, message_text(1053))});
            break;
        case 'j':
            // The strings database is open already.
            option_value(&i, argc, argv, "");
            break;
        case '-':
            named.push_back({'-', option_value(&i, argc, argv, message_text(1044))});
            break;
        default:
            spekto_error(message_text(1352));
        }
    }
    if (argc - i != 2)
        spekto_error(message_text(876));
    const char* input_name = argv[i];
    const char* output_name = argv[i + 1];
    analysis_file_name = output_name;
    if (overlap != 0 && frame_increment != 0)
        spekto_error(message_text(1141));

    claim_outputs(input_name, output_name, named);
    // The sound input refuses a pipe once it is opened, after the listing
    // and the log: refused here, the refusal leaves no file behind.
    if (const char* pipe = sound_input_pipe(strip_quotes(input_name))) {
        format_error_text(message_text(1980), pipe);
        fatal_error(error_text);
    }
    open_named_files(named);

    SoundInput* input = nullptr;
    int input_handle = open_analysis_input(input_name, &input, &begin_time, &duration,
                                           &sample_rate, channel);
    if (input_handle < 0) {
        // A refused setting is named alone; a file as it was opened, or
        // as given when it was never tried.
        if (input_refused)
            spekto_error(error_text);
        bool opened = last_open_path && *last_open_path;
        const char* name = opened ? last_open_path : input_name;
        if (input_open_error)
            format_error_text(message_text(2010), name, std::strerror(input_open_error));
        else
            format_error_text(message_text(735), name);
        spekto_error(error_text);
    }
    // By the file it opened, whatever name leads there.
    guard_input(identity_of_handle(input_handle));
    sample_rate = static_cast<float>(input->sample_rate);

    if (frame_size == 0)
        frame_size = automatic_frame_size(sample_rate);
    if (overlap == 0 && frame_increment == 0) {
        overlap = DEFAULT_OVERLAP;
        frame_increment = frame_size / overlap;
    } else if (overlap == 0) {
        overlap = frame_size / frame_increment;
    } else {
        frame_increment = frame_size / overlap;
    }
    if (overlap < MIN_OVERLAP || overlap > MAX_OVERLAP) {
        print_stderr(message_text(1142), overlap);
        std::exit(1);
    }

    int32_t planned = static_cast<int32_t>(
        (int64_t{input->frames_to_read} - frame_size / 2) / frame_increment);
    print_stdout("%ld infrsize, %ld infrInc\n", frame_size, frame_increment);
    print_stdout(message_text(45), planned);

    frame_bytes = (frame_size / 2) * 8 + 8;
    // Too short for one frame, or begun past the end: a fatal stop.
    if (planned < 0)
        fatal_error(message_text(943));
    int64_t data_size = int64_t{frame_bytes} * planned;
    if (data_size > INT32_MAX) {
        format_error_text(message_text(1583), planned);
        spekto_error(error_text);
    }
    // The first frame needs half a frame of samples, which the data must
    // hold and the file too.
    if (input->frames_left < frame_size / 2 || !sound_file_can_hold(input, input_handle, frame_size / 2))
        fatal_error(message_text(943));
    // Only the header: the frames go straight from the loop to the file.
    PvocHeader* header = nullptr;
    int result = pvoc_alloc_header(&header, PVOC_NO_DATA_SIZE, ANALYSIS_DATA_FORMAT,
                                   sample_rate, input->file_channels, frame_size,
                                   frame_increment, frame_bytes, FRAME_FORMAT, 0.0f,
                                   sample_rate * 0.5f, 1, INFO_BYTES);
    if (result != PVOC_OK) {
        print_stderr("spekto: %s\n", pvoc_error_text(result));
        std::exit(1);
    }
    header->DataSize = static_cast<int32_t>(data_size);

    int output_handle = open_output(output_name, 0644);
    if (output_handle < 0)
        create_failed(632, output_name);
    if (!empty_outputs())
        spekto_error(error_text);
    size_t header_bytes = static_cast<size_t>(header->ByteOffset);
    if (!write_all(output_handle, header, header_bytes)) {
        output_failed(failed_write_text(message_text(630), output_name, errno));
    }

    select_display_driver();

    if (verbose_listing) {
        print_verbose("Size=%ld Format=%ld Rate=%g Channels=%ld\n",
                      header->DataSize / header->BSize, header->dFormat,
                      static_cast<double>(header->Rate), header->Channels);
        print_verbose("FrameSize=%ld FrameInc=%ld MinFreq=%g MaxFreq=%g\n", header->FrameSize,
                      header->FrameInc, static_cast<double>(header->MinFreq),
                      static_cast<double>(header->MaxFreq));
        print_verbose("LogLin=%ld\n\n", header->LogLin);
    }

    fft_twiddles = get_twiddle_table(nullptr, frame_size);
    int32_t written = analyse_frames(input, input_handle, output_handle, planned);

    // Readers count frames from DataSize: make it tell the truth.
    if (written != planned) {
        int32_t actual = written * frame_bytes;
        if (lseek(output_handle, DATA_SIZE_OFFSET, SEEK_SET) != DATA_SIZE_OFFSET ||
            !write_all(output_handle, &actual, sizeof actual))
            write_failed(1584, output_name, errno);
    }

    finish_display();
    print_stdout(message_text(46), written);
    close(input_handle);
    if (const int reason = close_output(output_handle))
        write_failed(1584, output_name, reason);
    if (access(output_name, R_OK | W_OK) != 0)
        chmod(output_name, S_IRUSR | S_IWUSR);
    close_listing_and_log();
    keep_outputs();
    std::exit(0);
}
