// The library's numerical rules written out plainly, one value at a time and
// in the order the rules give, with no reordering, caching or vector code.
// The library's fast paths must give exactly these bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "vectors.h"

namespace plain {

// These are float constants widened to double, so they keep float precision: PI here is about
// 8.7e-8 above the true value. Writing more digits would change the bits of whatever is computed
// from them.
constexpr double PI = 3.1415927f;
constexpr double TWO_PI = 6.2831855f;
constexpr double ONE_OVER_PI = 0.31830987f;

// The point where a result is rounded to float. The formulas below work in double and call this at
// fixed places; dropping a call or adding one changes the final bits.
inline float narrow(double x)
{
    return static_cast<float>(x);
}

// Entry i: (cos(i*s), -sin(i*s)), s the float 6.2831855 / n.
inline std::vector<Complex> twiddles(int32_t n)
{
    // The step is rounded to float before it is multiplied, so its error grows with i. Computing
    // the angle as i * TWO_PI / n in double would give other bits.
    float s = narrow(TWO_PI / static_cast<double>(n));
    std::vector<Complex> table(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        double angle = static_cast<double>(i) * static_cast<double>(s);
        table[i] = {narrow(std::cos(angle)), narrow(-std::sin(angle))};
    }
    return table;
}

// Decimation in frequency, in place: natural order in, bit-reversed order out, so bit_reverse must
// follow to get bins in order. The table must reach entry (count/2 - 1) * twiddle_step.
inline void butterflies(Complex* buffer, int32_t count, int32_t twiddle_step, int32_t stride, const Complex* table)
{
    if (count <= 1)
        return;
    auto at = [&](int64_t k) -> Complex& { return buffer[k * stride]; };
    int64_t span = count;
    int64_t m = 1;
    do {
        int64_t half = span / 2;
        int64_t t = 0;
        for (int64_t j = 0; j < half; j++) {
            Complex w = table[t];
            // For count 8 and step 1 the first pass reads entries 0, 1, 2, 3, the second 0, 2 and
            // the third only 0.
            t += m * twiddle_step;
            for (int64_t k = j; k < count; k += span) {
                // Both inputs are copied before the first store, because the difference below
                // still needs the old a.
                Complex a = at(k);
                Complex b = at(k + half);
                at(k) = {narrow(static_cast<double>(a.re) + static_cast<double>(b.re)),
                         narrow(static_cast<double>(a.im) + static_cast<double>(b.im))};
                double dr = static_cast<double>(a.re) - static_cast<double>(b.re);
                double di = static_cast<double>(a.im) - static_cast<double>(b.im);
                double wr = w.re, wi = w.im;
                at(k + half) = {narrow(wr * dr - wi * di), narrow(wr * di + wi * dr)};
            }
        }
        span = half;
        m = 2 * m;
    } while (m < count);
}

inline void bit_reverse(Complex* buffer, int32_t count, int32_t stride)
{
    int32_t j = 0;
    // j is i with its bits reversed; for count 8 it runs 0, 4, 2, 6, 1, 5, 3, 7. The loop stops at
    // count - 2 because the last index is its own reverse, and stepping j on from all ones would
    // never leave the inner loop.
    for (int32_t i = 0; i <= count - 2; i++) {
        // Each pair is met twice, once from either side, so swapping only when i < j keeps the
        // second meeting from undoing the first. For count 8 the swaps are 1 with 4 and 3 with 6.
        if (i < j) {
            Complex v = buffer[static_cast<int64_t>(i) * stride];
            buffer[static_cast<int64_t>(i) * stride] = buffer[static_cast<int64_t>(j) * stride];
            buffer[static_cast<int64_t>(j) * stride] = v;
        }
        int32_t k = count / 2;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

// (x.re + i x.im)(c + i s), each part formed in double and narrowed.
inline Complex product(Complex x, float c, float s)
{
    // The product of two floats is exact in double, so each part is rounded when the two products
    // are combined and again when it is narrowed.
    double xr = x.re, xi = x.im;
    return {narrow(xr * static_cast<double>(c) - xi * static_cast<double>(s)),
            narrow(xr * static_cast<double>(s) + xi * static_cast<double>(c))};
}

inline Complex add(Complex x, Complex y)
{
    return {narrow(static_cast<double>(x.re) + static_cast<double>(y.re)),
            narrow(static_cast<double>(x.im) + static_cast<double>(y.im))};
}

inline Complex conj(Complex x)
{
    return {x.re, -x.im};
}

// strided: the strided form, which also writes the conjugate upper half.
inline void split(Complex* buffer, int32_t n, int32_t stride, int32_t d, const Complex* table, bool strided)
{
    auto at = [&](int64_t k) -> Complex& { return buffer[k * stride]; };
    int64_t half = n / 2;
    // The half-size spectrum repeats after n/2 bins, so bin n/2 starts as a copy of bin 0. With
    // slot 0 at (3, 1), the step for k = 0 gives 3 + 1 = 4 in bin 0 and 3 - 1 = 2 in bin n/2, both
    // with im 0.
    if (d == 1)
        at(half) = at(0);
    for (int64_t k = 0; k <= n / 4; k++) {
        Complex w = table[k];
        float alpha = narrow((1.0 + static_cast<double>(w.im)) * 0.5);
        float beta = narrow(static_cast<double>(-d) * static_cast<double>(w.re) * 0.5);
        float gamma = narrow(1.0 - static_cast<double>(alpha));
        float delta = -beta;
        Complex low = at(k);
        Complex high = at(half - k);
        Complex lower = add(product(low, alpha, beta), product(conj(high), gamma, delta));
        at(k) = lower;
        // k = 0 is skipped because slot n is past the end, and below because slot half + 0 is the
        // bin just written.
        if (strided && k > 0)
            at(n - k) = conj(lower);
        // At k = n/4 both positions are the same slot, so this second read picks up the value just
        // stored, while low keeps the old one. Reusing the first copy would change the bits of
        // that bin.
        high = at(half - k);
        Complex upper = add(product(high, alpha, -beta), product(conj(low), gamma, -delta));
        at(half - k) = upper;
        if (strided && k > 0)
            at(half + k) = conj(upper);
    }
}

inline void real_fft_strided(Complex* buffer, int32_t n, int32_t stride, const Complex* table)
{
    if ((n >> 2) == 0)
        return;
    int32_t half = n / 2;
    // Even samples become re and odd samples im of n/2 points; the im parts of the input are not
    // read. Going upward is safe in place, since step i reads slots 2i and 2i + 1, which no
    // earlier step has written.
    for (int64_t i = 0; i < half; i++)
        buffer[i * stride] = {buffer[2 * i * stride].re, buffer[(2 * i + 1) * stride].re};
    butterflies(buffer, half, 2, stride, table);
    bit_reverse(buffer, half, stride);
    split(buffer, n, stride, 1, table, true);
}

inline void real_fft(float* buffer, int32_t n, const Complex* table)
{
    if ((n >> 2) == 0)
        return;
    // Adjacent floats already form the even and odd pairs, so no packing step is needed. The
    // buffer must have n + 2 floats, as the split writes bin n/2 behind the samples.
    auto* packed = reinterpret_cast<Complex*>(buffer);
    butterflies(packed, n / 2, 2, 1, table);
    bit_reverse(packed, n / 2, 1);
    split(packed, n, 1, 1, table, false);
}

// Split back, scale and conjugate, the half-size transform; strided names
// the form of the split.
inline void inverse_core(Complex* buffer, int32_t n, int32_t stride, float scale, const Complex* table, bool strided)
{
    split(buffer, n, stride, -1, table, strided);
    // The transform that follows has n/2 points, so the factor is doubled: a scale of 1/n becomes
    // 2/n, one over the half size.
    float g = narrow(2.0 * static_cast<double>(scale));
    // Conjugating before and after a forward transform gives the inverse, and the callers do the
    // second conjugation. Slot n/2 is scaled too, though the butterflies do not read it; in the
    // contiguous form it stays visible in the last two floats.
    for (int64_t k = 0; k <= n / 2; k++) {
        Complex& v = buffer[k * stride];
        v = {narrow(static_cast<double>(v.re) * g), narrow(static_cast<double>(v.im) * -static_cast<double>(g))};
    }
    butterflies(buffer, n / 2, 2, stride, table);
    bit_reverse(buffer, n / 2, stride);
}

inline void inverse_real_fft_strided(Complex* buffer, int32_t n, int32_t stride, float scale, const Complex* table)
{
    if ((n >> 2) == 0)
        return;
    inverse_core(buffer, n, stride, scale, table, true);
    // The unpacking runs downward because point k spreads to slots 2k and 2k + 1. Going upward, k
    // = 1 would overwrite points 2 and 3 before they were read.
    for (int64_t k = n / 2 - 1; k >= 0; k--) {
        Complex v = buffer[k * stride];
        buffer[2 * k * stride] = {v.re, 0.0f};
        buffer[(2 * k + 1) * stride] = {-v.im, 0.0f};
    }
}

inline void inverse_real_fft(float* buffer, int32_t n, float scale, const Complex* table)
{
    if ((n >> 2) == 0)
        return;
    auto* packed = reinterpret_cast<Complex*>(buffer);
    inverse_core(packed, n, 1, scale, table, false);
    for (int64_t k = n / 2 - 1; k >= 0; k--)
        packed[k].im = -packed[k].im;
}

// The wrap rule: k = trunc(d / pi), odd k stepped away from zero, then
// (d narrowed) - k pi.
inline float wrap(double d)
{
    // The cast truncates toward zero, and an odd k is moved to an even one so that whole turns are
    // removed. For d = 4, k goes from 1 to 2 and the result is about -2.283; for d = 7, k stays 2
    // and the result is about 0.717.
    auto k = static_cast<int64_t>(d * ONE_OVER_PI);
    if (k % 2 != 0)
        k += k > 0 ? 1 : -1;
    return narrow(static_cast<double>(narrow(d)) - static_cast<double>(k) * PI);
}

inline Complex polar(Complex v)
{
    float magnitude = narrow(std::hypot(static_cast<double>(v.re), static_cast<double>(v.im)));
    // A zero magnitude gets phase 0 directly, since atan2(0.0, -0.0) would return pi.
    float phase = magnitude == 0.0f ? 0.0f : narrow(std::atan2(static_cast<double>(v.im), static_cast<double>(v.re)));
    return {magnitude, phase};
}

inline void phase_advance(Complex* pairs, int32_t count, float* previous)
{
    for (int32_t i = 0; i < count; i++) {
        // The raw phase is kept for the next frame, not the wrapped difference that replaces it in
        // the pair.
        float p = pairs[i].im;
        pairs[i].im = wrap(static_cast<double>(p) - static_cast<double>(previous[i]));
        previous[i] = p;
    }
}

inline void advance_to_frequency(Complex* pairs, int32_t count, float hop, float rate)
{
    // count is n/2 + 1, so 2 * count - 2 gives n back: 513 bins mean 1024. A count of 1 would
    // divide by zero.
    double one_over_n = 1.0 / (2.0 * count - 2.0);
    float scale = narrow(static_cast<double>(rate) / (static_cast<double>(hop) * TWO_PI));
    float bin_step = narrow(static_cast<double>(rate) * one_over_n);
    float c = narrow(static_cast<double>(hop) * TWO_PI * one_over_n);
    float e = 0.0f;
    float f = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        // e is the advance a sine at the bin's centre makes in one hop, with whole turns removed.
        // What is left after subtracting it is the offset from the centre, which scale turns into
        // frequency units before the centre f is added.
        float w = wrap(static_cast<double>(pairs[i].im) - static_cast<double>(e));
        pairs[i].im = narrow(static_cast<double>(w) * static_cast<double>(scale) + static_cast<double>(f));
        double u = static_cast<double>(e) + static_cast<double>(c);
        e = narrow(u);
        // The number of turns comes from the unrounded u, but they are taken off the rounded e.
        // For u = 4 the quotient is 1 and e becomes about -2.283.
        e = narrow(static_cast<double>(e) - TWO_PI * static_cast<double>(static_cast<int64_t>(u * ONE_OVER_PI)));
        // The centre is built up by repeated float additions, so its rounding accumulates;
        // computing i * bin_step would give different bits.
        f = narrow(static_cast<double>(f) + static_cast<double>(bin_step));
    }
}

inline void apply_half_window(float* samples, const float* window, int32_t n)
{
    int32_t m = n / 2;
    for (int32_t i = 0; i <= m; i++)
        samples[i] = narrow(static_cast<double>(window[i]) * static_cast<double>(samples[i]));
    // The window stores only entries 0 to m, and the second half reads them backward. For n = 8,
    // samples 5, 6 and 7 use entries 3, 2 and 1, and the middle entry 4 is used once, by the first
    // loop.
    for (int32_t j = 1; j <= n - m - 1; j++)
        samples[m + j] = narrow(static_cast<double>(window[m - j]) * static_cast<double>(samples[m + j]));
}

} // namespace plain
