#include "vectors.h"

#include <cmath>
#include <cstddef>

#include "errors.h"
#include "simd.h"

float* alloc_zeroed_floats(int32_t count)
{
    // Sized in size_t so that no count overflows; a count of 0 or less asks
    // for no bytes, which the allocator refuses with message 989.
    size_t bytes = count > 0 ? static_cast<size_t>(count) * sizeof(float) : 0;
    auto* block = static_cast<float*>(allocate(bytes));
    for (int32_t i = 0; i < count; i++)
        block[i] = 0.0f;
    return block;
}

namespace {

// Floats i..i+3 become Complex values at 2i..2i+7: read before written, and
// below i nothing has been written yet.
SPECTRAL_AVX2 void expand_kernel(float* buffer, ptrdiff_t below)
{
    const __m128 zero = _mm_setzero_ps();
    for (ptrdiff_t i = below - 4; i >= 0; i -= 4) {
        __m128 x = _mm_loadu_ps(buffer + i);
        _mm_storeu_ps(buffer + 2 * i + 4, _mm_unpackhi_ps(x, zero));
        _mm_storeu_ps(buffer + 2 * i, _mm_unpacklo_ps(x, zero));
    }
}

} // namespace

void expand_to_complex(float* buffer, int32_t n)
{
    // Top down, so that the result can share the buffer with the input.
    ptrdiff_t i = static_cast<ptrdiff_t>(n) - 1;
    ptrdiff_t whole = n > 0 && use_avx2() ? n / 4 * 4 : 0;
    for (; i >= whole; i--) {
        buffer[2 * i + 1] = 0.0f;
        buffer[2 * i] = buffer[i];
    }
    if (whole > 0)
        expand_kernel(buffer, whole);
}

void collapse_to_real(float* buffer, int32_t n)
{
    for (ptrdiff_t i = 0; i < n; i++)
        buffer[i] = buffer[2 * i];
}

void copy_floats(const float* source, float* destination, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        destination[i] = source[i];
}

void interpolate_frame(const float* frames, Complex* out, int32_t n, float position)
{
    auto k = static_cast<int32_t>(position);
    auto f = static_cast<float>(static_cast<double>(position) - static_cast<double>(k));
    ptrdiff_t frame_floats = static_cast<ptrdiff_t>(n) + 2;
    const float* a = frames + frame_floats * k;
    const float* b = a + frame_floats;
    int32_t pairs = n / 2 + 1;
    if (f == 0.0f) {
        for (int32_t i = 0; i < pairs; i++)
            out[i] = {a[2 * i], a[2 * i + 1]};
        return;
    }
    auto mix = [f](float x, float y) {
        return static_cast<float>(static_cast<double>(x)
                                  + static_cast<double>(f) * (static_cast<double>(y) - static_cast<double>(x)));
    };
    for (int32_t i = 0; i < pairs; i++)
        out[i] = {mix(a[2 * i], b[2 * i]), mix(a[2 * i + 1], b[2 * i + 1])};
}

void mirror_spectrum(Complex* buffer, int32_t n, float scale, int conjugate)
{
    if (scale == 0.0f)
        scale = 1.0f;
    float im_factor = conjugate ? -scale : scale;
    // A float product is the double product narrowed: both are the exact
    // product correctly rounded.
    for (int32_t i = 0; i <= n / 2; i++) {
        buffer[i].re = buffer[i].re * scale;
        buffer[i].im = buffer[i].im * im_factor;
    }
    for (int32_t i = n / 2 + 1; i < n; i++)
        buffer[i] = {buffer[n - i].re, -buffer[n - i].im};
}

void ring_add(const float* values, float* ring, int32_t position, int32_t count, int32_t size)
{
    int32_t room = size - position;
    int32_t first = count <= room ? count : room;
    for (int32_t j = 0; j < first; j++)
        ring[position + j] = values[j] + ring[position + j];
    for (int32_t j = first; j < count; j++)
        ring[j - first] = values[j] + ring[j - first];
}

void ring_take(float* ring, float* out, int32_t position, int32_t count, int32_t size)
{
    int32_t room = size - position;
    int32_t first = count <= room ? count : room;
    for (int32_t j = 0; j < first; j++) {
        out[j] = ring[position + j];
        ring[position + j] = 0.0f;
    }
    for (int32_t j = first; j < count; j++) {
        out[j] = ring[j - first];
        ring[j - first] = 0.0f;
    }
}

void ring_copy(float** read, float** write, float* ring_start, float* ring_last, int32_t count)
{
    float* from = *read;
    float* to = *write;
    ptrdiff_t available = ring_last - from + 1;
    if (count < available) {
        for (int32_t i = 0; i < count; i++)
            *to++ = *from++;
    } else {
        for (ptrdiff_t i = 0; i < available; i++)
            *to++ = *from++;
        from = ring_start;
        for (ptrdiff_t i = available; i < count; i++)
            *to++ = *from++;
    }
    *read = from;
    *write = to;
}

void add_floats_to_shorts(const float* values, int16_t* samples, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        double whole = std::trunc(static_cast<double>(values[i]));
        // Values no integer type can hold (and NaN) add nothing rather than
        // convert out of range.
        int64_t add = std::fabs(whole) < 9.2e18 ? static_cast<int64_t>(whole) : 0;
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(samples[i]) + add));
    }
}

// Worked in 64 bits and narrowed, which is 32-bit arithmetic that wraps
// instead of overflowing.
int32_t count_frames(int32_t end, int32_t start, int32_t step)
{
    return static_cast<int32_t>((static_cast<int64_t>(end) - start) / step + 1);
}

int32_t frame_position(int32_t number, int32_t origin, int32_t step)
{
    return static_cast<int32_t>((static_cast<int64_t>(number) - 1) * step + origin);
}
