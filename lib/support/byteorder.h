// Conversion between host order and big-endian order.
#pragma once

#include <cstdint>

int host_is_little_endian();
uint16_t swap_bytes_16(uint16_t value);
uint32_t swap_bytes_32(uint32_t value);
uint32_t swap_low_bytes_16(uint32_t value);
uint32_t reverse_bytes_32(uint32_t value);
