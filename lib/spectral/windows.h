// Analysis windows, stored as a half window of n/2 + 1 points and applied
// symmetrically.
#pragma once

#include <cstdint>

// Fills entries 0..n/2 of buffer with gain * (a - b * cos(pi * i / (n/2))):
// Hann (0.5, 0.5) when hann is non-zero, else Hamming (0.54, 0.46). Nothing
// when buffer is null; n below 2 ends the program with message 1602.
void fill_half_window(float* buffer, int32_t n, float gain, int hann);
// A new block of n/2 + 1 floats filled by fill_half_window.
float* make_half_window(int32_t n, float gain, int hann);
// Multiplies n samples in place by w[0], ..., w[n/2], w[n/2 - 1], ...: the
// periodic window for even n, the symmetric one for odd n.
void apply_half_window(float* samples, const float* window, int32_t n);
