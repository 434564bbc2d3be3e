// polrut: an LPC analysis file to its text form.
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "console.h"
#include "lpc.h"
#include "strings_database.h"

namespace {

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
        exit_failure();
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        print_stderr(message_text(214), argv[1]);
        exit_failure();
    }
    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        print_stderr(message_text(215), argv[2]);
        exit_failure();
    }

    LpcHeader h;
    if (std::fread(&h, 1, sizeof h, in) != sizeof h || h.magic != LPC_MAGIC ||
        !lpc_header_sound(h)) {
        print_stderr(message_text(274));
        exit_failure();
    }
    // The sizes come from the file: check them against it before taking
    // buffers of those sizes.
    if (announced_bytes(h) > stream_length(in)) {
        print_stderr(message_text(1801), argv[1]);
        exit_failure();
    }

    std::fprintf(out, "%ld,%ld,%ld,%ld,%f,%f,%f", static_cast<long>(h.header_bytes),
                 static_cast<long>(h.magic), static_cast<long>(h.values_per_frame),
                 static_cast<long>(h.frame_count), static_cast<double>(h.float_1),
                 static_cast<double>(h.float_2), static_cast<double>(h.float_3));
    std::vector<char> text(static_cast<size_t>(h.header_bytes - LPC_HEADER_BYTES));
    bool complete = std::fread(text.data(), 1, text.size(), in) == text.size();
    for (char c : text)
        std::fputc(c, out);
    std::fputc('\n', out);

    // Without frames the values per frame size nothing: a huge count with no
    // frames must not take a buffer of that size.
    if (h.values_per_frame > 0 && h.frame_count > 0) {
        std::vector<float> frame(static_cast<size_t>(h.values_per_frame));
        for (int32_t f = 0; f < h.frame_count && complete; ++f) {
            complete = std::fread(frame.data(), sizeof(float), frame.size(), in) == frame.size();
            for (size_t v = 0; v < frame.size() && complete; ++v)
                std::fprintf(out, "%f%c", static_cast<double>(frame[v]),
                             v + 1 < frame.size() ? ',' : '\n');
        }
    }
    if (!complete) {
        print_stderr(message_text(1801), argv[1]);
        exit_failure();
    }

    bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        print_stderr(message_text(1803), argv[2]);
        exit_failure();
    }
    return std::fclose(in);
}
