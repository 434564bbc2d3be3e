// The one reader of input soundfile bytes while a file is recognised, opened
// and fetched, and the small byte helpers the header code is written with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outputs.h"  // write_all, for the header writers
#include "records.h"

// Reads up to count bytes (fewer only at the end of the file). For the chunk
// formats delivers at most input->bytes_left bytes, counts it down and applies
// input->byte_swap. Returns the bytes delivered; ends the program on a read
// error.
int read_sound_bytes(int fd, void* buffer, int count, SoundInput* input);

// Header fields at a byte position.
inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put_be16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_id(uint8_t* p, const char* id) { std::memcpy(p, id, 4); }
inline bool id_is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }
inline uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Whether the four bytes of a chunk ID are printable ASCII, as every
// chunk ID is.
inline bool is_printable_id(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] >= 0x7F)
            return false;
    return true;
}

// A chunk ID fit to print: its four characters, others shown as '?'.
struct ChunkIdText {
    char text[5];
};
ChunkIdText chunk_id_text(const uint8_t* id);

// Length of a regular file; the largest position for anything else, whose
// end shows only when a read meets it.
int64_t sound_file_length(int fd);
// Reads exactly count bytes with the plain file read; false when fewer
// arrive or the read fails.
bool read_exact(int fd, void* buffer, size_t count);
// Seeks to a position from the start; true when it lands there.
bool seek_to(int fd, int64_t position);

// Checks shared by the chunk-format readers; each ends the program with a
// message naming the file.
[[noreturn]] void refuse_truncated_chunk(const char* name, const char* id);
// Channels of at least 1 whose frame still fits the int16 frame size, and a
// rate of at least 1 that fits an int32.
void check_sound_layout(const char* name, int channels, int sample_size, double rate);
// The data size the header records for a data chunk at offset whose size
// field claims size bytes (negative for an SSND offset past its chunk). The
// offset and a negative size must fit the int32 fields. A claim past the
// records' 2^31 - 1 bytes counts what the file holds from offset, as any
// claim past the end of a shorter file reads only what is there; a file that
// holds more is refused before anything is read.
int32_t sound_data_size(const char* name, int64_t offset, int64_t size, int64_t file_length);

// The start of every chunk-format reader: a fresh header, no PEAK values yet,
// and header bytes delivered as stored.
void start_chunk_reader(SoundHeader* header, SoundInput* input);

// Channel word of the file summaries: "" for mono, stereo, quad, 6- and
// 8-channel from the strings database, else "%d-channel" in buffer.
const char* channel_word(int channels, char* buffer, size_t size);
