// The native 1024-byte soundfile header with its code records, and the entry
// points that recognise, write and complete every type of soundfile header.
#pragma once

#include <array>
#include <cstdint>

#include "records.h"

// Host (little-endian) order throughout; the bytes 64 A3 01 00 in the file.
constexpr int32_t NATIVE_HEADER_MAGIC = 107364;
constexpr int NATIVE_HEADER_SIZE = 1024;

struct NativeHeader {
    int32_t magic;
    float sample_rate;
    int32_t channels;
    int32_t sample_size;                 // bytes per sample
    std::array<uint8_t, 1008> records;  // CodeRecords up to an end record
};
static_assert(sizeof(NativeHeader) == NATIVE_HEADER_SIZE);

// One record of the records area: size counts these four bytes too, and the
// record's data follows them. Records may sit at any byte offset, so they
// are read and written through memcpy, never through this type.
struct CodeRecord {
    int16_t code;
    int16_t size;
};

constexpr int CODE_END = 0;
constexpr int CODE_PEAKS = 1;     // four float32 peaks
constexpr int CODE_FORMAT = 2;    // int16 sample format, int16 written as 1
constexpr int CODE_RECORD_3 = 3;
constexpr int CODE_RECORD_4 = 4;
extern const std::array<int16_t, 5> CODE_RECORD_SIZES;

// Bytes of the first word that read_sound_header found in the file: 4 but
// for a headerless file shorter than that.
extern int32_t first_word_length;

// Set by a program that reads native and headerless data to its end, with
// no seek and no need of its length: such data may then come from a pipe or
// FIFO. The chunk formats never may; their readers seek.
extern bool native_data_may_stream;

// Stores an end record at the position and returns the position.
uint8_t* make_end_record(uint8_t* at);
// The data of the first record of the code in the records of the last native
// header read, or null.
uint8_t* find_code_record(int code);
// The data of a new record of the code appended to the native output header,
// or null when it does not fit.
uint8_t* add_code_record(int code);

// Recognises the input at position 0 and reads its header into input_header.
// Null for a native header in the other byte order. An input that cannot
// seek ends the program unless it is native or headerless data and
// native_data_may_stream is set.
SoundHeader* read_sound_header(int fd, const char* name, SoundInput* input);
// Writes the header of type output_file_type; see the writers for results.
int write_sound_header(int fd);
// Completes the header written by write_sound_header.
int update_sound_header(int fd, int data_bytes, int verbose);
