#include "fft.h"

#include <cstddef>
#include <cstring>

#include "errors.h"
#include "simd.h"
#include "strings_database.h"
#include "twiddle.h"

namespace {

// Radix-2 code given any other size would never finish its bit reversal.
[[noreturn]] void refuse_size(int32_t n)
{
    format_error_text(message_text(1601), n);
    fatal_error(error_text);
}

// True when a complex routine has work to do on count points.
bool complex_size_ok(int32_t count)
{
    if (count <= 1)
        return false;
    if (!is_power_of_two(count))
        refuse_size(count);
    return true;
}

// True when a real routine has work to do on n samples.
bool real_size_ok(int32_t n)
{
    if (n < 4)
        return false;
    if (!is_power_of_two(n))
        refuse_size(n);
    return true;
}

inline Complex& slot(Complex* buffer, ptrdiff_t k, ptrdiff_t stride)
{
    return buffer[k * stride];
}

inline Complex conjugate(Complex v)
{
    return {v.re, -v.im};
}

// The sum and sum of products of two floats, formed in double and narrowed.
// (A sum of two floats narrowed is also their float sum, the exact sum
// rounded once, so the vector kernels add such pairs in float.)
inline float sum(float x, float y)
{
    return static_cast<float>(static_cast<double>(x) + static_cast<double>(y));
}

// a + b and (a - b) * w, the difference and the products in double.
inline void butterfly(Complex& a, Complex& b, Complex w)
{
    Complex x = a;
    Complex y = b;
    a = {sum(x.re, y.re), sum(x.im, y.im)};
    double dr = static_cast<double>(x.re) - static_cast<double>(y.re);
    double di = static_cast<double>(x.im) - static_cast<double>(y.im);
    b = {static_cast<float>(static_cast<double>(w.re) * dr - static_cast<double>(w.im) * di),
         static_cast<float>(static_cast<double>(w.re) * di + static_cast<double>(w.im) * dr)};
}

// (xr + i xi)(c + i s) in double, narrowed.
inline Complex product(float xr, float xi, float c, float s)
{
    double re = static_cast<double>(xr), im = static_cast<double>(xi);
    return {static_cast<float>(re * static_cast<double>(c) - im * static_cast<double>(s)),
            static_cast<float>(re * static_cast<double>(s) + im * static_cast<double>(c))};
}

void butterflies(Complex* buffer, int32_t count, int32_t twiddle_step, ptrdiff_t stride, const Complex* table)
{
    ptrdiff_t m = 1;
    for (ptrdiff_t span = count; m < count; span /= 2, m *= 2) {
        ptrdiff_t half = span / 2;
        ptrdiff_t t = 0;
        for (ptrdiff_t j = 0; j < half; j++) {
            Complex w = table[t];
            t += m * twiddle_step;
            for (ptrdiff_t k = j; k < count; k += span)
                butterfly(slot(buffer, k, stride), slot(buffer, k + half, stride), w);
        }
    }
}

// The exchanges of a bit reversal depend on the count alone; they are listed
// once per count (up to 2^20 points) and replayed.
constexpr int CACHED_REVERSAL_BITS = 20;
struct ReversalList {
    int64_t pairs = 0;
    uint32_t* slots = nullptr;
};
ReversalList reversal_lists[CACHED_REVERSAL_BITS + 1];

// The exchanges of count slots, in the order of the counting rule: call
// exchange(i, j) for every i < j.
template <typename Exchange>
void each_reversal_pair(int32_t count, Exchange exchange)
{
    int32_t j = 0;
    for (int32_t i = 0; i < count - 1; i++) {
        if (i < j)
            exchange(i, j);
        int32_t k = count / 2;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

const ReversalList* reversal_list(int32_t count)
{
    int bits = __builtin_ctz(static_cast<uint32_t>(count));
    if (bits > CACHED_REVERSAL_BITS)
        return nullptr;
    ReversalList& list = reversal_lists[bits];
    if (!list.slots) {
        int64_t pairs = 0;
        each_reversal_pair(count, [&](int32_t, int32_t) { pairs++; });
        // One spare entry, so that a count with no exchanges still has a block.
        list.slots = static_cast<uint32_t*>(allocate(static_cast<size_t>(2 * pairs + 2) * sizeof(uint32_t)));
        int64_t at = 0;
        each_reversal_pair(count, [&](int32_t i, int32_t j) {
            list.slots[at++] = static_cast<uint32_t>(i);
            list.slots[at++] = static_cast<uint32_t>(j);
        });
        list.pairs = pairs;
    }
    return &list;
}

void reverse(Complex* buffer, int32_t count, ptrdiff_t stride)
{
    if (!complex_size_ok(count))
        return;
    const ReversalList* list = reversal_list(count);
    if (!list) {
        each_reversal_pair(count, [&](int32_t i, int32_t j) {
            Complex v = slot(buffer, i, stride);
            slot(buffer, i, stride) = slot(buffer, j, stride);
            slot(buffer, j, stride) = v;
        });
        return;
    }
    const uint32_t* s = list->slots;
    for (int64_t p = 0; p < list->pairs; p++, s += 2) {
        Complex v = slot(buffer, s[0], stride);
        slot(buffer, s[0], stride) = slot(buffer, s[1], stride);
        slot(buffer, s[1], stride) = v;
    }
}

struct SplitFactors {
    float alpha, beta, gamma, delta;
};

inline SplitFactors split_factors(Complex w, int32_t direction)
{
    SplitFactors f;
    f.alpha = static_cast<float>((1.0 + static_cast<double>(w.im)) * 0.5);
    f.beta = static_cast<float>(static_cast<double>(-direction) * static_cast<double>(w.re) * 0.5);
    f.gamma = static_cast<float>(1.0 - static_cast<double>(f.alpha));
    f.delta = -f.beta;
    return f;
}

// The spekto road, real_fft_strided with stride 1, runs its passes on the re
// parts and the im parts held apart (in a scratch area of the plan), so that
// four butterflies share each vector operation without shuffling. The values
// computed are those of butterflies; only where they are kept and the order
// of the butterflies within a pass differ. The twiddles of every pass, the
// bit-reversal order and the split factors are laid out once per table and
// count; that is done only for tables of the cache, whose entries never
// change.
struct PassPlan {
    const Complex* table = nullptr;
    int32_t count = 0;
    int32_t step = 0;
    double* twiddle_re = nullptr; // pass after pass: entries j * m * step, j < half
    double* twiddle_im = nullptr;
    uint32_t* reversed = nullptr; // reversed[q]: the bit reversal of q
    // The split step's factors for k = 0..count/2 as direction +1 has them,
    // each entry twice (two values share a vector); direction -1 negates beta.
    double* split_alpha = nullptr;
    double* split_beta = nullptr;
    double* split_gamma = nullptr;
    float* scratch = nullptr; // 2 * count floats for the passes
};
constexpr int PLAN_ROOM = 8;
PassPlan pass_plans[PLAN_ROOM];

bool owned_by_cache(const Complex* table, int64_t points)
{
    for (const TwiddleNode* node = twiddle_cache; node; node = node->next)
        if (node->table == table)
            return node->size == points;
    return false;
}

const PassPlan* pass_plan(const Complex* table, int32_t count, int32_t step)
{
    for (const PassPlan& plan : pass_plans)
        if (plan.table == table && plan.count == count && plan.step == step)
            return &plan;
    if (count > (1 << CACHED_REVERSAL_BITS) || !owned_by_cache(table, static_cast<int64_t>(count) * step))
        return nullptr;
    PassPlan* plan = nullptr;
    for (PassPlan& free_plan : pass_plans)
        if (!free_plan.table) {
            plan = &free_plan;
            break;
        }
    if (!plan)
        return nullptr;
    auto entries = static_cast<size_t>(count);
    plan->twiddle_re = static_cast<double*>(allocate(entries * sizeof(double)));
    plan->twiddle_im = static_cast<double*>(allocate(entries * sizeof(double)));
    plan->reversed = static_cast<uint32_t*>(allocate(entries * sizeof(uint32_t)));
    ptrdiff_t at = 0;
    for (ptrdiff_t m = 1, span = count; m < count; m *= 2, span /= 2)
        for (ptrdiff_t j = 0; j < span / 2; j++, at++) {
            plan->twiddle_re[at] = table[j * m * step].re;
            plan->twiddle_im[at] = table[j * m * step].im;
        }
    for (int32_t q = 0; q < count; q++)
        plan->reversed[q] = static_cast<uint32_t>(q);
    each_reversal_pair(count, [&](int32_t i, int32_t j) {
        plan->reversed[i] = static_cast<uint32_t>(j);
        plan->reversed[j] = static_cast<uint32_t>(i);
    });
    plan->scratch = static_cast<float*>(allocate(2 * entries * sizeof(float)));
    auto factors = 2 * (entries / 2 + 1);
    plan->split_alpha = static_cast<double*>(allocate(factors * sizeof(double)));
    plan->split_beta = static_cast<double*>(allocate(factors * sizeof(double)));
    plan->split_gamma = static_cast<double*>(allocate(factors * sizeof(double)));
    for (size_t k = 0; k < factors / 2; k++) {
        SplitFactors f = split_factors(table[k], 1);
        plan->split_alpha[2 * k] = plan->split_alpha[2 * k + 1] = f.alpha;
        plan->split_beta[2 * k] = plan->split_beta[2 * k + 1] = f.beta;
        plan->split_gamma[2 * k] = plan->split_gamma[2 * k + 1] = f.gamma;
    }
    plan->table = table;
    plan->count = count;
    plan->step = step;
    return plan;
}

// Four butterflies: (ar, ai) and (br, bi) the re and im of their a and b
// slots, (wr, wi) their twiddles; a becomes a + b and b becomes (a - b) * w.
SPECTRAL_AVX2 inline void butterfly_quad(__m128& ar, __m128& ai, __m128& br, __m128& bi, __m256d wr, __m256d wi)
{
    __m256d dr = _mm256_sub_pd(widen(ar), widen(br));
    __m256d di = _mm256_sub_pd(widen(ai), widen(bi));
    ar = _mm_add_ps(ar, br);
    ai = _mm_add_ps(ai, bi);
    br = narrow(_mm256_sub_pd(_mm256_mul_pd(wr, dr), _mm256_mul_pd(wi, di)));
    bi = narrow(_mm256_add_pd(_mm256_mul_pd(wr, di), _mm256_mul_pd(wi, dr)));
}

// The real parts and the imaginary parts of four packed values z_k..z_(k+3),
// z_k = (float 4k, float 4k + 2) of samples held in the re of Complex slots.
SPECTRAL_AVX2 inline void load_packed(const float* p, __m128& re, __m128& im)
{
    __m128 first = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    __m128 second = _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), _MM_SHUFFLE(2, 0, 2, 0));
    re = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}

// The passes of count >= 8 points down to span 8. The first reads the packed
// samples straight from data and writes separate re and im arrays; the
// others work on those arrays. Returns where the twiddles of span 4 begin.
SPECTRAL_AVX2 ptrdiff_t split_passes_kernel(const float* data, float* re, float* im, int32_t count,
                                            const double* twiddle_re, const double* twiddle_im)
{
    ptrdiff_t quarter = count / 2;
    for (ptrdiff_t j = 0; j < quarter; j += 4) {
        __m128 ar, ai, br, bi;
        load_packed(data + 4 * j, ar, ai);
        load_packed(data + 4 * (j + quarter), br, bi);
        butterfly_quad(ar, ai, br, bi, _mm256_loadu_pd(twiddle_re + j), _mm256_loadu_pd(twiddle_im + j));
        _mm_storeu_ps(re + j, ar);
        _mm_storeu_ps(im + j, ai);
        _mm_storeu_ps(re + j + quarter, br);
        _mm_storeu_ps(im + j + quarter, bi);
    }
    ptrdiff_t at = quarter;
    for (ptrdiff_t span = quarter; span >= 8; at += span / 2, span /= 2) {
        ptrdiff_t half = span / 2;
        const double* wr = twiddle_re + at;
        const double* wi = twiddle_im + at;
        for (ptrdiff_t base = 0; base < count; base += span)
            for (ptrdiff_t j = 0; j < half; j += 4) {
                float* pa_re = re + base + j;
                float* pa_im = im + base + j;
                __m128 ar = _mm_loadu_ps(pa_re), ai = _mm_loadu_ps(pa_im);
                __m128 br = _mm_loadu_ps(pa_re + half), bi = _mm_loadu_ps(pa_im + half);
                butterfly_quad(ar, ai, br, bi, _mm256_loadu_pd(wr + j), _mm256_loadu_pd(wi + j));
                _mm_storeu_ps(pa_re, ar);
                _mm_storeu_ps(pa_im, ai);
                _mm_storeu_ps(pa_re + half, br);
                _mm_storeu_ps(pa_im + half, bi);
            }
    }
    return at;
}

// Spans 4 and 2 on the four slots of a group, the group's slots in the lanes
// of the transposed rows: first slots 0, 2 and 1, 3 with the two twiddles of
// span 4 (wr, wi entries 0 and 1), then 0, 1 and 2, 3 with entry 0 of span 2.
SPECTRAL_AVX2 inline void last_passes(__m128 (&re)[4], __m128 (&im)[4], const double* wr, const double* wi)
{
    butterfly_quad(re[0], im[0], re[2], im[2], splat(wr[0]), splat(wi[0]));
    butterfly_quad(re[1], im[1], re[3], im[3], splat(wr[1]), splat(wi[1]));
    butterfly_quad(re[0], im[0], re[1], im[1], splat(wr[2]), splat(wi[2]));
    butterfly_quad(re[2], im[2], re[3], im[3], splat(wr[2]), splat(wi[2]));
}

// Spans 4 and 2 and the bit reversal from the re and im arrays into Complex
// slots, count >= 16. With q = (top two bits, middle bits, low two bits),
// the reversal of q is (reversed low bits, reversed middle, reversed top
// bits): for one middle, the four groups of four slots at the reversed
// middle, a quarter apart, transposed, give in lane order the values that
// four runs of the output take. Those groups are also what the last two
// passes work on, each on its own.
SPECTRAL_AVX2 void last_passes_reverse_kernel(const float* re, const float* im, Complex* buffer, int32_t count,
                                              const uint32_t* reversed, const double* wr, const double* wi)
{
    ptrdiff_t quarter = count / 4;
    float* out = &buffer[0].re;
    for (ptrdiff_t middle = 0; middle < quarter; middle += 4) {
        ptrdiff_t from = reversed[middle];
        // Groups at 0, 2, 1 and 3 quarters: the reversals of low bits 0..3.
        __m128 r[4] = {_mm_loadu_ps(re + from), _mm_loadu_ps(re + from + 2 * quarter),
                       _mm_loadu_ps(re + from + quarter), _mm_loadu_ps(re + from + 3 * quarter)};
        __m128 i[4] = {_mm_loadu_ps(im + from), _mm_loadu_ps(im + from + 2 * quarter),
                       _mm_loadu_ps(im + from + quarter), _mm_loadu_ps(im + from + 3 * quarter)};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        _MM_TRANSPOSE4_PS(i[0], i[1], i[2], i[3]);
        last_passes(r, i, wr, wi);
        // Slot e of the groups goes to the run of top bits reversed(e).
        constexpr int slot_of_top[4] = {0, 2, 1, 3};
        for (int top = 0; top < 4; top++) {
            float* to = out + 2 * (top * quarter + middle);
            int e = slot_of_top[top];
            _mm_storeu_ps(to, _mm_unpacklo_ps(r[e], i[e]));
            _mm_storeu_ps(to + 4, _mm_unpackhi_ps(r[e], i[e]));
        }
    }
}

// real_fft_strided's packing, passes and bit reversal for stride 1 and
// n >= 16: the samples (re of n slots) become Z_0..Z_(n/2 - 1) in slots
// 0..n/2 - 1. The passes run on the plan's scratch arrays.
SPECTRAL_AVX2 void packed_transform_kernel(Complex* buffer, int32_t n, const PassPlan& plan)
{
    auto count = n / 2;
    float* re = plan.scratch;
    float* im = re + count;
    ptrdiff_t at = split_passes_kernel(&buffer[0].re, re, im, count, plan.twiddle_re, plan.twiddle_im);
    const double* wr = plan.twiddle_re + at;
    const double* wi = plan.twiddle_im + at;
    if (count >= 16) {
        last_passes_reverse_kernel(re, im, buffer, count, plan.reversed, wr, wi);
        return;
    }
    // Eight points: one group of four slots per row of a transposition.
    __m128 r[4] = {_mm_loadu_ps(re), _mm_loadu_ps(re + 4), _mm_setzero_ps(), _mm_setzero_ps()};
    __m128 i[4] = {_mm_loadu_ps(im), _mm_loadu_ps(im + 4), _mm_setzero_ps(), _mm_setzero_ps()};
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    _MM_TRANSPOSE4_PS(i[0], i[1], i[2], i[3]);
    last_passes(r, i, wr, wi);
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    _MM_TRANSPOSE4_PS(i[0], i[1], i[2], i[3]);
    _mm_storeu_ps(re, r[0]);
    _mm_storeu_ps(re + 4, r[1]);
    _mm_storeu_ps(im, i[0]);
    _mm_storeu_ps(im + 4, i[1]);
    for (ptrdiff_t q = 0; q < count; q++) {
        uint32_t from = plan.reversed[q];
        buffer[q] = {re[from], im[from]};
    }
}

// One k of the split step. mirror: also write the conjugate upper half.
inline void split_one(Complex* buffer, ptrdiff_t k, ptrdiff_t half, ptrdiff_t n, ptrdiff_t stride,
                      int32_t direction, Complex w, bool mirror)
{
    SplitFactors f = split_factors(w, direction);
    Complex low = slot(buffer, k, stride);
    Complex high = slot(buffer, half - k, stride);
    Complex p1 = product(low.re, low.im, f.alpha, f.beta);
    Complex p2 = product(high.re, -high.im, f.gamma, f.delta);
    Complex lower = {sum(p1.re, p2.re), sum(p1.im, p2.im)};
    slot(buffer, k, stride) = lower;
    if (mirror && k > 0)
        slot(buffer, n - k, stride) = conjugate(lower);
    // Read again: at k = n/4 this is the value just written.
    high = slot(buffer, half - k, stride);
    Complex p3 = product(high.re, high.im, f.alpha, -f.beta);
    Complex p4 = product(low.re, -low.im, f.gamma, -f.delta);
    Complex upper = {sum(p3.re, p4.re), sum(p3.im, p4.im)};
    slot(buffer, half - k, stride) = upper;
    if (mirror && k > 0)
        slot(buffer, half + k, stride) = conjugate(upper);
}

// (x + i y)(c + i s) for two Complex values at once, narrowed; c and s hold
// each value's factor twice.
SPECTRAL_AVX2 inline __m128 product_pair(__m256d x, __m256d c, __m256d s)
{
    __m256d crossed = _mm256_permute_pd(x, 0x5);
    return narrow(_mm256_addsub_pd(_mm256_mul_pd(x, c), _mm256_mul_pd(crossed, s)));
}

// The two Complex values of v in the other order.
SPECTRAL_AVX2 inline __m128 swap_pair(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
}

SPECTRAL_AVX2 inline __m128 conjugate_pair(__m128 v)
{
    return _mm_xor_ps(v, _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f));
}

// Two k of split_one (stride 1), k and k + 1; the k of one call touch no
// slot of another.
SPECTRAL_AVX2 inline __attribute__((always_inline)) void split_pair(float* data, ptrdiff_t k, ptrdiff_t half,
                                                                    ptrdiff_t n, __m256d minus_direction,
                                                                    const Complex* table, bool mirror)
{
    const __m256d one = splat(1.0);
    const __m256d one_half = splat(0.5);
    const __m256d sign = splat(-0.0);
    __m256d w = widen(_mm_loadu_ps(&table[k].re));
    __m256d w_re = _mm256_movedup_pd(w);
    __m256d w_im = _mm256_permute_pd(w, 0xF);
    __m256d alpha = widen(narrow(_mm256_mul_pd(_mm256_add_pd(one, w_im), one_half)));
    __m256d beta = widen(narrow(_mm256_mul_pd(_mm256_mul_pd(minus_direction, w_re), one_half)));
    __m256d gamma = widen(narrow(_mm256_sub_pd(one, alpha)));
    __m256d delta = _mm256_xor_pd(beta, sign);
    __m128 low = _mm_loadu_ps(data + 2 * k);
    // Slots half - k and half - k - 1, in the order of k.
    __m128 high = swap_pair(_mm_loadu_ps(data + 2 * (half - k - 1)));
    __m128 lower = _mm_add_ps(product_pair(widen(low), alpha, beta),
                              product_pair(widen(conjugate_pair(high)), gamma, delta));
    __m128 upper = _mm_add_ps(product_pair(widen(high), alpha, _mm256_xor_pd(beta, sign)),
                              product_pair(widen(conjugate_pair(low)), gamma, _mm256_xor_pd(delta, sign)));
    _mm_storeu_ps(data + 2 * k, lower);
    _mm_storeu_ps(data + 2 * (half - k - 1), swap_pair(upper));
    if (mirror) {
        _mm_storeu_ps(data + 2 * (n - k - 1), swap_pair(conjugate_pair(lower)));
        _mm_storeu_ps(data + 2 * (half + k), conjugate_pair(upper));
    }
}

// split_pair with the factors of a plan: beta is the plan's times -direction
// (an exact negation), and a conjugate of a widened value is the widened
// conjugate.
SPECTRAL_AVX2 inline __attribute__((always_inline)) void planned_split_pair(float* data, ptrdiff_t k, ptrdiff_t half,
                                                                            ptrdiff_t n, __m256d beta_sign,
                                                                            const PassPlan& plan, bool mirror)
{
    const __m256d sign = splat(-0.0);
    const __m256d conjugate_sign = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
    __m256d alpha = _mm256_loadu_pd(plan.split_alpha + 2 * k);
    __m256d beta = _mm256_xor_pd(_mm256_loadu_pd(plan.split_beta + 2 * k), beta_sign);
    __m256d gamma = _mm256_loadu_pd(plan.split_gamma + 2 * k);
    __m256d minus_beta = _mm256_xor_pd(beta, sign);
    __m256d low = widen(_mm_loadu_ps(data + 2 * k));
    // Slots half - k and half - k - 1, in the order of k.
    __m256d high = widen(swap_pair(_mm_loadu_ps(data + 2 * (half - k - 1))));
    __m256d low_conjugate = _mm256_xor_pd(low, conjugate_sign);
    __m256d high_conjugate = _mm256_xor_pd(high, conjugate_sign);
    // delta = -beta.
    __m128 lower = _mm_add_ps(product_pair(low, alpha, beta), product_pair(high_conjugate, gamma, minus_beta));
    __m128 upper = _mm_add_ps(product_pair(high, alpha, minus_beta), product_pair(low_conjugate, gamma, beta));
    _mm_storeu_ps(data + 2 * k, lower);
    _mm_storeu_ps(data + 2 * (half - k - 1), swap_pair(upper));
    if (mirror) {
        _mm_storeu_ps(data + 2 * (n - k - 1), swap_pair(conjugate_pair(lower)));
        _mm_storeu_ps(data + 2 * (half + k), conjugate_pair(upper));
    }
}

SPECTRAL_AVX2 ptrdiff_t planned_split_kernel(Complex* buffer, ptrdiff_t first, ptrdiff_t last, ptrdiff_t half,
                                             ptrdiff_t n, int32_t direction, const PassPlan& plan, bool mirror)
{
    float* data = &buffer[0].re;
    const __m256d beta_sign = splat(direction == 1 ? 0.0 : -0.0);
    ptrdiff_t k = first;
    for (; k + 4 <= last; k += 4) {
        planned_split_pair(data, k, half, n, beta_sign, plan, mirror);
        planned_split_pair(data, k + 2, half, n, beta_sign, plan, mirror);
    }
    for (; k + 2 <= last; k += 2)
        planned_split_pair(data, k, half, n, beta_sign, plan, mirror);
    return k;
}

// split_one for k = first, first + 1, ... below last (stride 1); returns
// where it stopped.
SPECTRAL_AVX2 ptrdiff_t split_kernel(Complex* buffer, ptrdiff_t first, ptrdiff_t last, ptrdiff_t half, ptrdiff_t n,
                                     int32_t direction, const Complex* table, bool mirror)
{
    float* data = &buffer[0].re;
    const __m256d minus_direction = splat(-direction);
    ptrdiff_t k = first;
    // Two pairs at a time give the processor independent work to overlap.
    for (; k + 4 <= last; k += 4) {
        split_pair(data, k, half, n, minus_direction, table, mirror);
        split_pair(data, k + 2, half, n, minus_direction, table, mirror);
    }
    for (; k + 2 <= last; k += 2)
        split_pair(data, k, half, n, minus_direction, table, mirror);
    return k;
}

void split(Complex* buffer, int32_t n, ptrdiff_t stride, int32_t direction, const Complex* table, bool mirror)
{
    if (!real_size_ok(n))
        return;
    ptrdiff_t half = n / 2;
    ptrdiff_t quarter = n / 4;
    if (direction == 1)
        slot(buffer, half, stride) = slot(buffer, 0, stride);
    split_one(buffer, 0, half, n, stride, direction, table[0], mirror);
    ptrdiff_t k = 1;
    if (stride == 1 && use_avx2()) {
        const PassPlan* plan = pass_plan(table, static_cast<int32_t>(half), 2);
        k = plan ? planned_split_kernel(buffer, 1, quarter, half, n, direction, *plan, mirror)
                 : split_kernel(buffer, 1, quarter, half, n, direction, table, mirror);
    }
    for (; k <= quarter; k++)
        split_one(buffer, k, half, n, stride, direction, table[k], mirror);
}

// Slot i becomes (re of slot 2i, re of slot 2i + 1), ascending, which never
// overwrites a slot still to be read.
void pack(Complex* buffer, int32_t n, ptrdiff_t stride)
{
    if (stride == 1) {
        // Contiguous, this keeps every other float.
        float* data = &buffer[0].re;
        for (ptrdiff_t i = 0; i < n; i++)
            data[i] = data[2 * i];
        return;
    }
    for (ptrdiff_t i = 0; i < n / 2; i++)
        slot(buffer, i, stride) = {slot(buffer, 2 * i, stride).re, slot(buffer, 2 * i + 1, stride).re};
}

void inverse_core(Complex* buffer, int32_t n, ptrdiff_t stride, float scale, const Complex* table)
{
    ptrdiff_t half = n / 2;
    // The conjugate upper half the strided split writes is overwritten by
    // the unpacking, so it is not written at all.
    split(buffer, n, stride, -1, table, false);
    auto g = static_cast<float>(2.0 * static_cast<double>(scale));
    float minus_g = -g;
    // Float products here and in scale_conjugate: the exact product of two
    // floats rounded once is the double product narrowed.
    for (ptrdiff_t k = 0; k <= half; k++) {
        Complex& v = slot(buffer, k, stride);
        v = {v.re * g, v.im * minus_g};
    }
    butterflies(buffer, n / 2, 2, stride, table);
    reverse(buffer, n / 2, stride);
}

} // namespace

int is_power_of_two(int32_t n)
{
    if (n <= 1)
        return n == 1;
    while (n % 2 == 0 && n > 1)
        n /= 2;
    return n == 1;
}

int imaginary_parts_zero(const Complex* values, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        uint32_t bits;
        std::memcpy(&bits, &values[i].im, sizeof bits);
        if (bits & 0x7fffffffu)
            return 0;
    }
    return 1;
}

void bit_reverse_strided(Complex* buffer, int32_t count, int32_t stride)
{
    reverse(buffer, count, stride);
}

void bit_reverse(Complex* buffer, int32_t count)
{
    reverse(buffer, count, 1);
}

void fft_butterflies_strided(Complex* buffer, int32_t count, int32_t twiddle_step, int32_t stride,
                             const Complex* table)
{
    if (complex_size_ok(count))
        butterflies(buffer, count, twiddle_step, stride, table);
}

void fft_butterflies(Complex* buffer, int32_t count, int32_t twiddle_step, const Complex* table)
{
    if (complex_size_ok(count))
        butterflies(buffer, count, twiddle_step, 1, table);
}

void complex_fft_strided(Complex* buffer, int32_t count, int32_t stride, const Complex* table)
{
    if (!complex_size_ok(count))
        return;
    butterflies(buffer, count, 1, stride, table);
    reverse(buffer, count, stride);
}

void real_fft_strided(Complex* buffer, int32_t n, int32_t stride, const Complex* table)
{
    if (!real_size_ok(n))
        return;
    const PassPlan* plan = stride == 1 && n >= 16 && use_avx2() ? pass_plan(table, n / 2, 2) : nullptr;
    if (plan) {
        packed_transform_kernel(buffer, n, *plan);
    } else {
        pack(buffer, n, stride);
        butterflies(buffer, n / 2, 2, stride, table);
        reverse(buffer, n / 2, stride);
    }
    split(buffer, n, stride, 1, table, true);
}

void real_fft(float* buffer, int32_t n, const Complex* table)
{
    if (!real_size_ok(n))
        return;
    // n consecutive floats read as n/2 Complex values are the packed samples.
    auto* packed = reinterpret_cast<Complex*>(buffer);
    butterflies(packed, n / 2, 2, 1, table);
    reverse(packed, n / 2, 1);
    split(packed, n, 1, 1, table, false);
}

void real_fft_split_strided(Complex* buffer, int32_t n, int32_t stride, int32_t direction, const Complex* table)
{
    split(buffer, n, stride, direction, table, true);
}

void real_fft_split(Complex* buffer, int32_t n, int32_t direction, const Complex* table)
{
    split(buffer, n, 1, direction, table, false);
}

void inverse_real_fft_strided(Complex* buffer, int32_t n, int32_t stride, float scale, const Complex* table)
{
    if (!real_size_ok(n))
        return;
    inverse_core(buffer, n, stride, scale, table);
    // Top down, so that slot k is read before slots 2k and 2k + 1 are written.
    for (ptrdiff_t k = n / 2 - 1; k >= 0; k--) {
        Complex v = slot(buffer, k, stride);
        slot(buffer, 2 * k, stride) = {v.re, 0.0f};
        slot(buffer, 2 * k + 1, stride) = {-v.im, 0.0f};
    }
}

void inverse_real_fft(float* buffer, int32_t n, float scale, const Complex* table)
{
    if (!real_size_ok(n))
        return;
    auto* packed = reinterpret_cast<Complex*>(buffer);
    inverse_core(packed, n, 1, scale, table);
    for (ptrdiff_t k = n / 2 - 1; k >= 0; k--)
        packed[k].im = -packed[k].im;
}

void scale_conjugate(Complex* values, int32_t count, float factor)
{
    float minus_factor = -factor;
    for (int32_t i = 0; i < count; i++)
        values[i] = {values[i].re * factor, values[i].im * minus_factor};
}

void real_fft_2d(Complex* buffer, int32_t n, int32_t rows, const Complex* table)
{
    for (ptrdiff_t r = 0; r < rows; r++)
        real_fft_strided(buffer + r * n, n, 1, table);
    for (ptrdiff_t c = 0; c < n; c++) {
        fft_butterflies_strided(buffer + c, rows, 1, n, table);
        bit_reverse_strided(buffer + c, rows, n);
    }
}
