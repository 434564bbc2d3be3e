#include "windows.h"

#include <cmath>
#include <cstddef>

#include "errors.h"
#include "simd.h"
#include "strings_database.h"

namespace {

// The window keeps its own double pi, not the library's float one.
constexpr double WINDOW_PI = 3.1415926535;

// With fewer than 2 points the half window has one entry, 0/0 in its angle.
[[noreturn]] void refuse_window_size(int32_t n)
{
    format_error_text(message_text(1602), n);
    fatal_error(error_text);
}

// apply_half_window eight samples at a time; returns where each half stopped.
SPECTRAL_AVX2 void apply_kernel(float* samples, const float* window, int32_t m, int32_t n, int32_t& i, int32_t& j)
{
    for (; i + 8 <= m + 1; i += 8)
        _mm256_storeu_ps(samples + i, _mm256_mul_ps(_mm256_loadu_ps(window + i), _mm256_loadu_ps(samples + i)));
    // Window entries m - j - 7 .. m - j, read backwards.
    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (; j + 8 <= n - m; j += 8) {
        __m256 w = _mm256_permutevar8x32_ps(_mm256_loadu_ps(window + m - j - 7), backwards);
        _mm256_storeu_ps(samples + m + j, _mm256_mul_ps(w, _mm256_loadu_ps(samples + m + j)));
    }
}

} // namespace

void fill_half_window(float* buffer, int32_t n, float gain, int hann)
{
    const float a = hann ? 0.5f : 0.54f;
    const float b = hann ? 0.5f : 0.46f;
    if (!buffer)
        return;
    if (n < 2)
        refuse_window_size(n);
    int32_t m = n / 2;
    for (int32_t i = 0; i <= m; i++) {
        double angle = WINDOW_PI * static_cast<double>(i) / static_cast<double>(m);
        buffer[i] = static_cast<float>(static_cast<double>(gain)
                                       * (static_cast<double>(a) - static_cast<double>(b) * std::cos(angle)));
    }
}

float* make_half_window(int32_t n, float gain, int hann)
{
    if (n < 2)
        refuse_window_size(n);
    size_t entries = static_cast<size_t>(n / 2) + 1;
    auto* window = static_cast<float*>(allocate(entries * sizeof(float)));
    fill_half_window(window, n, gain, hann);
    return window;
}

void apply_half_window(float* samples, const float* window, int32_t n)
{
    // No samples, nothing to touch (the loop below would reach sample 0).
    if (n < 1)
        return;
    int32_t m = n / 2;
    int32_t i = 0;
    int32_t j = 1;
    if (use_avx2())
        apply_kernel(samples, window, m, n, i, j);
    // Float products: the exact product of two floats rounded once, the same
    // value as the double product narrowed.
    for (; i <= m; i++)
        samples[i] = window[i] * samples[i];
    for (; j < n - m; j++)
        samples[m + j] = window[m - j] * samples[m + j];
}
