// Windowed-sinc interpolation and the resampler that reads it, the
// spectral-envelope warp, and small conversions around them: 16-bit samples to
// floats, appending a spectrum frame to a stream of frames, and Complex pairs
// read from standard input and printed as text.
#pragma once

#include <cstdint>

#include "vectors.h"

// The kernel h(x) = (0.54 + 0.46 cos(pi x / 6)) * sin(0.9 pi x) / (0.9 pi x)
// at x = i/16 for i = 0..96 (distances 0 to 6 input samples); null until
// make_sinc_table and after free_sinc_table.
constexpr int32_t SINC_TABLE_SIZE = 97;
extern float* sinc_table;

// Allocates the table when there is none, and (re)computes its values.
void make_sinc_table();
void free_sinc_table();

// h(x) by straight-line interpolation in the table, for 0 <= x < 6 (0.0 from
// 6 on, where the table ends). The table must exist.
float sinc_lookup(float x);

// output_count values read from the input at start, start + step, ... through
// the kernel, which a step above 1 stretches by the step (a low-pass for
// decimation). Not normalised. Taps outside input[0..input_length) count for
// nothing. The table must exist.
void resample(const float* input, float start, float* output, int32_t input_length, int32_t output_count,
              float step);

void shorts_to_floats(const int16_t* samples, float* values, int32_t count);

// Copies the (n/2) * 2 + 2 floats of a spectrum frame to *write and advances
// *write past them.
void append_frame(const float* source, float** write, int32_t n);

// The re slots of count pairs are amplitudes: each is multiplied by the ratio
// of the amplitude envelope at bin trunc(i * warp) to the envelope at its own
// bin, and becomes 0 where that bin lies beyond the frame (or below 0) or the
// envelope is 0. The envelope joins the frame's peaks by straight lines, and
// runs on from the last peak to the last amplitude. The im slots are kept.
void warp_envelope(Complex* pairs, int32_t count, float warp);

// Reads pairs of numbers from standard input into pairs until the end of
// input, at most capacity of them; a pair whose second number is missing
// keeps its im. Stops early at text that does not read as a number. Returns
// the number of pairs stored.
int32_t read_pairs(Complex* pairs, int32_t capacity);

// Through print_stdout: each pair as "%f %f\n"; or the label line, then the
// re parts on one line and the im parts on the next, " %6.2f" each.
void print_pairs(const Complex* pairs, int32_t count);
void print_pair_rows(const Complex* pairs, int32_t count, const char* label);
