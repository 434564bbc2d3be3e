// The LPC analysis file: a 28-byte header, the header text, then frames of
// 32-bit floats; every field little-endian, as the host stores it.
#pragma once

#include <cstdint>

constexpr int32_t LPC_MAGIC = 999;
constexpr int32_t LPC_HEADER_BYTES = 28;

struct LpcHeader {
    int32_t header_bytes;  // the fixed fields plus the header text
    int32_t magic;
    int32_t values_per_frame;
    int32_t frame_count;
    float float_1;
    float float_2;
    float float_3;
};
static_assert(sizeof(LpcHeader) == LPC_HEADER_BYTES, "the header is read and written as one unit");

// Whether the counts describe a layout the converters can walk: room for the
// fixed fields, and no negative frame length when there are frames.
bool lpc_header_sound(const LpcHeader& h);

[[noreturn]] void exit_failure();
