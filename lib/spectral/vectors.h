// Sample vectors of the spectral library: the complex element of every
// transform buffer, the library's float constants, and small routines over
// float vectors, spectrum frames and circular buffers.
#pragma once

#include <cstdint>

// A transform buffer is an array of these: re and im alternate in memory, so
// a float vector of 2n values is also n Complex values.
struct Complex {
    float re;
    float im;
};

// The floats nearest pi, 2 pi and 1/pi. Every phase and twiddle computation of
// the library uses exactly these values (stored analysis files depend on it).
constexpr float SPECTRAL_PI = 3.1415927f;
constexpr float SPECTRAL_TWO_PI = 6.2831855f;
constexpr float SPECTRAL_ONE_OVER_PI = 0.31830987f;

// A new block of count floats, all 0.0; the program ends with message 989
// when no block can be had (count of 0 or less included).
float* alloc_zeroed_floats(int32_t count);

// In place: the n floats at the start of buffer become n Complex values
// (sample, 0.0); buffer holds 2n floats.
void expand_to_complex(float* buffer, int32_t n);
// In place: the re parts of n Complex values become n consecutive floats.
void collapse_to_real(float* buffer, int32_t n);

void copy_floats(const float* source, float* destination, int32_t count);

// frames is a run of spectrum frames of n + 2 floats each; out (n/2 + 1
// values) becomes frame trunc(position), or its straight-line mix with the
// next frame by the fraction of position.
void interpolate_frame(const float* frames, Complex* out, int32_t n, float position);

// Scales bins 0..n/2 (a scale of 0 counts as 1; conjugated when the flag is
// set) and fills bins n/2 + 1..n - 1 with the conjugates of the lower bins.
void mirror_spectrum(Complex* buffer, int32_t n, float scale, int conjugate);

// Circular buffers of size floats: an access of count values (count <= size)
// starting at position wraps once to element 0.
void ring_add(const float* values, float* ring, int32_t position, int32_t count, int32_t size);
// Moves count values out of the ring, leaving 0.0 behind.
void ring_take(float* ring, float* out, int32_t position, int32_t count, int32_t size);
// Copies count floats from *read, which runs from ring_start to ring_last
// inclusive and wraps, to *write; both pointers are stored back advanced.
void ring_copy(float** read, float** write, float* ring_start, float* ring_last, int32_t count);

// Adds each value, truncated toward zero, to its 16-bit sample; the sum wraps
// modulo 2^16.
void add_floats_to_shorts(const float* values, int16_t* samples, int32_t count);

// (end - start) / step + 1 and (number - 1) * step + origin, in 32-bit
// arithmetic with division truncating toward zero; step must not be 0.
int32_t count_frames(int32_t end, int32_t start, int32_t step);
int32_t frame_position(int32_t number, int32_t origin, int32_t step);
