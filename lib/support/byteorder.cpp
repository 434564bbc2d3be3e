/*
 * Converts between host and big-endian order by copying byte arrays to and from integers with
 * memcpy, which needs no alignment and breaks no aliasing rule.
 */
#include "byteorder.h"

#include <cstring>

int host_is_little_endian()
{
    const unsigned char form[4] = {0x46, 0x4F, 0x52, 0x4D};
    uint32_t word;
    std::memcpy(&word, form, 4);
    return word != 0x464F524Du ? 1 : 0;
}

// The high byte goes first in memory, so 0x1234 becomes 0x3412 on a little-endian host and stays
// 0x1234 on a big-endian one.
uint16_t swap_bytes_16(uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    uint16_t result;
    std::memcpy(&result, bytes, 2);
    return result;
}

uint32_t swap_bytes_32(uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    uint32_t result;
    std::memcpy(&result, bytes, 4);
    return result;
}

uint32_t swap_low_bytes_16(uint32_t value)
{
    // Shifts do not depend on the host's order, so the low half is swapped everywhere: 0xAABBCCDD
    // gives 0xAABBDDCC.
    return (value & 0xFFFF0000u) | ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
}

uint32_t reverse_bytes_32(uint32_t value)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}
