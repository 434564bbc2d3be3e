#include "sound_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "strings_database.h"

int read_sound_bytes(int fd, void* buffer, int count, SoundInput* input)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    int got = 0;
    // One read may return less than asked, as from a pipe, so the loop runs until the count is met
    // or the file ends. A short result therefore means the end.
    while (got < count) {
        ssize_t n = ::read(fd, bytes + got, static_cast<size_t>(count - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fatal_error(message_text(1201));
        }
        if (n == 0)
            break;
        got += static_cast<int>(n);
    }
    if (input->file_type == FILE_TYPE_NATIVE)
        return got;
    // An unknown size of -1 also gives 0 here, although the descriptor has already moved.
    if (input->bytes_left <= 0)
        return 0;
    // Bytes after the sample data, such as later chunks, are cut off: a read of 4096 with 1000
    // left returns 1000. The swap then covers only the bytes returned.
    if (got > input->bytes_left)
        got = input->bytes_left;
    input->bytes_left -= got;
    if (got > 0 && input->byte_swap)
        input->byte_swap(bytes, got);
    return got;
}

// Makes an id printable for messages: bytes outside printable ASCII become question marks, and the
// terminator that the four file bytes lack is added.
ChunkIdText chunk_id_text(const uint8_t* id)
{
    ChunkIdText t{};
    for (int i = 0; i < 4; ++i)
        t.text[i] = (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
    t.text[4] = '\0';
    return t;
}

int64_t sound_file_length(int fd)
{
    // Pipes and devices have no usable length, so they report the largest value, which no offset
    // exceeds.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return INT64_MAX;
    return static_cast<int64_t>(st.st_size);
}

bool read_exact(int fd, void* buffer, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, bytes + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool seek_to(int fd, int64_t position)
{
    return position >= 0 && ::lseek(fd, static_cast<off_t>(position), SEEK_SET) == position;
}

void refuse_truncated_chunk(const char* name, const char* id)
{
    format_error_text(message_text(1561), name, id);
    fatal_error(error_text);
}

void check_sound_layout(const char* name, int channels, int sample_size, double rate)
{
    // Multiplied in 64 bits, with the limit matching the int16 frame_size field of SoundInput.
    if (channels < 1 || int64_t{channels} * sample_size > INT16_MAX) {
        format_error_text(message_text(1562), name, channels);
        fatal_error(error_text);
    }
    // Also false for NaN.
    if (!(rate >= 1.0 && rate < 2147483648.0)) {
        format_error_text(message_text(1563), name, rate);
        fatal_error(error_text);
    }
}

int32_t sound_data_size(const char* name, int64_t offset, int64_t size, int64_t file_length)
{
    if (offset > INT32_MAX || size < INT32_MIN) {
        format_error_text(message_text(1567), name);
        fatal_error(error_text);
    }
    if (size <= INT32_MAX)
        return static_cast<int32_t>(size);
    // A size too large for int32 is replaced by what the file holds: size 4294967295 at offset 44
    // in a file of 1044 bytes gives 1000. With the length reported for a pipe, the test below ends
    // the program.
    const int64_t held = std::max<int64_t>(file_length - offset, 0);
    if (held > INT32_MAX) {
        format_error_text(message_text(1920), name);
        fatal_error(error_text);
    }
    return static_cast<int32_t>(held);
}

void start_chunk_reader(SoundHeader* header, SoundInput* input)
{
    *header = SoundHeader{};
    header->reader_flag = 1;
    header->has_peak = 0;
    input->peak_scale = 1.0f;
    input->peak_scaled = 0;
    input->file_type = FILE_TYPE_NATIVE;
}

// The result may be the caller's buffer, so that buffer must live as long as the word is used; 3
// gives "3-channel".
const char* channel_word(int channels, char* buffer, size_t size)
{
    switch (channels) {
    case 1: return "";
    case 2: return message_text(1246);
    case 4: return message_text(1148);
    case 6: return message_text(830);
    case 8: return message_text(1088);
    default: format_into(buffer, size, "%d-channel", channels); return buffer;
    }
}
