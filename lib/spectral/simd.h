// The vector kernels of the spectral library are AVX2 code, chosen at run
// time; elsewhere the plain code runs. Neither fuses a multiply with an add,
// so both give the same bits.
#pragma once

#include <immintrin.h>

#define SPECTRAL_AVX2 __attribute__((target("avx2")))

inline bool use_avx2()
{
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return available;
}

// Four floats as doubles, and back with one rounding.
SPECTRAL_AVX2 inline __m256d widen(__m128 v)
{
    return _mm256_cvtps_pd(v);
}

SPECTRAL_AVX2 inline __m128 narrow(__m256d v)
{
    return _mm256_cvtpd_ps(v);
}

SPECTRAL_AVX2 inline __m256d splat(double x)
{
    return _mm256_set1_pd(x);
}

SPECTRAL_AVX2 inline __m256d magnitude_of(__m256d v)
{
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

SPECTRAL_AVX2 inline __m128 magnitude_of(__m128 v)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}

// The re parts and the im parts of four Complex values at p.
SPECTRAL_AVX2 inline void load_parts(const float* p, __m128& re, __m128& im)
{
    __m128 x = _mm_loadu_ps(p);
    __m128 y = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}

SPECTRAL_AVX2 inline void store_parts(float* p, __m128 re, __m128 im)
{
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}
