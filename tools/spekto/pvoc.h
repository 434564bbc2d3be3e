// The phase-vocoder analysis file: a 52-byte header, free info bytes, then
// frames of amplitude and frequency pairs; every field little-endian, as
// the host stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int32_t PVOC_MAGIC = 517730;
// The fixed fields; ByteOffset counts them and the info bytes.
constexpr int32_t PVOC_FIXED_BYTES = 52;
// The unit read by pvoc_read_header: the fixed fields and four info bytes.
constexpr int32_t PVOC_HEADER_BYTES = 56;
constexpr int32_t ANALYSIS_DATA_FORMAT = 36;
// DataSize when the header gives no size.
constexpr int32_t PVOC_NO_DATA_SIZE = -1;

constexpr int PVOC_OK = 0;
constexpr int PVOC_ERR_OPEN = -1;
constexpr int PVOC_ERR_HEADER = -2;
constexpr int PVOC_ERR_MEMORY = -3;
constexpr int PVOC_ERR_READ = -4;
constexpr int PVOC_ERR_WRITE = -5;

struct PvocHeader {
    int32_t magic;
    int32_t ByteOffset;
    int32_t DataSize;
    int32_t dFormat;
    float Rate;
    int32_t Channels;
    int32_t FrameSize;
    int32_t FrameInc;
    int32_t BSize;
    int32_t frameFormat;
    float MinFreq;
    float MaxFreq;
    int32_t LogLin;
    uint8_t info_bytes[4];
};
static_assert(sizeof(PvocHeader) == PVOC_HEADER_BYTES, "the header is read as one unit");

// One frequency bin of a frame as spekto writes it.
struct AnalysisBin {
    float amplitude;
    float frequency;
};
static_assert(sizeof(AnalysisBin) == 8);

extern PvocHeader pvoc_header_buffer;

// A header block holds the fields, the info bytes and, unless DataSize is
// -1, a data area of DataSize bytes. A block of fewer than 56 bytes (info
// count below 4 and little data) holds only its first ByteOffset bytes of
// the fields and info bytes: touch no info byte past ByteOffset.
int pvoc_alloc_header(PvocHeader** header, int32_t DataSize, int32_t dFormat, float Rate,
                      int32_t Channels, int32_t FrameSize, int32_t FrameInc, int32_t BSize,
                      int32_t frameFormat, float MinFreq, float MaxFreq, int32_t LogLin,
                      int32_t info_count);
void pvoc_free_header(PvocHeader* header);
uint8_t* pvoc_data(PvocHeader* header);

int pvoc_read_header(FILE* stream, PvocHeader* header);
int pvoc_write_header(FILE* stream, const PvocHeader* header);
FILE* pvoc_open_read(const char* name, PvocHeader** header);
int pvoc_read_file(const char* name, PvocHeader** header);
FILE* pvoc_open_write(const char* name, const PvocHeader* header);
int pvoc_write_file(const char* name, PvocHeader* header);
int pvoc_update_header(FILE* stream, PvocHeader* header);

const char* pvoc_error_text(int code);
[[noreturn]] void pvoc_fatal(int code, const char* name);

// Writes value in decimal and a NUL into buffer; false (buffer untouched)
// when the text and its NUL do not fit size bytes.
bool int_to_decimal(int32_t value, char* buffer, size_t size);
