// frarut: a phase-vocoder analysis file to its comma-separated text form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "console.h"
#include "convert_files.h"
#include "errors.h"
#include "outputs.h"
#include "platform.h"
#include "pvoc.h"
#include "pvoc_text.h"
#include "strings_database.h"

namespace {

// Turns the header reader's result into a message number; a result without a case of its own gets
// 1150.
int result_message(int result)
{
    switch (result) {
    case PVOC_ERR_OPEN:
        return 670;
    case PVOC_ERR_HEADER:
        return 1077;
    case PVOC_ERR_MEMORY:
        return 668;
    case PVOC_ERR_WRITE:
        return 1381;
    default:
        return 1150;
    }
}

// The message given is not printed alone: its text becomes the argument of message 256.
[[noreturn]] void header_error(int message)
{
    print_stderr_only(message_text(256), message_text(message));
    std::exit(1);
}

// The size comes from the file's status, so the read position stays where the header reader left
// it. On failure the -1 is less than main ever needs, and the input is refused.
int64_t stream_length(FILE* stream)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.st_size);
}

} // namespace

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(0, nullptr);
    if (argc != 3)
        print_usage_argc(argc);
    // The reader seeks to the header and the frames; a pipe cannot.
    const ConverterTexts texts{say_without_log, message_text(214), message_text(215), 2003,
                               message_text(1803)};
    FILE* in = open_converter_input(argv[1], argv[2], texts);

    PvocHeader h;
    int result = pvoc_read_header(in, &h);
    if (result != PVOC_OK)
        header_error(result_message(result));
    // The frame size divides and sizes the buffer: it must be positive, and
    // the frames it announces must be in the file.
    if (h.BSize < 1 || h.DataSize / h.BSize < 0)
        header_error(1802);
    int32_t frames = h.DataSize / h.BSize;
    if (PVOC_HEADER_BYTES + int64_t{frames} * h.BSize > stream_length(in)) {
        print_stderr_only(message_text(1801), argv[1]);
        std::exit(1);
    }

    FILE* out = create_converter_output(argv[2], texts);
    std::fprintf(out, "%s\n", PVOC_TITLE_LINE);
    std::fprintf(out, "%ld,%ld,%ld,%g,%ld,%ld,%ld,%ld,%ld,%g,%g,%ld\n", long{h.ByteOffset},
                 long{h.DataSize}, long{h.dFormat}, double{h.Rate}, long{h.Channels},
                 long{h.FrameSize}, long{h.FrameInc}, long{h.BSize}, long{h.frameFormat},
                 double{h.MinFreq}, double{h.MaxFreq}, long{h.LogLin});

    if (frames > 0) {
        auto* frame = static_cast<uint8_t*>(allocate(static_cast<size_t>(h.BSize)));
        size_t values = static_cast<size_t>(h.BSize) / 4;
        for (int32_t f = 0; f < frames; ++f) {
            if (std::fread(frame, 1, static_cast<size_t>(h.BSize), in) !=
                static_cast<size_t>(h.BSize)) {
                print_stderr_only(message_text(std::ferror(in) ? 1811 : 1801), argv[1]);
                std::exit(1);
            }
            for (size_t v = 0; v < values; ++v) {
                float value;
                std::memcpy(&value, frame + 4 * v, 4);
                std::fprintf(out, "%s%g", v == 0 ? "" : ",", double{value});
            }
            std::fputc('\n', out);
        }
    }

    std::fclose(in);
    close_converter_output(out, argv[2], texts);
    keep_outputs();
    return 0;
}
