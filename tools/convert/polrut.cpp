// polrut: an LPC analysis file to its text form.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "console.h"
#include "convert_files.h"
#include "errors.h"
#include "lpc.h"
#include "outputs.h"
#include "platform.h"
#include "strings_database.h"

namespace {

// The sizes come from the file: the data is read and written a bounded
// piece at a time, so no buffer takes a size the header merely announces.
constexpr size_t TEXT_CHUNK = 4096;
constexpr size_t VALUE_CHUNK = 1024;

FILE* input;
const char* input_name;

// Bytes the header says the file holds: fixed fields, text and frames.
int64_t announced_bytes(const LpcHeader& h)
{
    if (h.frame_count <= 0 || h.values_per_frame <= 0)
        return h.header_bytes;
    int64_t frame_bytes = int64_t{h.values_per_frame} * 4;
    if (h.frame_count > (INT64_MAX - h.header_bytes) / frame_bytes)
        return INT64_MAX;
    return h.header_bytes + h.frame_count * frame_bytes;
}

// The input holds less than announced: it ended early, or reading failed.
[[noreturn]] void input_short()
{
    print_stderr(message_text(std::ferror(input) ? 1811 : 1801), input_name);
    exit_failure();
}

void read_exactly(void* data, size_t size, size_t count)
{
    if (std::fread(data, size, count, input) != count)
        input_short();
}

} // namespace

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(0, nullptr);
    if (argc != 3)
        exit_failure();
    const ConverterTexts texts{say_with_log, message_text(214), message_text(215), 0, message_text(1803)};
    FILE* in = open_converter_input(argv[1], argv[2], texts);
    input = in;
    input_name = argv[1];

    LpcHeader h;
    if (std::fread(&h, 1, sizeof h, in) != sizeof h || h.magic != LPC_MAGIC ||
        !lpc_header_sound(h)) {
        if (std::ferror(in))
            input_short();
        print_stderr(message_text(274));
        exit_failure();
    }
    // A file's length is known up front: refuse it before writing anything.
    // A pipe's shows only as its data arrives.
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode) &&
        announced_bytes(h) > status.st_size)
        input_short();

    FILE* out = create_converter_output(argv[2], texts);
    std::fprintf(out, "%ld,%ld,%ld,%ld,%f,%f,%f", static_cast<long>(h.header_bytes),
                 static_cast<long>(h.magic), static_cast<long>(h.values_per_frame),
                 static_cast<long>(h.frame_count), static_cast<double>(h.float_1),
                 static_cast<double>(h.float_2), static_cast<double>(h.float_3));
    char text[TEXT_CHUNK];
    for (size_t left = static_cast<size_t>(h.header_bytes - LPC_HEADER_BYTES); left > 0;) {
        size_t n = std::min(left, sizeof text);
        read_exactly(text, 1, n);
        std::fwrite(text, 1, n, out);
        left -= n;
    }
    std::fputc('\n', out);

    // Without frames the values per frame size nothing; a frame of 0 values
    // writes nothing, not even a line feed.
    float values[VALUE_CHUNK];
    for (int32_t f = 0; f < h.frame_count && h.values_per_frame > 0; ++f) {
        for (size_t v = 0, count = static_cast<size_t>(h.values_per_frame); v < count;) {
            size_t n = std::min(count - v, VALUE_CHUNK);
            read_exactly(values, sizeof(float), n);
            for (size_t i = 0; i < n; ++i, ++v)
                std::fprintf(out, "%f%c", static_cast<double>(values[i]),
                             v + 1 < count ? ',' : '\n');
        }
    }

    close_converter_output(out, argv[2], texts);
    keep_outputs();
    return std::fclose(in);
}
