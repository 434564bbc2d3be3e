// 80-bit IEEE 754 extended values (big-endian, as AIFF stores its rate).
#pragma once

#include <cstdint>

double unsigned_to_double(uint32_t u);
// Integer part of 0 <= x < 2^32; a negative x ends the program (status 255).
uint32_t double_to_unsigned(double x);
double extended_to_double(const uint8_t* bytes);
void double_to_extended(double value, uint8_t* bytes);
