// Per-bin conversions of the phase vocoder, in place on count Complex pairs:
// (re, im) -> (magnitude, phase) -> (magnitude, phase advance) ->
// (magnitude, frequency in hertz), and the conversions back. For an N-point
// transform count is N/2 + 1, and the routines take N as 2 * count - 2.
#pragma once

#include <cstdint>

#include "vectors.h"

void cartesian_to_polar(Complex* pairs, int32_t count);
void polar_to_cartesian(Complex* pairs, int32_t count);

// im: phase -> its advance since the previous frame, wrapped into [-pi, pi];
// previous[i] becomes the raw phase (previous starts at zero).
void phase_advance(Complex* pairs, int32_t count, float* previous);
// im: advance -> running phase, wrapped; accumulated[i] becomes the same.
void accumulate_phase(Complex* pairs, int32_t count, float* accumulated);

// im: wrapped advance over a hop of hop samples -> frequency in hertz.
void advance_to_frequency(Complex* pairs, int32_t count, float hop, float rate);
// The inverse; extra adds 2 pi * extra radians of advance per bin.
void frequency_to_advance(Complex* pairs, int32_t count, float hop, float rate, float extra);

// v -> 8.68589 * ln v, and v -> e^(0.1151292 * v).
void amplitude_to_db(float* values, int32_t count);
void db_to_amplitude(float* values, int32_t count);

// x brought into [-pi, pi] by whole turns of 2 pi. A value no turn can change
// (too large for a turn to alter the float) is reduced by the remainder of its
// division by 2 pi instead; an infinity or a NaN gives a NaN.
float wrap_phase(float x);
