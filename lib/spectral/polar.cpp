#include "polar.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>

#include "errors.h"
#include "simd.h"

namespace {

constexpr double PI = SPECTRAL_PI;
constexpr double TWO_PI = SPECTRAL_TWO_PI;
constexpr double ONE_OVER_PI = SPECTRAL_ONE_OVER_PI;
constexpr double DB_FACTOR = 8.68589f;
constexpr double DB_TO_AMPLITUDE = 0.1151292;
constexpr double TWO_POW_52 = 4503599627370496.0;

// d truncated toward zero. Past 2^52 every double is whole already, and a NaN
// or an infinity is passed on: no out-of-range conversion to an integer.
inline double whole_part(double d)
{
    return std::fabs(d) < TWO_POW_52 ? static_cast<double>(static_cast<int64_t>(d)) : d;
}

// The wrap rule: remove the even multiple of pi found by truncating d/pi and
// stepping an odd quotient away from zero. The quotient is taken from d
// before it is narrowed; the float pi itself stays, because its product with
// the float 1/pi is just below 1.
inline float wrap_difference(double d)
{
    double q = d * ONE_OVER_PI;
    double k;
    if (std::fabs(q) < TWO_POW_52) {
        auto whole = static_cast<int64_t>(q);
        if (whole & 1)
            whole += whole > 0 ? 1 : -1;
        k = static_cast<double>(whole);
    } else {
        k = q;
        if (std::fmod(k, 2.0) != 0.0)
            k += k > 0 ? 1.0 : -1.0;
    }
    return static_cast<float>(static_cast<double>(static_cast<float>(d)) - k * PI);
}

// One step of the expected advance: e + c narrowed, then reduced by the whole
// turns that the unnarrowed sum holds, which keeps e within a turn of zero.
inline float advance_expected(float e, float c)
{
    double u = static_cast<double>(e) + static_cast<double>(c);
    auto narrowed = static_cast<float>(u);
    return static_cast<float>(static_cast<double>(narrowed) - TWO_PI * whole_part(u * ONE_OVER_PI));
}

inline void polar_of(Complex& pair)
{
    double re = pair.re;
    double im = pair.im;
    auto magnitude = static_cast<float>(std::hypot(re, im));
    pair.re = magnitude;
    pair.im = magnitude == 0.0f ? 0.0f : static_cast<float>(std::atan2(im, re));
}

inline void advance_one(Complex& pair, float& previous)
{
    float phase = pair.im;
    pair.im = wrap_difference(static_cast<double>(phase) - static_cast<double>(previous));
    previous = phase;
}

inline void frequency_one(Complex& pair, float expected, float centre, float scale)
{
    float w = wrap_difference(static_cast<double>(pair.im) - static_cast<double>(expected));
    pair.im = static_cast<float>(static_cast<double>(w) * static_cast<double>(scale) + static_cast<double>(centre));
}

// The fast kernels compute in double with an error far below 2^-40 of the
// value and keep a result only when every value within 2^-40 of it narrows to
// the same float; such a result is the float that the library functions give.
// The rare others (and inputs that are not finite) go through polar_of.
constexpr double NARROWING_MARGIN = 0x1p-40;

// The lanes (as a mask of 4 bits) whose value narrows to the same float as
// every value within the margin of it.
SPECTRAL_AVX2 inline int narrows_surely(__m256d value, __m128 narrowed)
{
    __m256d slack = _mm256_mul_pd(magnitude_of(value), splat(NARROWING_MARGIN));
    __m128 low = narrow(_mm256_sub_pd(value, slack));
    __m128 high = narrow(_mm256_add_pd(value, slack));
    return _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(low, narrowed), _mm_cmpeq_ps(high, narrowed)));
}

// atan on [-0.66, 0.66]: x + x * x^2 * P(x^2) / Q(x^2), relative error about
// 3e-16.
constexpr double ATAN_P[] = {-8.750608600031904122785e-1, -1.615753718733365076637e1, -7.500855792314704667340e1,
                             -1.228866684490136173410e2, -6.485021904942025371773e1};
constexpr double ATAN_Q[] = {2.485846490142306297962e1, 1.650270098316988542046e2, 4.328810604912902668951e2,
                             4.853903996359136964868e2, 1.945506571482613964425e2};

// Each step below runs over G groups of four bins side by side: the steps of
// one group depend on each other, and the groups give the processor
// independent work to overlap.
#define EACH_GROUP _Pragma("GCC unroll 4") for (int g = 0; g < G; g++)

// atan2(y, x) of finite values, not both zero, for G groups.
template <int G>
SPECTRAL_AVX2 inline __attribute__((always_inline)) void atan2_approx(const __m256d* y, const __m256d* x, __m256d* a)
{
    __m256d swap[G], num[G], den[G], shifted[G], t[G], t2[G], p[G], q[G];
    EACH_GROUP {
        __m256d ax = magnitude_of(x[g]);
        __m256d ay = magnitude_of(y[g]);
        swap[g] = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
        num[g] = _mm256_blendv_pd(ay, ax, swap[g]);
        den[g] = _mm256_blendv_pd(ax, ay, swap[g]);
    }
    // Above 0.66 the ratio z is first moved by pi/4: atan z = pi/4 +
    // atan((z - 1)/(z + 1)). num - den and num + den of two floats are exact
    // in double.
    EACH_GROUP {
        shifted[g] = _mm256_cmp_pd(num[g], _mm256_mul_pd(den[g], splat(0.66)), _CMP_GT_OQ);
        t[g] = _mm256_div_pd(_mm256_blendv_pd(num[g], _mm256_sub_pd(num[g], den[g]), shifted[g]),
                             _mm256_blendv_pd(den[g], _mm256_add_pd(num[g], den[g]), shifted[g]));
    }
    EACH_GROUP {
        t2[g] = _mm256_mul_pd(t[g], t[g]);
        p[g] = splat(ATAN_P[0]);
        q[g] = _mm256_add_pd(t2[g], splat(ATAN_Q[0]));
    }
    for (int i = 1; i < 5; i++)
        EACH_GROUP {
            p[g] = _mm256_add_pd(_mm256_mul_pd(p[g], t2[g]), splat(ATAN_P[i]));
            q[g] = _mm256_add_pd(_mm256_mul_pd(q[g], t2[g]), splat(ATAN_Q[i]));
        }
    EACH_GROUP {
        __m256d r = _mm256_add_pd(_mm256_mul_pd(t[g], _mm256_div_pd(_mm256_mul_pd(t2[g], p[g]), q[g])), t[g]);
        r = _mm256_add_pd(_mm256_and_pd(shifted[g], splat(std::numbers::pi / 4)), r);
        r = _mm256_blendv_pd(r, _mm256_sub_pd(splat(std::numbers::pi / 2), r), swap[g]);
        r = _mm256_blendv_pd(r, _mm256_sub_pd(splat(std::numbers::pi), r), _mm256_cmp_pd(x[g], splat(0.0), _CMP_LT_OQ));
        // The sign of y, zeros included.
        a[g] = _mm256_or_pd(r, _mm256_and_pd(y[g], splat(-0.0)));
    }
}

// cartesian_to_polar of 4G bins.
template <int G>
SPECTRAL_AVX2 inline __attribute__((always_inline)) void polar_groups(Complex* pairs)
{
    __m128 re[G], im[G], magnitude_f[G], phase_f[G];
    __m256d x[G], y[G], magnitude[G], phase[G];
    EACH_GROUP {
        load_parts(&pairs[4 * g].re, re[g], im[g]);
        x[g] = widen(re[g]);
        y[g] = widen(im[g]);
        magnitude[g] = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x[g], x[g]), _mm256_mul_pd(y[g], y[g])));
    }
    atan2_approx<G>(y, x, phase);
    int sure[G];
    EACH_GROUP {
        magnitude_f[g] = narrow(magnitude[g]);
        __m128 zero = _mm_cmpeq_ps(magnitude_f[g], _mm_setzero_ps());
        phase_f[g] = _mm_andnot_ps(zero, narrow(phase[g]));
        __m128 max = _mm_set1_ps(FLT_MAX);
        int finite = _mm_movemask_ps(
            _mm_and_ps(_mm_cmple_ps(magnitude_of(re[g]), max), _mm_cmple_ps(magnitude_of(im[g]), max)));
        sure[g] = finite & narrows_surely(magnitude[g], magnitude_f[g])
                  & (_mm_movemask_ps(zero) | narrows_surely(phase[g], phase_f[g]));
        store_parts(&pairs[4 * g].re, magnitude_f[g], phase_f[g]);
    }
    for (int g = 0; g < G; g++)
        if (sure[g] != 0xF) {
            alignas(16) float re_lanes[4], im_lanes[4];
            _mm_store_ps(re_lanes, re[g]);
            _mm_store_ps(im_lanes, im[g]);
            for (int lane = 0; lane < 4; lane++)
                if (!(sure[g] >> lane & 1)) {
                    Complex& pair = pairs[4 * g + lane];
                    pair = {re_lanes[lane], im_lanes[lane]};
                    polar_of(pair);
                }
        }
}

#undef EACH_GROUP

SPECTRAL_AVX2 void polar_kernel(Complex* pairs, int32_t count)
{
    int32_t i = 0;
    for (; i + 16 <= count; i += 16)
        polar_groups<4>(pairs + i);
    for (; i + 4 <= count; i += 4)
        polar_groups<1>(pairs + i);
    for (; i < count; i++)
        polar_of(pairs[i]);
}

// The wrap rule on four lanes while every quotient is well inside the 32-bit
// range; false (and nothing done) otherwise. narrowed is d narrowed: for a
// difference of two floats that is their float difference, the exact
// difference rounded once either way.
SPECTRAL_AVX2 inline bool wrap_lanes(__m256d d, __m128 narrowed, __m128& out)
{
    __m256d q = _mm256_mul_pd(d, splat(ONE_OVER_PI));
    if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude_of(q), splat(1e9), _CMP_LT_OQ)) != 0xF)
        return false;
    __m128i whole = _mm256_cvttpd_epi32(q);
    // Odd quotients step one further from zero.
    __m128i odd = _mm_and_si128(whole, _mm_set1_epi32(1));
    __m128i away = _mm_or_si128(_mm_srai_epi32(whole, 31), _mm_set1_epi32(1));
    whole = _mm_add_epi32(whole, _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), odd), away));
    __m256d k = _mm256_cvtepi32_pd(whole);
    out = narrow(_mm256_sub_pd(widen(narrowed), _mm256_mul_pd(k, splat(PI))));
    return true;
}

SPECTRAL_AVX2 void advance_kernel(Complex* pairs, int32_t count, float* previous)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        float* slot = &pairs[i].re;
        __m128 magnitude, phase;
        load_parts(slot, magnitude, phase);
        __m128 before = _mm_loadu_ps(previous + i);
        __m128 wrapped;
        if (!wrap_lanes(_mm256_sub_pd(widen(phase), widen(before)), _mm_sub_ps(phase, before), wrapped))
            break;
        store_parts(slot, magnitude, wrapped);
        _mm_storeu_ps(previous + i, phase);
    }
    for (; i < count; i++)
        advance_one(pairs[i], previous[i]);
}

// The expected advances e_i and centre frequencies f_i depend only on the
// step values, not on the frame: they are built once, by the very running
// sums the frequency rule gives, and reused for every frame.
struct ExpectedRun {
    float advance_step = 0;
    float frequency_step = 0;
    int32_t length = 0;
    int32_t capacity = 0;
    float* advance = nullptr;
    float* frequency = nullptr;
    double* advance_wide = nullptr; // the same values as doubles
    double* frequency_wide = nullptr;
};
ExpectedRun expected_run;

const ExpectedRun& expected_values(float c, float bin_step, int32_t count)
{
    ExpectedRun& run = expected_run;
    if (run.length >= count && std::memcmp(&run.advance_step, &c, sizeof c) == 0
        && std::memcmp(&run.frequency_step, &bin_step, sizeof bin_step) == 0)
        return run;
    if (run.capacity < count) {
        release_memory(run.advance);
        release_memory(run.frequency);
        release_memory(run.advance_wide);
        release_memory(run.frequency_wide);
        run.advance = static_cast<float*>(allocate(static_cast<size_t>(count) * sizeof(float)));
        run.frequency = static_cast<float*>(allocate(static_cast<size_t>(count) * sizeof(float)));
        run.advance_wide = static_cast<double*>(allocate(static_cast<size_t>(count) * sizeof(double)));
        run.frequency_wide = static_cast<double*>(allocate(static_cast<size_t>(count) * sizeof(double)));
        run.capacity = count;
    }
    float e = 0.0f;
    float f = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        run.advance[i] = e;
        run.frequency[i] = f;
        run.advance_wide[i] = e;
        run.frequency_wide[i] = f;
        e = advance_expected(e, c);
        f = static_cast<float>(static_cast<double>(f) + static_cast<double>(bin_step));
    }
    run.advance_step = c;
    run.frequency_step = bin_step;
    run.length = count;
    return run;
}

SPECTRAL_AVX2 void frequency_kernel(Complex* pairs, int32_t count, const ExpectedRun& run, float scale)
{
    __m256d scale4 = splat(scale);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        float* slot = &pairs[i].re;
        __m128 magnitude, advance;
        load_parts(slot, magnitude, advance);
        __m256d d = _mm256_sub_pd(widen(advance), _mm256_loadu_pd(run.advance_wide + i));
        __m128 wrapped;
        if (!wrap_lanes(d, _mm_sub_ps(advance, _mm_loadu_ps(run.advance + i)), wrapped))
            break;
        __m128 hertz = narrow(_mm256_add_pd(_mm256_mul_pd(widen(wrapped), scale4), _mm256_loadu_pd(run.frequency_wide + i)));
        store_parts(slot, magnitude, hertz);
    }
    for (; i < count; i++)
        frequency_one(pairs[i], run.advance[i], run.frequency[i], scale);
}

} // namespace

void cartesian_to_polar(Complex* pairs, int32_t count)
{
    if (use_avx2()) {
        polar_kernel(pairs, count);
        return;
    }
    for (int32_t i = 0; i < count; i++)
        polar_of(pairs[i]);
}

void polar_to_cartesian(Complex* pairs, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        double magnitude = pairs[i].re;
        double phase = pairs[i].im;
        pairs[i] = {static_cast<float>(magnitude * std::cos(phase)), static_cast<float>(magnitude * std::sin(phase))};
    }
}

void phase_advance(Complex* pairs, int32_t count, float* previous)
{
    if (use_avx2()) {
        advance_kernel(pairs, count, previous);
        return;
    }
    for (int32_t i = 0; i < count; i++)
        advance_one(pairs[i], previous[i]);
}

void accumulate_phase(Complex* pairs, int32_t count, float* accumulated)
{
    for (int32_t i = 0; i < count; i++) {
        float running = wrap_difference(static_cast<double>(pairs[i].im) + static_cast<double>(accumulated[i]));
        pairs[i].im = running;
        accumulated[i] = running;
    }
}

void advance_to_frequency(Complex* pairs, int32_t count, float hop, float rate)
{
    if (count <= 0)
        return;
    double one_over_n = 1.0 / static_cast<double>(2 * static_cast<int64_t>(count) - 2);
    auto scale = static_cast<float>(static_cast<double>(rate) / (static_cast<double>(hop) * TWO_PI));
    auto bin_step = static_cast<float>(static_cast<double>(rate) * one_over_n);
    auto c = static_cast<float>(static_cast<double>(hop) * TWO_PI * one_over_n);
    const ExpectedRun& run = expected_values(c, bin_step, count);
    if (use_avx2()) {
        frequency_kernel(pairs, count, run, scale);
        return;
    }
    for (int32_t i = 0; i < count; i++)
        frequency_one(pairs[i], run.advance[i], run.frequency[i], scale);
}

void frequency_to_advance(Complex* pairs, int32_t count, float hop, float rate, float extra)
{
    double one_over_n = 1.0 / static_cast<double>(2 * static_cast<int64_t>(count) - 2);
    auto g = static_cast<float>(TWO_PI * static_cast<double>(hop) / static_cast<double>(rate));
    auto bin_step = static_cast<float>(static_cast<double>(rate) * one_over_n);
    auto c = static_cast<float>(TWO_PI * (static_cast<double>(hop) * one_over_n + static_cast<double>(extra)));
    float e = 0.0f;
    float f = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        double x = (static_cast<double>(pairs[i].im) - static_cast<double>(f)) * static_cast<double>(g)
                   + static_cast<double>(e);
        pairs[i].im = wrap_difference(x);
        e = advance_expected(e, c);
        f = static_cast<float>(static_cast<double>(f) + static_cast<double>(bin_step));
    }
}

void amplitude_to_db(float* values, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        values[i] = static_cast<float>(std::log(static_cast<double>(values[i])) * DB_FACTOR);
}

void db_to_amplitude(float* values, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        values[i] = static_cast<float>(std::exp2(static_cast<double>(values[i]) * DB_TO_AMPLITUDE * std::numbers::log2e));
}

float wrap_phase(float x)
{
    if (!std::isfinite(x))
        return std::numeric_limits<float>::quiet_NaN();
    while (x > SPECTRAL_PI) {
        float next = x - SPECTRAL_TWO_PI;
        if (next == x)
            return static_cast<float>(std::remainder(static_cast<double>(x), TWO_PI));
        x = next;
    }
    while (x < -SPECTRAL_PI) {
        float next = x + SPECTRAL_TWO_PI;
        if (next == x)
            return static_cast<float>(std::remainder(static_cast<double>(x), TWO_PI));
        x = next;
    }
    return x;
}
