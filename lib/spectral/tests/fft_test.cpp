/*
 * Checks the transforms in two ways: by value against a DFT summed directly in double, within a
 * tolerance, and bit for bit against the functions in namespace plain. The tests build a seeded
 * input with the helpers at the top, run a library call in place on one copy and the reference on
 * another, then compare slot by slot; strided buffers carry sentinels, so a write between slots
 * shows too. Twiddle tables come from a cache that tests in one process share, which is why the
 * cache test needs sizes that the other tests do not ask for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fft.h"
#include "plain_rules.h"
#include "spectral_test.h"
#include "twiddle.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

// e^(-2 pi i j/n) in double for j = 0..n-1.
Spectrum exact_twiddles(size_t n)
{
    Spectrum w(n);
    // Each angle is formed from j itself rather than by multiplying the previous entry, so
    // rounding errors do not build up along the table.
    for (size_t j = 0; j < n; j++)
        w[j] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n));
    return w;
}

// Bin k of the double-precision DFT of x.
std::complex<double> dft_bin(const Spectrum& x, const Spectrum& w, size_t k)
{
    // w must hold x.size() entries. The factors repeat with period n, so the exponent k * t is
    // folded back into the table: for n = 8, k = 3, t = 5 the product 15 picks entry 7. One bin
    // costs n products.
    std::complex<double> sum = 0;
    size_t n = x.size();
    for (size_t t = 0; t < n; t++)
        sum += x[t] * w[(k * t) % n];
    return sum;
}

// The Euclidean length of x; std::norm gives the squared magnitude, hence the root at the end. By
// Parseval it is also the root mean square size of a DFT bin, so a limit proportional to it is a
// relative error on a typical bin.
double norm(const Spectrum& x)
{
    double s = 0;
    for (auto v : x)
        s += std::norm(v);
    return std::sqrt(s);
}

std::complex<double> as_double(Complex v)
{
    return {v.re, v.im};
}

// Bins to check: all of them for small n, else a spread including the edges.
std::vector<size_t> bins_to_check(size_t n)
{
    std::vector<size_t> bins;
    // Checking every bin costs n * n products, which is affordable up to 1024 but is over four
    // billion at 65536. Larger sizes take 8 fixed bins and 40 drawn ones, 48 in all; a bin may
    // come up twice, which does no harm.
    if (n <= 1024) {
        for (size_t k = 0; k < n; k++)
            bins.push_back(k);
        return bins;
    }
    bins = {0, 1, 2, n / 4, n / 2 - 1, n / 2, n / 2 + 1, n - 1};
    // Seeding with n makes a given size check the same bins on each run, so a failure can be
    // repeated.
    std::mt19937 generator(static_cast<uint32_t>(n));
    for (int i = 0; i < 40; i++)
        bins.push_back(generator() % n);
    return bins;
}

// The sentinel between strided slots: any change to it shows.
constexpr Complex SENTINEL = {-123.25f, 456.5f};

// A real frame of n samples in slots of the given stride, with garbage in the
// im parts (which the transform must ignore) and sentinels between slots.
std::vector<Complex> strided_frame(const std::vector<float>& x, size_t stride)
{
    // The last sample is followed by stride - 1 sentinels as well. Four samples at stride 3 give
    // 12 elements with samples at 0, 3, 6 and 9, so a write just past the last slot lands on 10 or
    // 11 and is seen.
    std::vector<Complex> buffer(x.size() * stride, SENTINEL);
    for (size_t k = 0; k < x.size(); k++)
        buffer[k * stride] = {x[k], 99.0f + static_cast<float>(k)};
    return buffer;
}

// Stride 3 is first tied to stride 1 bit for bit, and the contiguous form to the lower half of the
// same result. After that only the stride 1 spectrum has to be measured against the DFT.
TEST(RealFft, MatchesDoubleDftWithExactSymmetry)
{
    for (int32_t n = 4; n <= 65536; n *= 2) {
        SCOPED_TRACE(n);
        std::vector<float> x = random_floats(static_cast<size_t>(n), static_cast<uint32_t>(n));
        const Complex* table = get_twiddle_table(nullptr, n);
        std::vector<Complex> one = strided_frame(x, 1);
        std::vector<Complex> three = strided_frame(x, 3);
        real_fft_strided(one.data(), n, 1, table);
        real_fft_strided(three.data(), n, 3, table);

        for (int32_t k = 0; k < n; k++) {
            ASSERT_TRUE(same_float(three[3 * k].re, one[k].re) && same_float(three[3 * k].im, one[k].im)) << k;
            for (int e = 1; e < 3 && 3 * k + e < 3 * n; e++)
                ASSERT_TRUE(same_float(three[3 * k + e].re, SENTINEL.re) && same_float(three[3 * k + e].im, SENTINEL.im));
        }
        // Bins 0 and n/2 of a real signal are real. EXPECT_EQ compares by value here, so a zero of
        // either sign passes.
        EXPECT_EQ(one[0].im, 0.0f);
        EXPECT_EQ(one[n / 2].im, 0.0f);
        // Bins 0 and n/2 are their own mirrors and are left out. For n = 8 the pairs are 1 with 7,
        // 2 with 6 and 3 with 5.
        for (int32_t k = 1; k < n / 2; k++)
            ASSERT_TRUE(same_float(one[n - k].re, one[k].re) && same_float(one[n - k].im, -one[k].im)) << k;

        // The contiguous form gives the same lower half bit for bit.
        std::vector<float> packed(x);
        // The contiguous form returns n/2 + 1 complex bins, which take n + 2 floats, two more than
        // the samples. The filler 5.0 must be overwritten by bin n/2, or the loop below fails at k
        // = n/2.
        packed.resize(static_cast<size_t>(n) + 2, 5.0f);
        real_fft(packed.data(), n, table);
        for (int32_t k = 0; k <= n / 2; k++)
            ASSERT_TRUE(same_float(packed[2 * k], one[k].re) && same_float(packed[2 * k + 1], one[k].im)) << k;

        Spectrum exact(x.begin(), x.end());
        Spectrum w = exact_twiddles(static_cast<size_t>(n));
        // The bound follows the size of the whole input, not of the single bin, because a bin that
        // is small through cancellation still carries the rounding error of the large terms in it.
        double limit = 3e-6 * norm(exact);
        for (size_t k : bins_to_check(static_cast<size_t>(n)))
            ASSERT_LE(std::abs(as_double(one[k]) - dft_bin(exact, w, k)), limit) << "bin " << k;
    }
}

// Inputs of the kinds a transform meets: plain noise, spekto's scale with a
// window's zero edges, a wide spread of magnitudes, and sparse values with
// zeros of both signs and denormals.
std::vector<float> input_kind(int kind, size_t n, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (size_t t = 0; t < n; t++) {
        // One value is drawn for each sample before the kind is looked at; kinds 2 and 3 draw a
        // second one. The generator is local, so the same kind, n and seed give the same samples
        // again.
        float u = unit(generator);
        switch (kind) {
        case 0:
            x[t] = u;
            break;
        case 1: {
            // The window is 0 at t = 0 and reaches 1 at t = n/2; for n = 4 its values are 0, 0.5,
            // 1 and 0.5.
            double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n));
            x[t] = static_cast<float>(hann * (20000.0 * std::sin(0.07 * static_cast<double>(t)) + 3000.0 * u));
            break;
        }
        case 2:
            // The exponent lies between -30 and 30, so magnitudes run from 1e-30 to 1e30, with the
            // sign taken from u. Even 65536 terms of 1e30 add up to about 6.6e34, well inside the
            // float range, so sums do not become infinite.
            x[t] = std::copysign(std::pow(10.0f, 30.0f * unit(generator)), u);
            break;
        default: {
            // Two of the six choices are denormals: the smallest positive float, and -1e-40, which
            // is below the smallest normal float of about 1.2e-38. Code that flushes denormals to
            // zero would give different bits here.
            const float sparse[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1e-40f, u, 1e6f * u};
            x[t] = sparse[generator() % 6];
        }
        }
    }
    return x;
}

// Compares want.size() elements, so got must be at least that long. It stops at the first
// difference and describes it in where, which stays unchanged when all agree.
bool same_slots(const std::vector<Complex>& got, const std::vector<Complex>& want, std::string& where)
{
    for (size_t i = 0; i < want.size(); i++)
        if (!same_float(got[i].re, want[i].re) || !same_float(got[i].im, want[i].im)) {
            char text[160];
            // The %a format prints the exact value in hexadecimal, so a difference in the last
            // bit, or only in the sign of a zero, can be read from the message.
            std::snprintf(text, sizeof text, "element %zu: (%a, %a) instead of (%a, %a)", i, got[i].re, got[i].im,
                          want[i].re, want[i].im);
            where = text;
            return false;
        }
    return true;
}

TEST(TwiddleCache, TableBitsFollowTheFloatStep)
{
    for (int32_t n : {3, 5, 1000, 1024, 65536}) {
        const Complex* table = get_twiddle_table(nullptr, n);
        std::vector<Complex> want = plain::twiddles(n);
        std::string where;
        // The condition is evaluated before the message is streamed, so where is already filled
        // when it is printed.
        EXPECT_TRUE(same_slots(std::vector<Complex>(table, table + n), want, where)) << n << " " << where;
    }
}

// Every road through the real transforms (the cached table's fast road at
// stride 1, the plain road for a table of the caller's and for other strides,
// the contiguous forms and the inverses) gives the bits of the rules as written.
TEST(RealFft, SameBitsAsThePlainRules)
{
    // The reference always reads its own table, while the library is run with both tables. Both
    // hold the same bits, so a mismatch with only one of them points to the road chosen for that
    // table.
    for (int32_t n = 4; n <= 65536; n *= 2) {
        const Complex* cached = get_twiddle_table(nullptr, n);
        std::vector<Complex> own = plain::twiddles(n);
        for (int kind = 0; kind < 4; kind++) {
            std::vector<float> x = input_kind(kind, static_cast<size_t>(n), static_cast<uint32_t>(n + kind));
            for (int32_t stride : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "n " << n << ", kind " << kind << ", stride " << stride);
                std::vector<Complex> want = strided_frame(x, static_cast<size_t>(stride));
                plain::real_fft_strided(want.data(), n, stride, own.data());
                for (const Complex* table : {cached, static_cast<const Complex*>(own.data())}) {
                    std::vector<Complex> got = strided_frame(x, static_cast<size_t>(stride));
                    real_fft_strided(got.data(), n, stride, table);
                    std::string where;
                    ASSERT_TRUE(same_slots(got, want, where)) << (table == cached ? "cached" : "own") << " " << where;
                }
                // The inverse of that spectrum.
                std::vector<Complex> back = want;
                plain::inverse_real_fft_strided(back.data(), n, stride, 1.0f / static_cast<float>(n), own.data());
                std::vector<Complex> got = want;
                inverse_real_fft_strided(got.data(), n, stride, 1.0f / static_cast<float>(n), cached);
                std::string where;
                ASSERT_TRUE(same_slots(got, back, where)) << "inverse " << where;
            }
            SCOPED_TRACE(testing::Message() << "contiguous, n " << n << ", kind " << kind);
            std::vector<float> want(x);
            // Both buffers start with the same filler in the two extra floats, and the loops below
            // run over all n + 2 floats, so what the transforms leave in those two is compared as
            // well.
            want.resize(static_cast<size_t>(n) + 2, 5.0f);
            std::vector<float> got(want);
            plain::real_fft(want.data(), n, own.data());
            real_fft(got.data(), n, cached);
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_TRUE(same_float(got[i], want[i])) << i;
            // The inverse works in place on the spectra left by the forward calls. A scale of 1/n
            // would restore the samples; 0.25 gives them multiplied by n/4, which shows that the
            // scale argument is really used.
            plain::inverse_real_fft(want.data(), n, 0.25f, own.data());
            inverse_real_fft(got.data(), n, 0.25f, cached);
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_TRUE(same_float(got[i], want[i])) << "inverse " << i;
        }
    }
}

TEST(ComplexFft, SameBitsAsThePlainRules)
{
    for (int32_t count = 2; count <= 16384; count *= 2) {
        std::vector<Complex> table = plain::twiddles(count);
        // With step 2 the passes read each second entry, so a transform of count points needs a
        // table of 2 * count entries: entry 2j of that table stands for the same angle as entry j
        // of the smaller one.
        std::vector<Complex> real_table = plain::twiddles(2 * count);
        std::vector<float> values = input_kind(count % 4, 2 * static_cast<size_t>(count), static_cast<uint32_t>(count));
        for (int32_t stride : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "count " << count << ", stride " << stride);
            std::vector<Complex> start(static_cast<size_t>(count) * stride, SENTINEL);
            for (int32_t k = 0; k < count; k++)
                start[static_cast<size_t>(k) * stride] = {values[2 * k], values[2 * k + 1]};
            std::string where;
            // Transform of count points (step 1), and the half-size passes of
            // a real transform (step 2) followed by the reversal.
            std::vector<Complex> want = start, got = start;
            // The butterflies take points in natural order and leave them in bit-reversed order,
            // so the reversal has to come second to match the single library call.
            plain::butterflies(want.data(), count, 1, stride, table.data());
            plain::bit_reverse(want.data(), count, stride);
            complex_fft_strided(got.data(), count, stride, table.data());
            ASSERT_TRUE(same_slots(got, want, where)) << where;
            // Both buffers now hold spectra, so they are set back to the input before the second
            // pair of calls.
            want = start;
            got = start;
            plain::butterflies(want.data(), count, 2, stride, real_table.data());
            plain::bit_reverse(want.data(), count, stride);
            fft_butterflies_strided(got.data(), count, 2, stride, real_table.data());
            bit_reverse_strided(got.data(), count, stride);
            ASSERT_TRUE(same_slots(got, want, where)) << where;
        }
    }
}

TEST(RealFftSplit, SameBitsAsThePlainRules)
{
    for (int32_t n = 4; n <= 4096; n *= 2) {
        const Complex* table = get_twiddle_table(nullptr, n);
        std::vector<float> values = input_kind(0, 2 * static_cast<size_t>(n), static_cast<uint32_t>(n));
        // Random values fill all n slots although the split works from bins 0 to n/2. In the
        // contiguous form the slots above n/2 must therefore come back unchanged, while the
        // strided form must fill them with conjugates.
        std::vector<Complex> start(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; k++)
            start[k] = {values[2 * k], values[2 * k + 1]};
        // Direction 1 goes from the half-size transform to the real spectrum, and -1 goes back.
        // Forward, slot n/2 is replaced by a copy of slot 0 first; backward, its own value is
        // used.
        for (int32_t direction : {1, -1})
            for (bool strided : {true, false}) {
                SCOPED_TRACE(testing::Message() << "n " << n << ", direction " << direction << ", strided " << strided);
                std::vector<Complex> want = start, got = start;
                plain::split(want.data(), n, 1, direction, table, strided);
                if (strided)
                    real_fft_split_strided(got.data(), n, 1, direction, table);
                else
                    real_fft_split(got.data(), n, direction, table);
                std::string where;
                ASSERT_TRUE(same_slots(got, want, where)) << where;
            }
    }
}

TEST(RealFft, KnownSpectra)
{
    const int32_t n = 64;
    const Complex* table = get_twiddle_table(nullptr, n);
    struct Case {
        const char* name;
        double (*sample)(int t);
        int bin;
        Complex expected; // that bin; every other bin is about 0
    };
    // The expected values are sums over 64 samples: 64 * 0.5 = 32 for the constant, 64 for the
    // alternating signs at bin n/2, and -i * 64/2 for a sine of amplitude 1 at bin 1.
    const Case cases[] = {
        {"constant", [](int) { return 0.5; }, 0, {32.0f, 0.0f}},
        {"sine", [](int t) { return std::sin(2 * std::numbers::pi * t / 64); }, 1, {0.0f, -32.0f}},
        {"alternating", [](int t) { return t % 2 ? -1.0 : 1.0; }, 32, {64.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Complex> buffer(n);
        for (int t = 0; t < n; t++)
            buffer[t] = {static_cast<float>(c.sample(t)), 0.0f};
        real_fft_strided(buffer.data(), n, 1, table);
        for (int k = 0; k < n; k++) {
            Complex want = k == c.bin ? c.expected : Complex{0.0f, 0.0f};
            // A real signal puts the conjugate in the mirror bin, so the sine also expects (0, 32)
            // at bin 63. Bins 0 and n/2 have no separate mirror.
            if (k == n - c.bin && c.bin != 0 && c.bin != n / 2)
                want = {c.expected.re, -c.expected.im};
            EXPECT_NEAR(buffer[k].re, want.re, 2e-5) << k;
            EXPECT_NEAR(buffer[k].im, want.im, 2e-5) << k;
        }
    }
}

TEST(RealFft, InverseRoundTripAndParseval)
{
    for (int32_t n = 4; n <= 65536; n *= 4) {
        SCOPED_TRACE(n);
        std::vector<float> x = random_floats(static_cast<size_t>(n), 7u + static_cast<uint32_t>(n));
        const Complex* table = get_twiddle_table(nullptr, n);
        // The forward and inverse transforms together multiply the samples by n * scale, so 1/n
        // brings them back at their first size.
        float scale = 1.0f / static_cast<float>(n);

        std::vector<Complex> three = strided_frame(x, 3);
        real_fft_strided(three.data(), n, 3, table);
        double energy = 0;
        double spectrum_energy = 0;
        for (int32_t k = 0; k < n; k++) {
            energy += static_cast<double>(x[k]) * x[k];
            spectrum_energy += std::norm(as_double(three[3 * k]));
        }
        // Parseval: the squared magnitudes of all n bins add up to n times the energy of the
        // samples. The tolerance is relative, since the energy grows with n.
        EXPECT_NEAR(spectrum_energy / n, energy, 1e-5 * energy);

        inverse_real_fft_strided(three.data(), n, 3, scale, table);
        for (int32_t k = 0; k < n; k++) {
            ASSERT_NEAR(three[3 * k].re, x[k], 1e-5) << k;
            // The garbage that strided_frame put in the im parts must be gone: the inverse writes
            // exact zeros there, so no tolerance is allowed.
            ASSERT_EQ(three[3 * k].im, 0.0f) << k;
            for (int e = 1; e < 3 && 3 * k + e < 3 * n; e++)
                ASSERT_TRUE(same_float(three[3 * k + e].re, SENTINEL.re));
        }

        std::vector<float> packed(x);
        packed.resize(static_cast<size_t>(n) + 2);
        real_fft(packed.data(), n, table);
        inverse_real_fft(packed.data(), n, scale, table);
        // Only the n samples are compared; the two extra floats are room for bin n/2 and hold no
        // sample.
        for (int32_t t = 0; t < n; t++)
            ASSERT_NEAR(packed[t], x[t], 1e-5) << t;
    }
}

TEST(ComplexFft, MatchesDoubleDftAndStridesAgree)
{
    for (int32_t count = 2; count <= 1024; count *= 2) {
        SCOPED_TRACE(count);
        std::vector<float> values = random_floats(2 * static_cast<size_t>(count), static_cast<uint32_t>(count) + 3);
        const Complex* table = get_twiddle_table(nullptr, count);
        std::vector<Complex> one(count);
        std::vector<Complex> two(2 * static_cast<size_t>(count), SENTINEL);
        Spectrum exact(count);
        for (int32_t k = 0; k < count; k++) {
            // Both buffers get the same points from one assignment, so the results at strides 1
            // and 2 can be compared bit for bit.
            one[k] = two[2 * k] = {values[2 * k], values[2 * k + 1]};
            exact[k] = as_double(one[k]);
        }
        complex_fft_strided(one.data(), count, 1, table);
        complex_fft_strided(two.data(), count, 2, table);
        Spectrum w = exact_twiddles(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; k++) {
            ASSERT_TRUE(same_float(two[2 * k].re, one[k].re) && same_float(two[2 * k].im, one[k].im)) << k;
            ASSERT_TRUE(same_float(two[2 * k + 1].re, SENTINEL.re));
            ASSERT_LE(std::abs(as_double(one[k]) - dft_bin(exact, w, k)), 3e-6 * norm(exact)) << k;
        }
    }
}

TEST(RealFft2d, MatchesTwoDimensionalDft)
{
    // The reference sums all 256 samples for each of the 256 bins, 65536 terms in all, so n is
    // kept small.
    const int32_t n = 16;
    const Complex* table = get_twiddle_table(nullptr, n);
    std::vector<float> x = random_floats(n * n, 11);
    std::vector<Complex> buffer(n * n);
    for (int i = 0; i < n * n; i++)
        buffer[i] = {x[i], 0.0f};
    real_fft_2d(buffer.data(), n, n, table);
    Spectrum w = exact_twiddles(n);
    double limit = 3e-6 * norm(Spectrum(x.begin(), x.end()));
    for (int u = 0; u < n; u++)
        for (int v = 0; v < n; v++) {
            std::complex<double> sum = 0;
            for (int r = 0; r < n; r++)
                for (int c = 0; c < n; c++)
                    sum += static_cast<double>(x[r * n + c]) * w[(u * r) % n] * w[(v * c) % n];
            ASSERT_LE(std::abs(as_double(buffer[u * n + v]) - sum), limit) << u << "," << v;
        }
}

TEST(Fft, SizesBelowTheirMinimumLeaveTheBufferAlone)
{
    const Complex* table = get_twiddle_table(nullptr, 4);
    std::vector<float> original = random_floats(16, 5);
    auto untouched = [&](const std::vector<float>& after) {
        for (size_t i = 0; i < original.size(); i++)
            if (!same_float(after[i], original[i]))
                return false;
        return true;
    };
    // Size 3 is below the real transforms' minimum of 4 and has to return quietly; if the
    // power-of-two check came first, the process would exit instead.
    for (int32_t n : {-8, -1, 0, 1, 2, 3}) {
        SCOPED_TRACE(n);
        std::vector<float> b = original;
        auto* c = reinterpret_cast<Complex*>(b.data());
        real_fft_strided(c, n, 1, table);
        real_fft(b.data(), n, table);
        real_fft_split_strided(c, n, 1, 1, table);
        real_fft_split(c, n, -1, table);
        inverse_real_fft_strided(c, n, 1, 0.5f, table);
        inverse_real_fft(b.data(), n, 0.5f, table);
        EXPECT_TRUE(untouched(b));
        // The complex routines start at 2 points: size 2 would change the buffer and size 3 would
        // be refused, so only sizes up to 1 belong here.
        if (n <= 1) {
            complex_fft_strided(c, n, 1, table);
            fft_butterflies_strided(c, n, 1, 2, table);
            bit_reverse(c, n);
            EXPECT_TRUE(untouched(b));
        }
    }
}

TEST(FftDeathTest, SizesThatAreNotPowersOfTwoAreRefused)
{
    std::vector<Complex> buffer(64);
    const Complex* table = get_twiddle_table(nullptr, 64);
    struct Case {
        const char* expected;
        // The lambdas capture nothing, so they convert to plain function pointers and take the
        // buffer and table as arguments.
        void (*call)(Complex*, const Complex*);
    };
    const Case cases[] = {
        {"transform size 6 is not a power of two", [](Complex* b, const Complex* t) { real_fft_strided(b, 6, 1, t); }},
        {"transform size 12 is not a power of two",
         [](Complex* b, const Complex* t) { real_fft(&b[0].re, 12, t); }},
        {"transform size 20 is not a power of two",
         [](Complex* b, const Complex* t) { inverse_real_fft_strided(b, 20, 2, 1.0f, t); }},
        {"transform size 3 is not a power of two", [](Complex* b, const Complex* t) { complex_fft_strided(b, 3, 1, t); }},
        {"transform size 6 is not a power of two", [](Complex* b, const Complex*) { bit_reverse_strided(b, 6, 1); }},
        {"transform size 24 is not a power of two",
         [](Complex* b, const Complex* t) { fft_butterflies(b, 24, 1, t); }},
        {"transform size 10 is not a power of two",
         [](Complex* b, const Complex* t) { real_fft_split(b, 10, 1, t); }},
    };
    // EXPECT_EXIT runs the call in a child process and matches the text against its stderr, so
    // stdout is redirected there first. The parent's buffer is not touched by the calls.
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.call(buffer.data(), table);
            },
            testing::ExitedWithCode(1), c.expected);
}

TEST(Fft, PowerOfTwoAndImaginaryTests)
{
    struct Case {
        int32_t n;
        int expected;
    };
    // INT32_MIN has a single bit set, yet it is negative and must give 0, as must -8 and 0. The
    // largest power of two in the type is 1 << 30.
    for (auto c : {Case{1, 1}, Case{2, 1}, Case{6, 0}, Case{0, 0}, Case{-8, 0}, Case{65536, 1}, Case{1 << 30, 1},
                   Case{INT32_MIN, 0}, Case{INT32_MAX, 0}, Case{12, 0}})
        EXPECT_EQ(is_power_of_two(c.n), c.expected) << c.n;

    const float denormal = std::numeric_limits<float>::denorm_min();
    // The second value has a negative zero, which still counts as zero, so the test cannot be one
    // on bits alone.
    std::vector<Complex> values = {{1.0f, 0.0f}, {2.0f, -0.0f}, {-3.0f, 0.0f}};
    EXPECT_EQ(imaginary_parts_zero(values.data(), 3), 1);
    EXPECT_EQ(imaginary_parts_zero(values.data(), 0), 1);
    // None of these may pass for zero: denormals, a NaN, and 1e-30, whose square underflows to 0
    // in float. With a count of 2 the changed third value is outside the range and the answer is 1
    // again.
    for (float im : {denormal, -denormal, std::nanf(""), 1e-30f}) {
        values[2].im = im;
        EXPECT_EQ(imaginary_parts_zero(values.data(), 3), 0) << im;
        EXPECT_EQ(imaginary_parts_zero(values.data(), 2), 1);
    }
}

TEST(TwiddleCache, OneOwnedTablePerSize)
{
    const int32_t n = 24; // tables need not be powers of two
    // The lookup must find nothing yet, so this size must not have been requested earlier in the
    // process.
    ASSERT_EQ(find_twiddle_table(n), nullptr);
    std::vector<Complex> mine(n, SENTINEL);
    const Complex* table = get_twiddle_table(mine.data(), n);
    EXPECT_EQ(twiddle_cache->size, n);
    EXPECT_EQ(twiddle_cache->table, table);
    EXPECT_EQ(find_twiddle_table(n), table);
    EXPECT_NE(table, mine.data()) << "the cache must not keep the caller's buffer";
    for (int32_t i = 0; i < n; i++) {
        ASSERT_TRUE(same_float(mine[i].re, table[i].re) && same_float(mine[i].im, table[i].im)) << i;
        double angle = -2.0 * std::numbers::pi * i / n;
        EXPECT_NEAR(table[i].re, std::cos(angle), 1e-6);
        EXPECT_NEAR(table[i].im, std::sin(angle), 1e-6);
    }
    // The caller may reuse its buffer; the cached table stays as it was.
    std::fill(mine.begin(), mine.end(), SENTINEL);
    // Entry 1 is no longer equal to the sentinel in the caller's buffer, which shows that the two
    // do not share storage. The cosine is even, so the sign of the angle does not matter.
    EXPECT_NEAR(table[1].re, std::cos(2 * std::numbers::pi / n), 1e-6);

    // Asked again: the same table, and a buffer passed is left alone.
    EXPECT_EQ(get_twiddle_table(mine.data(), n), table);
    EXPECT_TRUE(same_float(mine[1].re, SENTINEL.re));
    EXPECT_EQ(get_twiddle_table(nullptr, n), table);

    // A new size goes to the head, in front of the older node.
    TwiddleNode* before = twiddle_cache;
    const Complex* other = get_twiddle_table(nullptr, 40);
    EXPECT_EQ(twiddle_cache->next, before);
    EXPECT_EQ(twiddle_cache->table, other);
    // The older size is now behind the head, so finding it means that the lookup follows the next
    // pointers.
    EXPECT_EQ(find_twiddle_table(n), table);
    EXPECT_EQ(find_twiddle_table(12345), nullptr);
    // Entry 0 is exactly (1, -0).
    EXPECT_EQ(float_bits(other[0].re), float_bits(1.0f));
    // The sign comes from negating sin(0). The bits are compared because 0.0 and -0.0 are equal as
    // floats.
    EXPECT_EQ(float_bits(other[0].im), float_bits(-0.0f));
}

} // namespace
