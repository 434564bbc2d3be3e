/*
 * Reads and writes analysis files: fixed fields, info bytes up to ByteOffset, then the data. In
 * memory a header is one block in the same layout, with the data included when its size is given.
 * The readers and pvoc_update_header all go through the shared pvoc_header_buffer, so each such
 * call overwrites what the last one left there. To stream data of unknown length, call
 * pvoc_open_write, append the data, then call pvoc_update_header while the stream still stands at
 * the end. Failures are returned as codes or null pointers; only pvoc_fatal ends the program.
 */
#include "pvoc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "console.h"
#include "errors.h"
#include "platform.h"
#include "strings_database.h"

PvocHeader pvoc_header_buffer;

namespace {

// Seven places for the number of an unknown code, then the NUL.
char pvoc_unspecified_text[] = "Unspecified error : _______";
// The index of the first underscore, after the 20 characters of the fixed wording. It must change
// together with the text.
constexpr size_t UNSPECIFIED_NUMBER_AT = 20;
constexpr size_t UNSPECIFIED_PLACES = 7;

// The size comes from fstat, so the read position does not move. The -1 of a failure is below any
// sound header's total, so both readers refuse the file.
int64_t stream_length(FILE* stream)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.st_size);
}

// DataSize with -1 (no size given) counting as no data.
int64_t data_bytes(int32_t DataSize)
{
    return DataSize == PVOC_NO_DATA_SIZE ? 0 : DataSize;
}

// The fields that size and index what a reader allocates and copies: room
// for the fixed fields, a size that is given or -1, and a frame of at least
// one byte that is no larger than the data.
bool structurally_sound(const PvocHeader& h)
{
    // The frame is compared with the data only when there is some: DataSize 100 with BSize 200 is
    // refused, DataSize 0 or -1 with BSize 200 passes.
    return h.ByteOffset >= PVOC_FIXED_BYTES && h.DataSize >= PVOC_NO_DATA_SIZE && h.BSize >= 1 &&
           !(h.DataSize > 0 && h.BSize > h.DataSize);
}

// ... and a header and data that a file of length bytes holds.
bool header_fits_file(const PvocHeader& h, int64_t length)
{
    // The sum is taken in 64 bits, since two valid 32-bit fields can add up to more than
    // INT32_MAX.
    return structurally_sound(h) && length >= 0 &&
           int64_t{h.ByteOffset} + data_bytes(h.DataSize) <= length;
}

// Overwrites the start of the file and leaves the stream just after the bytes written. After a
// whole header that is the first data byte, where pvoc_write_file continues.
int write_header_bytes(FILE* stream, const void* bytes, size_t count)
{
    if (std::fseek(stream, 0, SEEK_SET) != 0)
        return PVOC_ERR_READ;
    if (std::fwrite(bytes, 1, count, stream) != count)
        return PVOC_ERR_WRITE;
    // A buffered stream reports a full disk only when it empties its buffer.
    if (std::fflush(stream) != 0)
        return PVOC_ERR_WRITE;
    return PVOC_OK;
}

} // namespace

// On success the caller owns the block and releases it with pvoc_free_header; on failure *header
// is null. A DataSize of -1 is stored as given but gets no data room. The info bytes are zeroed,
// the data area is left uninitialised.
int pvoc_alloc_header(PvocHeader** header, int32_t DataSize, int32_t dFormat, float Rate,
                      int32_t Channels, int32_t FrameSize, int32_t FrameInc, int32_t BSize,
                      int32_t frameFormat, float MinFreq, float MaxFreq, int32_t LogLin,
                      int32_t info_count)
{
    *header = nullptr;
    // A negative size would wrap into a huge request.
    if (DataSize < PVOC_NO_DATA_SIZE || info_count < 0 ||
        info_count > INT32_MAX - PVOC_FIXED_BYTES)
        return PVOC_ERR_MEMORY;
    int64_t offset = int64_t{PVOC_FIXED_BYTES} + info_count;
    auto* block = static_cast<uint8_t*>(
        platform_malloc(static_cast<size_t>(offset + data_bytes(DataSize))));
    if (!block)
        return PVOC_ERR_MEMORY;
    PvocHeader fields{};
    fields.magic = PVOC_MAGIC;
    fields.ByteOffset = static_cast<int32_t>(offset);
    fields.DataSize = DataSize;
    fields.dFormat = dFormat;
    fields.Rate = Rate;
    fields.Channels = Channels;
    fields.FrameSize = FrameSize;
    fields.FrameInc = FrameInc;
    fields.BSize = BSize;
    fields.frameFormat = frameFormat;
    fields.MinFreq = MinFreq;
    fields.MaxFreq = MaxFreq;
    fields.LogLin = LogLin;
    // Only the fixed fields are copied: with no info bytes and no data, the block is exactly that
    // long.
    std::memcpy(block, &fields, PVOC_FIXED_BYTES);
    std::memset(block + PVOC_FIXED_BYTES, 0, static_cast<size_t>(info_count));
    *header = reinterpret_cast<PvocHeader*>(block);
    return PVOC_OK;
}

void pvoc_free_header(PvocHeader* header)
{
    release_memory(header);
}

// Points into the header's own block, so it must not be released separately. With no data it
// points just past the end of the block.
uint8_t* pvoc_data(PvocHeader* header)
{
    return reinterpret_cast<uint8_t*>(header) + header->ByteOffset;
}

int pvoc_read_header(FILE* stream, PvocHeader* header)
{
    // Cleared first, so that a failed seek does not leave the magic of an earlier read looking
    // valid.
    header->magic = 0;
    if (std::fseek(stream, 0, SEEK_SET) != 0)
        return PVOC_ERR_READ;
    // After a full read the stream stands at PVOC_HEADER_BYTES; the readers that fetch the
    // remaining bytes continue from there.
    size_t got = std::fread(header, 1, PVOC_HEADER_BYTES, stream);
    if (got < static_cast<size_t>(PVOC_HEADER_BYTES)) {
        print_stderr(message_text(420), PVOC_HEADER_BYTES, got);
        return PVOC_ERR_READ;
    }
    return header->magic == PVOC_MAGIC ? PVOC_OK : PVOC_ERR_HEADER;
}

// Writes ByteOffset bytes starting at header, so the info bytes must follow the fixed fields in
// memory, as they do in a block from pvoc_alloc_header.
int pvoc_write_header(FILE* stream, const PvocHeader* header)
{
    if (header->magic != PVOC_MAGIC || header->ByteOffset < PVOC_FIXED_BYTES)
        return PVOC_ERR_HEADER;
    return write_header_bytes(stream, header, static_cast<size_t>(header->ByteOffset));
}

// Returns the stream at the first data byte and a block that holds the header without data; the
// caller closes the one and frees the other. Every failure gives null for both, with no code to
// tell the reasons apart.
FILE* pvoc_open_read(const char* name, PvocHeader** header)
{
    *header = nullptr;
    FILE* stream = std::fopen(name, "rb");
    if (!stream)
        return nullptr;
    const PvocHeader& h = pvoc_header_buffer;
    if (pvoc_read_header(stream, &pvoc_header_buffer) != PVOC_OK ||
        !header_fits_file(h, stream_length(stream))) {
        std::fclose(stream);
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(platform_malloc(static_cast<size_t>(h.ByteOffset)));
    if (!block) {
        std::fclose(stream);
        return nullptr;
    }
    // ByteOffset may be smaller than PVOC_HEADER_BYTES, and then the buffer's tail already holds
    // data bytes that do not belong in this block.
    size_t copied = std::min<size_t>(PVOC_HEADER_BYTES, static_cast<size_t>(h.ByteOffset));
    std::memcpy(block, &pvoc_header_buffer, copied);
    size_t rest = static_cast<size_t>(h.ByteOffset) - copied;
    // Either branch leaves the stream at ByteOffset: reading the remaining info bytes ends there,
    // and with nothing left to read the seek goes back over data bytes taken in with the header.
    bool placed = rest > 0 ? std::fread(block + copied, 1, rest, stream) == rest
                           : std::fseek(stream, h.ByteOffset, SEEK_SET) == 0;
    if (!placed) {
        release_memory(block);
        std::fclose(stream);
        return nullptr;
    }
    *header = reinterpret_cast<PvocHeader*>(block);
    return stream;
}

// Loads header and data into one block, which the caller frees with pvoc_free_header. If the file
// cannot be opened *header keeps its old value; after any other failure it is null.
int pvoc_read_file(const char* name, PvocHeader** header)
{
    FILE* stream = std::fopen(name, "rb");
    if (!stream)
        return PVOC_ERR_OPEN;
    *header = nullptr;
    PvocHeader* block = nullptr;
    const PvocHeader& h = pvoc_header_buffer;
    int result = pvoc_read_header(stream, &pvoc_header_buffer);
    // A size below -1 is refused as the allocation it would ask for fails.
    if (result == PVOC_OK && !structurally_sound(h))
        result = h.ByteOffset >= PVOC_FIXED_BYTES && h.DataSize < PVOC_NO_DATA_SIZE
                     ? PVOC_ERR_MEMORY
                     : PVOC_ERR_HEADER;
    int64_t total = int64_t{h.ByteOffset} + data_bytes(h.DataSize);
    if (result == PVOC_OK) {
        // Refuse a header that announces more than the file holds before
        // allocating room for it.
        int64_t wanted = total - PVOC_HEADER_BYTES;
        // Both counts leave out the header bytes already read, so the message reports what is
        // missing beyond them.
        int64_t present = stream_length(stream) - PVOC_HEADER_BYTES;
        if (wanted > present) {
            print_stderr(message_text(421), std::max<int64_t>(present, 0), wanted);
            result = PVOC_ERR_READ;
        }
    }
    if (result == PVOC_OK)
        result = pvoc_alloc_header(&block, h.DataSize, h.dFormat, h.Rate, h.Channels,
                                   h.FrameSize, h.FrameInc, h.BSize, h.frameFormat, h.MinFreq,
                                   h.MaxFreq, h.LogLin, h.ByteOffset - PVOC_FIXED_BYTES);
    if (result == PVOC_OK) {
        auto* bytes = reinterpret_cast<uint8_t*>(block);
        // A file with a short header and little data can end inside the bytes already read; then
        // total is the limit and nothing remains to fetch.
        size_t copied = static_cast<size_t>(std::min<int64_t>(PVOC_HEADER_BYTES, total));
        std::memcpy(bytes, &pvoc_header_buffer, copied);
        size_t rest = static_cast<size_t>(total) - copied;
        if (rest > 0) {
            size_t got = std::fread(bytes + copied, 1, rest, stream);
            if (got < rest) {
                print_stderr(message_text(421), got, rest);
                result = PVOC_ERR_READ;
            }
        }
    }
    if (result != PVOC_OK)
        pvoc_free_header(block);
    else
        *header = block;
    std::fclose(stream);
    return result;
}

FILE* pvoc_open_write(const char* name, const PvocHeader* header)
{
    // Checked before fopen, because opening with "w+b" empties an existing file.
    if (header->magic != PVOC_MAGIC)
        return nullptr;
    // The mode allows reading too: pvoc_update_header reads the header back from this stream.
    FILE* stream = std::fopen(name, "w+b");
    if (!stream)
        return nullptr;
    if (pvoc_write_header(stream, header) != PVOC_OK) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

// A DataSize of 0 or -1 writes the header alone. Since pvoc_open_write returns only null on
// failure, a header that cannot be written is also reported as PVOC_ERR_OPEN.
int pvoc_write_file(const char* name, PvocHeader* header)
{
    if (header->magic != PVOC_MAGIC)
        return PVOC_ERR_HEADER;
    FILE* stream = pvoc_open_write(name, header);
    if (!stream)
        return PVOC_ERR_OPEN;
    int result = PVOC_OK;
    size_t count = header->DataSize > 0 ? static_cast<size_t>(header->DataSize) : 0;
    if (std::fwrite(pvoc_data(header), 1, count, stream) != count)
        result = PVOC_ERR_WRITE;
    // The last buffered bytes reach the file at the close.
    if (std::fclose(stream) != 0)
        result = PVOC_ERR_WRITE;
    return result;
}

// Fills in the data size once the data is written. The stream's position on entry is taken as the
// end of the data: with the position 10000 bytes past ByteOffset, DataSize becomes 10000. On
// return the stream stands after the header, so appending more needs a seek first.
int pvoc_update_header(FILE* stream, PvocHeader* header)
{
    // Must come before pvoc_read_header, which moves the position.
    int64_t end = ftello(stream);
    if (end < 0)
        return PVOC_ERR_READ;
    int result = pvoc_read_header(stream, &pvoc_header_buffer);
    if (result != PVOC_OK)
        return result;
    if (pvoc_header_buffer.ByteOffset < PVOC_FIXED_BYTES || end < pvoc_header_buffer.ByteOffset)
        return PVOC_ERR_HEADER;
    int64_t size = end - pvoc_header_buffer.ByteOffset;
    // The 32-bit field cannot announce more; a wrapped value would lie.
    if (size > INT32_MAX)
        return PVOC_ERR_WRITE;
    // A caller's header replaces the one in the file, and a positive DataSize in it is kept.
    // Without one, only the size changes in the copy just read.
    if (header) {
        if (header->DataSize == 0 || header->DataSize == PVOC_NO_DATA_SIZE)
            header->DataSize = static_cast<int32_t>(size);
        return pvoc_write_header(stream, header);
    }
    pvoc_header_buffer.DataSize = static_cast<int32_t>(size);
    // Stops at ByteOffset, so data bytes that came in with a short header are not written back;
    // info bytes beyond the buffer stay untouched in the file.
    size_t count = std::min<size_t>(PVOC_HEADER_BYTES,
                                    static_cast<size_t>(pvoc_header_buffer.ByteOffset));
    return write_header_bytes(stream, &pvoc_header_buffer, count);
}

// Digits are produced last first and then reversed: -42 is collected as 2, 4, minus and needs a
// size of 4 with the NUL. When the number does not fit, the result is false and buffer is
// unchanged.
bool int_to_decimal(int32_t value, char* buffer, size_t size)
{
    char digits[16];
    size_t n = 0;
    // Negated in 64 bits, because 2147483648, the magnitude of INT32_MIN, does not fit in 32.
    int64_t magnitude = value < 0 ? -int64_t{value} : value;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0)
        digits[n++] = '-';
    if (n + 1 > size)
        return false;
    std::reverse(digits, digits + n);
    std::memcpy(buffer, digits, n);
    buffer[n] = '\0';
    return true;
}

const char* pvoc_error_text(int code)
{
    switch (code) {
    case PVOC_OK: return message_text(360);
    case PVOC_ERR_OPEN: return message_text(212);
    case PVOC_ERR_HEADER: return message_text(395);
    case PVOC_ERR_MEMORY: return message_text(368);
    case PVOC_ERR_READ: return message_text(257);
    case PVOC_ERR_WRITE: return message_text(258);
    default: break;
    }
    // Unknown codes are written into the one static text, so the returned pointer shows the newest
    // such code. 1234567 just fits the seven places; -1234567 needs eight and leaves underscores.
    char* number = pvoc_unspecified_text + UNSPECIFIED_NUMBER_AT;
    // A number without room shows as the empty places, not cut short.
    if (!int_to_decimal(code, number, UNSPECIFIED_PLACES + 1)) {
        // Restored explicitly, since an earlier call may have left its own number and NUL here.
        std::memset(number, '_', UNSPECIFIED_PLACES);
        number[UNSPECIFIED_PLACES] = '\0';
    }
    return pvoc_unspecified_text;
}

// Does not return. A null or empty name selects the message that has no place for one.
void pvoc_fatal(int code, const char* name)
{
    if (name && *name)
        print_stderr(message_text(70), "pvoc", pvoc_error_text(code), name);
    else
        print_stderr(message_text(71), "pvoc", pvoc_error_text(code));
    std::exit(1);
}
