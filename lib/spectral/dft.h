// Discrete Fourier transforms of complex data of any length, and the
// element-wise product of two spectra. Both transforms are forward
// (out_q = sum of in_c * e^(-2 pi i q c / n)), unnormalised, in natural order,
// and take the twiddle table for exactly n points from get_twiddle_table.
// Input and output are distinct arrays of n values; the input is read only.
#pragma once

#include <cstdint>

#include "vectors.h"

// Largest length mixed_radix_dft takes: its work arrays hold 1024 values and
// its factor list nine primes, which every length below 1024 fits.
constexpr int32_t MIXED_RADIX_MAX = 1023;

// Prime-factor passes, n * (sum of the prime factors) complex products.
// Returns n. A length outside 1..MIXED_RADIX_MAX ends the program with
// message 1603.
int32_t mixed_radix_dft(const Complex* input, Complex* output, int32_t n, const Complex* table);

// Every term summed straight into the output, n * n complex products.
void direct_dft(const Complex* input, Complex* output, int32_t n, const Complex* table);

// b[i] becomes a[i] * b[i] for i < count; nothing when count <= 0.
void complex_multiply(const Complex* a, Complex* b, int32_t count);
