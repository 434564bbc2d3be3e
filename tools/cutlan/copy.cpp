#include "copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "cutlan.h"
#include "errors.h"
#include "native.h"
#include "open.h"
#include "outputs.h"
#include "records.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

constexpr char SPINNER_MARKS[4] = {'|', '/', '-', '\\'};

void print_heartbeat(int32_t block)
{
    switch (heartbeat_style) {
    case HEARTBEAT_NONE:
        break;
    case HEARTBEAT_SPINNER:
        print_stderr("%c%c", SPINNER_MARKS[block % 4], '\b');
        break;
    case HEARTBEAT_DOTS:
        print_stderr(".");
        break;
    case HEARTBEAT_COUNT: {
        // Back over the number, so that the next one overwrites it.
        int printed = print_stderr("%d", block);
        std::string back(static_cast<size_t>(std::max(printed, 0)), '\b');
        print_stderr("%s", back.c_str());
        break;
    }
    default:
        print_stderr("\a");
        break;
    }
}

// Moves up to want bytes from input to output through the buffer; returns
// the bytes moved, fewer only at the end of the input.
int64_t copy_bytes(int input, int output, int64_t want, uint8_t* buffer)
{
    int64_t done = 0;
    while (done < want) {
        const auto piece = static_cast<size_t>(std::min<int64_t>(want - done, COPY_BUFFER_BYTES));
        ssize_t got = ::read(input, buffer, piece);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fatal_error(message_text(1201));
        }
        if (got == 0)
            break;
        // A lost block must not pass for a complete copy.
        if (!write_all(output, buffer, static_cast<size_t>(got)))
            output_write_failed(1791, output, errno);
        done += got;
    }
    return done;
}

// A device such as /dev/null takes the sound but keeps no header that a
// seek back could complete.
bool holds_its_header(int output)
{
    struct stat status;
    return fstat(output, &status) != 0 || !S_ISCHR(status.st_mode);
}

} // namespace

int open_whole_sound(const char* name)
{
    int fd = open_whole_sound(name, &input_sound);
    if (fd < 0)
        return fd;
    const double seconds =
        static_cast<double>(input_sound->frames_to_read) / static_cast<double>(input_sound->sample_rate);
    print_stdout(message_text(1452), static_cast<long>(input_sound->frames_to_read),
                 static_cast<double>(static_cast<float>(seconds)));
    return fd;
}

void copy_section(int input, int output)
{
    uint8_t buffer[COPY_BUFFER_BYTES];
    const int64_t frame_bytes = int64_t{copy_channels} * output_sample_size;
    if (frame_bytes <= 0) {
        sample_count = 0;
    } else {
        // Stop at the end of the sample data where the header tells it, so
        // that chunks after the data are not copied as samples, and keep the
        // data within what the header's 32-bit sizes can announce.
        int64_t limit = INT32_MAX / frame_bytes;
        if (input_sound->frames_to_read >= 0)
            limit = std::min<int64_t>(limit, int64_t{input_sound->frames_to_read} - start_sample);
        if (sample_count > limit)
            sample_count = static_cast<int32_t>(std::max<int64_t>(limit, 0));
        // A position that cannot be reached has no data to copy.
        if (!seek_to(input, int64_t{block_data_offset} + int64_t{start_sample} * frame_bytes))
            sample_count = 0;
    }

    const bool complete_header = holds_its_header(output);
    int64_t total = 0;
    int32_t block = 0;
    while (sample_count > 0) {
        const int32_t frames = std::min(sample_count, COPY_BLOCK_FRAMES);
        sample_count -= frames;
        const int64_t want = frames * frame_bytes;
        const int64_t got = copy_bytes(input, output, want, buffer);
        ++block;
        total += got;
        if (rewrite_each_block && complete_header) {
            update_sound_header(output, static_cast<int>(total), 0);
            ::lseek(output, 0, SEEK_END);
        }
        print_heartbeat(block);
        if (got < want)
            break;
    }
    if (complete_header)
        update_sound_header(output, static_cast<int>(total), 0);
}
