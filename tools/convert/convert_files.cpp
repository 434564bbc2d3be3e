#include "convert_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "console.h"
#include "errors.h"
#include "format.h"
#include "outputs.h"
#include "overwrite.h"
#include "platform.h"
#include "strings_database.h"

namespace {

[[noreturn]] void stop(const ConverterTexts& texts, const std::string& text)
{
    texts.say(text);
    std::exit(1);
}

} // namespace

void say_with_log(const std::string& text)
{
    print_stderr("%s", text.c_str());
}

void say_without_log(const std::string& text)
{
    print_stderr_only("%s", text.c_str());
}

FILE* open_converter_input(const char* input, const char* output, const ConverterTexts& texts)
{
    // A folder is refused with its reason before any output is made.
    FILE* in = platform_fopen_read(input, "rb");
    if (!in) {
        const int reason = errno;
        stop(texts, format_string(texts.input_failed, input, std::strerror(reason)));
    }
    struct stat status;
    if (texts.pipe_refused && fstat(fileno(in), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        stop(texts, format_string(message_text(texts.pipe_refused), input));
    guard_input(identity_of_handle(fileno(in)));
    if (!claim_output(output))
        stop(texts, format_string(message_text(300), error_text));
    return in;
}

FILE* create_converter_output(const char* output, const ConverterTexts& texts)
{
    FILE* out = open_output_stream(output);
    if (!out) {
        const int reason = errno;
        stop(texts, format_string(texts.output_failed, output, std::strerror(reason)));
    }
    if (!empty_outputs())
        stop(texts, format_string(message_text(300), error_text));
    return out;
}

void converter_write_failed(const char* output, int reason, const ConverterTexts& texts)
{
    stop(texts, failed_write_text(texts.write_failed, output, reason));
}

void close_converter_output(FILE* out, const char* output, const ConverterTexts& texts)
{
    if (int reason = close_output_stream(out))
        converter_write_failed(output, reason, texts);
}
