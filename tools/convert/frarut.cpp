// frarut: a phase-vocoder analysis file to its comma-separated text form.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "console.h"
#include "errors.h"
#include "outputs.h"
#include "overwrite.h"
#include "pvoc.h"
#include "pvoc_text.h"
#include "strings_database.h"

namespace {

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

[[noreturn]] void header_error(int message)
{
    print_stderr_only(message_text(256), message_text(message));
    std::exit(1);
}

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
    open_strings_database(0, nullptr);
    if (argc != 3)
        print_usage_argc(argc);
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        const int reason = errno;
        print_stderr_only(message_text(214), argv[1], std::strerror(reason));
        std::exit(1);
    }
    // The reader seeks to the header and the frames; a stream cannot.
    struct stat input_status;
    if (fstat(fileno(in), &input_status) == 0 &&
        (S_ISFIFO(input_status.st_mode) || S_ISSOCK(input_status.st_mode))) {
        print_stderr_only(message_text(2003), argv[1]);
        std::exit(1);
    }
    guard_input(identity_of_handle(fileno(in)));
    if (!claim_output(argv[2])) {
        print_stderr_only(message_text(300), error_text);
        std::exit(1);
    }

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

    FILE* out = open_output_stream(argv[2]);
    if (!out) {
        const int reason = errno;
        print_stderr_only(message_text(215), argv[2], std::strerror(reason));
        std::exit(1);
    }
    if (!empty_outputs()) {
        print_stderr_only(message_text(300), error_text);
        std::exit(1);
    }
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
    bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        print_stderr_only(message_text(1803), argv[2]);
        std::exit(1);
    }
    keep_outputs();
    return 0;
}
