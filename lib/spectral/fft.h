// Radix-2 fast Fourier transforms, in place on arrays of Complex. Forward
// transforms use a negative exponent and no normalisation; the inverse real
// transforms take an explicit scale. A strided routine reads and writes its
// k-th element (slot k) at index k * stride and never touches the elements
// between slots. Sizes must be powers of two: a size that is not ends the
// program with message 1601, and the sizes each entry names do nothing.
// The table is one from get_twiddle_table: for count points in the complex
// routines, for n points in the real ones.
#pragma once

#include <cstdint>

#include "vectors.h"

// 1 when n is a power of two (1 included), else 0.
int is_power_of_two(int32_t n);
// 1 when the im of every value is +0 or -0 (count <= 0 included), else 0.
int imaginary_parts_zero(const Complex* values, int32_t count);

// Bit-reversal permutation of count slots.
void bit_reverse_strided(Complex* buffer, int32_t count, int32_t stride);
void bit_reverse(Complex* buffer, int32_t count);

// Decimation-in-frequency passes over count slots (nothing when count <= 1);
// the transform comes out in bit-reversed order. The table holds
// count * twiddle_step points.
void fft_butterflies_strided(Complex* buffer, int32_t count, int32_t twiddle_step, int32_t stride,
                             const Complex* table);
void fft_butterflies(Complex* buffer, int32_t count, int32_t twiddle_step, const Complex* table);

// Forward complex transform of count slots, natural order.
void complex_fft_strided(Complex* buffer, int32_t count, int32_t stride, const Complex* table);

// Forward real transform of n samples held in the re of n slots (im
// ignored); all n slots receive bins 0..n-1. Nothing when n < 4.
void real_fft_strided(Complex* buffer, int32_t n, int32_t stride, const Complex* table);
// The same for n consecutive floats in a buffer of n + 2 floats; bins 0..n/2
// come out as n/2 + 1 consecutive Complex values. Nothing when n < 4.
void real_fft(float* buffer, int32_t n, const Complex* table);

// The step between the n/2-point transform of packed samples and the real
// spectrum (direction +1), or back (-1). The strided form also writes the
// conjugate upper half; the contiguous one writes slots 0..n/2 only.
// Nothing when n < 4.
void real_fft_split_strided(Complex* buffer, int32_t n, int32_t stride, int32_t direction, const Complex* table);
void real_fft_split(Complex* buffer, int32_t n, int32_t direction, const Complex* table);

// From bins 0..n/2 in slots 0..n/2: n real samples times n * scale in the re
// of the n slots, im 0 (scale 1/n undoes real_fft_strided). Nothing when n < 4.
void inverse_real_fft_strided(Complex* buffer, int32_t n, int32_t stride, float scale, const Complex* table);
// From bins 0..n/2 in n + 2 floats: n consecutive samples times n * scale.
void inverse_real_fft(float* buffer, int32_t n, float scale, const Complex* table);

// Each value becomes (re * factor, im * -factor).
void scale_conjugate(Complex* values, int32_t count, float factor);

// rows rows of n slots: a real transform of every row, then a complex
// transform of every column (the two-dimensional transform when rows == n).
void real_fft_2d(Complex* buffer, int32_t n, int32_t rows, const Complex* table);
