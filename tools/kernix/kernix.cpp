#include "kernix.h"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "fetch.h"
#include "fft.h"
#include "files.h"
#include "open.h"
#include "outputs.h"
#include "overwrite.h"
#include "platform.h"
#include "sound_bytes.h"
#include "strings_database.h"
#include "twiddle.h"

const Complex* impulse_twiddles = nullptr;

namespace {

// fetch_samples delivers every format on the 16-bit scale; the kernel is on
// +-1.0 whatever the file stores, so that its level is the impulse's own.
constexpr float SIXTEEN_BIT_TO_UNIT = 1.0f / 32768.0f;

// Named when the output cannot be made, written or closed.
const char* output_name = "";

// The value of the option at argv[*i]: the rest of its argument, else the
// next argument, which must exist and must not begin with '-'.
const char* option_value(int* i, int argc, char** argv, int missing)
{
    const char* rest = argv[*i] + 2;
    if (*rest)
        return rest;
    if (*i + 1 >= argc || argv[*i + 1][0] == '-')
        kernix_error(message_text(missing));
    return argv[++*i];
}

// A value that does not scan leaves the setting as it was.
void scan_float(const char* text, float* setting)
{
    char* end = nullptr;
    float value = std::strtof(text, &end);
    if (end != text)
        *setting = value;
}

// A number beyond int is no channel either: it becomes 0, which is refused.
void scan_channel(const char* text, int* setting)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text)
        return;
    *setting = (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) ? 0 : static_cast<int>(value);
}

// An output that cannot be made or written: the message, not the usage.
[[noreturn]] void output_failed(const char* text)
{
    print_stderr(message_text(679), text);
    std::exit(1);
}

// A write of the header (message 630) or of a spectrum (1584), or the close
// that shows it reached the file, failed for reason.
[[noreturn]] void write_failed(int reason, int message = 1584)
{
    output_failed(failed_write_text(message_text(message), output_name, reason));
}

// The smallest power of two that is at least 2 * frames - 1 (1 for 0 or 1
// frames), in 64 bits so that every frame count has one.
int64_t impulse_transform_size(int64_t frames)
{
    int64_t n = 1;
    while (n < 2 * frames - 1)
        n *= 2;
    return n;
}

} // namespace

void kernix_error(const char* text)
{
    print_stderr(message_text(679), text);
    print_stderr(message_text(516));
    std::exit(1);
}

int convolution_alloc_header(ConvolutionHeader** header, int32_t data_bytes, int32_t data_format,
                             float sample_rate, int32_t source_channels, int32_t channel,
                             int32_t impulse_frames, int32_t format_word, int32_t info_count)
{
    if (info_count < 0)
        return -3;
    // The record always has room for its own four info bytes.
    size_t bytes = static_cast<size_t>(CONVOLUTION_FIXED_BYTES) + static_cast<size_t>(info_count);
    if (bytes < sizeof(ConvolutionHeader))
        bytes = sizeof(ConvolutionHeader);
    auto* h = static_cast<ConvolutionHeader*>(platform_calloc(bytes));
    if (!h)
        return -3;
    h->magic = CONVOLUTION_MAGIC;
    h->header_bytes = CONVOLUTION_FIXED_BYTES + info_count;
    h->data_bytes = data_bytes;
    h->data_format = data_format;
    h->sample_rate = sample_rate;
    h->source_channels = source_channels;
    h->channel = channel;
    h->impulse_frames = impulse_frames;
    h->format_word = format_word;
    *header = h;
    return 0;
}

void write_impulse_spectra(SoundInput* input, const ConvolutionHeader* header, int32_t n,
                           int input_handle, int output_handle)
{
    const int32_t frames = header->impulse_frames;
    const int32_t channels = header->channel == ALL_CHANNELS ? header->source_channels : 1;
    // kernix_main has bounded the sizes: the counts below fit in int32.
    const int32_t count = frames * channels;
    auto* block = static_cast<float*>(allocate(static_cast<size_t>(count) * sizeof(float)));
    int got = fetch_samples(input_handle, block, count, input);
    if (got < count)
        fatal_error(message_text(965));
    for (int32_t k = 0; k < got; ++k)
        block[k] *= SIXTEEN_BIT_TO_UNIT;

    float* buffer = alloc_zeroed_floats(n + 2);
    const size_t block_bytes = static_cast<size_t>(header->data_bytes / channels);
    for (int32_t i = 0; i < channels; ++i) {
        for (int32_t k = 0; k < frames; ++k)
            buffer[k] = block[i + k * channels];
        real_fft(buffer, n, impulse_twiddles);
        if (!write_all(output_handle, buffer, block_bytes))
            write_failed(errno);
        // The next channel needs its padding back; the transform writes
        // buffer[n] and buffer[n + 1] before it reads them.
        for (int32_t k = frames; k < n; ++k)
            buffer[k] = 0.0f;
    }
}

void dump_float_buffer(const float* buffer, int32_t count, const char* label)
{
    print_stdout("%s:\n", label);
    for (int32_t i = 0; i < count; ++i)
        print_stdout("buf[%d] = %7.2f\n", i, static_cast<double>(buffer[i]));
}

int kernix_main(int argc, char** argv)
{
    float rate = 0.0f;
    float duration = 0.0f;
    float begin = 0.0f;
    int channel = ALL_CHANNELS;

    if (argc == 1)
        kernix_error(message_text(939));
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        switch (argv[i][1]) {
        case 's':
            scan_float(option_value(&i, argc, argv, 1057), &rate);
            break;
        case 'c':
            scan_channel(option_value(&i, argc, argv, 1026), &channel);
            if (channel < 1 || channel > 4)
                kernix_error(message_text(656));
            break;
        case 'b':
            scan_float(option_value(&i, argc, argv, 1025), &begin);
            break;
        case 'd':
            scan_float(option_value(&i, argc, argv, 1030), &duration);
            break;
        default:
            kernix_error(message_text(1352));
        }
    }
    if (argc - i != 2)
        kernix_error(message_text(876));
    const char* input_name = argv[i];
    output_name = argv[i + 1];

    SoundInput* input = nullptr;
    int input_handle = open_analysis_input(input_name, &input, &begin, &duration, &rate, channel);
    if (input_handle < 0) {
        // A refused setting is named alone; a file as it was opened, or
        // as given when it was never tried.
        if (input_refused)
            kernix_error(error_text);
        const char* name = *last_open_path ? last_open_path : input_name;
        if (input_open_error)
            format_error_text(message_text(2010), name, std::strerror(input_open_error));
        else
            format_error_text(message_text(735), name);
        kernix_error(error_text);
    }
    // Before the output is created: creating it empties a file of that name.
    guard_input(identity_of_handle(input_handle));
    if (!claim_output(output_name))
        kernix_error(error_text);
    const float sample_rate = static_cast<float>(input->sample_rate);
    const int32_t frames = input->frames_to_read;
    if (frames <= 0) {
        format_error_text(message_text(1960), input_name);
        kernix_error(error_text);
    }

    const int64_t n = impulse_transform_size(frames);
    const int32_t analysed = channel == ALL_CHANNELS ? input->file_channels : 1;
    const int64_t data_bytes = (n + 2) * 4 * analysed;
    // data_bytes is a 32-bit field, and it bounds every count that follows.
    if (data_bytes > INT32_MAX) {
        format_error_text(message_text(1651), frames);
        kernix_error(error_text);
    }

    ConvolutionHeader* header = nullptr;
    if (convolution_alloc_header(&header, static_cast<int32_t>(data_bytes), ANALYSIS_DATA_FORMAT,
                                 sample_rate, input->file_channels, channel, frames, 1, 4) != 0) {
        print_stderr(message_text(680));
        std::exit(1);
    }

    // Those samples could never be fetched: they must not size the transform.
    if (!sound_file_can_hold(input, input_handle, frames))
        fatal_error(message_text(965));

    int output_handle = open_output(output_name, 0644);
    if (output_handle < 0) {
        const int reason = errno;
        format_error_text(message_text(632), output_name, std::strerror(reason));
        output_failed(error_text);
    }
    if (!empty_outputs())
        kernix_error(error_text);
    if (!write_all(output_handle, header, static_cast<size_t>(header->header_bytes)))
        write_failed(errno, 630);
    impulse_twiddles = get_twiddle_table(nullptr, static_cast<int32_t>(n));
    write_impulse_spectra(input, header, static_cast<int32_t>(n), input_handle, output_handle);

    close(input_handle);
    if (const int reason = close_output(output_handle))
        write_failed(reason);
    if (access(output_name, R_OK | W_OK) != 0)
        chmod(output_name, S_IRUSR | S_IWUSR);
    keep_outputs();
    return 0;
}
