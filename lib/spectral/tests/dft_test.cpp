/*
 * Checks the mixed-radix and direct transforms against a double-precision sum, against the radix-2
 * FFT, and on inputs whose spectrum is known in advance. exact_dft supplies the reference, and
 * largest_error is compared with a limit scaled by norm, so the tolerance follows the size of the
 * whole spectrum and not of single bins. Further tests cover the refusal of lengths outside the
 * work arrays and the bin-by-bin product of complex_multiply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dft.h"
#include "fft.h"
#include "spectral_test.h"
#include "twiddle.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

std::vector<Complex> random_complex(int32_t n, uint32_t seed)
{
    std::vector<float> v = random_floats(2 * static_cast<size_t>(n), seed);
    std::vector<Complex> x(static_cast<size_t>(n));
    for (size_t c = 0; c < x.size(); c++)
        x[c] = {v[2 * c], v[2 * c + 1]};
    return x;
}

// The transform summed in double with exact twiddles.
Spectrum exact_dft(const std::vector<Complex>& x)
{
    size_t n = x.size();
    Spectrum out(n);
    for (size_t q = 0; q < n; q++) {
        std::complex<double> sum = 0;
        for (size_t c = 0; c < n; c++) {
            // The twiddles repeat every n steps, so the product is reduced before it becomes an
            // angle, which keeps the angle within one turn and its rounding small. For n = 1023
            // and q = c = 1022 the product 1044484 becomes 1.
            double angle = -2.0 * std::numbers::pi * static_cast<double>((q * c) % n) / static_cast<double>(n);
            sum += std::complex<double>(x[c].re, x[c].im) * std::polar(1.0, angle);
        }
        out[q] = sum;
    }
    return out;
}

double norm(const Spectrum& x)
{
    double s = 0;
    for (auto v : x)
        s += std::norm(v);
    // std::norm is the squared magnitude, so the root of the sum is the Euclidean length of the
    // spectrum.
    return std::sqrt(s);
}

double largest_error(const std::vector<Complex>& got, const Spectrum& want)
{
    double worst = 0;
    for (size_t q = 0; q < want.size(); q++)
        worst = std::max(worst, std::abs(std::complex<double>(got[q].re, got[q].im) - want[q]));
    return worst;
}

// Powers of primes, mixed factors in every order of size, primes of one long
// pass, and the largest lengths the work arrays hold (768 and 512 have nine
// factors).
const int32_t lengths[] = {1, 2, 3, 4, 6, 7, 10, 12, 15, 30, 45, 49, 60, 97, 100, 210,
                           243, 509, 512, 768, 997, 1000, 1022, 1023};

TEST(MixedRadixDft, MatchesDoublePrecisionDft)
{
    for (int32_t n : lengths) {
        SCOPED_TRACE(n);
        std::vector<Complex> x = random_complex(n, static_cast<uint32_t>(n));
        const std::vector<Complex> kept = x;
        // Filled with 7 so that an output the transform fails to write shows up as a large error
        // instead of passing as a zero.
        std::vector<Complex> out(static_cast<size_t>(n), {7.0f, 7.0f});
        EXPECT_EQ(mixed_radix_dft(x.data(), out.data(), n, get_twiddle_table(nullptr, n)), n);

        Spectrum want = exact_dft(x);
        // Error grows with the number of passes, not with n.
        EXPECT_LE(largest_error(out, want), 5e-7 * norm(want));
        for (int32_t c = 0; c < n; c++)
            ASSERT_TRUE(same_float(x[c].re, kept[c].re) && same_float(x[c].im, kept[c].im)) << "input changed at " << c;
    }
}

TEST(DirectDft, MatchesDoublePrecisionDft)
{
    for (int32_t n : lengths) {
        SCOPED_TRACE(n);
        std::vector<Complex> x = random_complex(n, static_cast<uint32_t>(n) + 1);
        std::vector<Complex> out(static_cast<size_t>(n), {7.0f, 7.0f});
        direct_dft(x.data(), out.data(), n, get_twiddle_table(nullptr, n));

        // The allowance grows with the root of n: 2e-7 of the norm at n = 1, about 6.3e-6 at n =
        // 1000.
        Spectrum want = exact_dft(x);
        // Each output is a float running sum of n terms.
        EXPECT_LE(largest_error(out, want), 2e-7 * std::sqrt(static_cast<double>(n)) * norm(want));
    }
}

TEST(MixedRadixDft, AgreesWithRadix2Fft)
{
    // Stops at 512 because 1024, the next power of two, is a length mixed_radix_dft refuses.
    for (int32_t n = 2; n <= 512; n *= 2) {
        SCOPED_TRACE(n);
        std::vector<Complex> x = random_complex(n, 100 + static_cast<uint32_t>(n));
        const Complex* table = get_twiddle_table(nullptr, n);
        // complex_fft_strided works in place, so fft starts as a copy and x stays intact for the
        // other two transforms.
        std::vector<Complex> mixed(static_cast<size_t>(n)), direct(static_cast<size_t>(n)), fft = x;
        mixed_radix_dft(x.data(), mixed.data(), n, table);
        direct_dft(x.data(), direct.data(), n, table);
        complex_fft_strided(fft.data(), n, 1, table);
        Spectrum reference(fft.size());
        for (size_t q = 0; q < reference.size(); q++)
            reference[q] = {fft[q].re, fft[q].im};
        // The reference is itself a float result with its own rounding, so the limit is wider than
        // the 5e-7 used against exact_dft.
        double limit = 3e-6 * norm(reference);
        EXPECT_LE(largest_error(mixed, reference), limit);
        EXPECT_LE(largest_error(direct, reference), limit);
    }
}

TEST(MixedRadixDft, ImpulseAndConstant)
{
    for (int32_t n : {1, 7, 12, 45, 100}) {
        SCOPED_TRACE(n);
        const Complex* table = get_twiddle_table(nullptr, n);
        std::vector<Complex> impulse(static_cast<size_t>(n), {0.0f, 0.0f});
        impulse[0] = {1.0f, 0.0f};
        std::vector<Complex> constant(static_cast<size_t>(n), {0.5f, -0.25f});
        std::vector<Complex> out(static_cast<size_t>(n));

        // The unary plus turns each lambda into a plain function pointer. Without it the two
        // lambdas would have different types and could not share one braced list.
        for (auto transform : {+[](const Complex* in, Complex* o, int32_t len, const Complex* t) {
                                   mixed_radix_dft(in, o, len, t);
                               },
                               +[](const Complex* in, Complex* o, int32_t len, const Complex* t) {
                                   direct_dft(in, o, len, t);
                               }}) {
            transform(impulse.data(), out.data(), n, table);
            // Only x[0] is nonzero and its twiddle is 1 in every bin, so the result has to be
            // exact. Comparing with == still lets a negative zero pass.
            for (int32_t q = 0; q < n; q++)
                ASSERT_TRUE(out[q].re == 1.0f && out[q].im == 0.0f) << "bin " << q;

            // Bin 0 adds up n equal values, 50 and -25 for n = 100. In the other bins the twiddles
            // cancel, leaving only rounding error.
            transform(constant.data(), out.data(), n, table);
            EXPECT_NEAR(out[0].re, 0.5 * n, 1e-6 * n);
            EXPECT_NEAR(out[0].im, -0.25 * n, 1e-6 * n);
            for (int32_t q = 1; q < n; q++) {
                ASSERT_NEAR(out[q].re, 0.0, 1e-5 * n) << "bin " << q;
                ASSERT_NEAR(out[q].im, 0.0, 1e-5 * n) << "bin " << q;
            }
        }
    }
}

TEST(MixedRadixDft, OneValueIsCopied)
{
    Complex in = {-3.5f, 0.125f}, out = {0.0f, 0.0f};
    // A single value is its own transform, so the output must equal the input with no tolerance.
    EXPECT_EQ(mixed_radix_dft(&in, &out, 1, get_twiddle_table(nullptr, 1)), 1);
    EXPECT_TRUE(same_float(out.re, in.re) && same_float(out.im, in.im));
}

// The work arrays hold 1024 values: a longer transform would run past them,
// and a length below 1 never factors.
TEST(MixedRadixDft, RefusesLengthsOutsideItsArrays)
{
    // The buffers and the table cover the largest length tried, so the refusal under test does not
    // hinge on the arguments being too small.
    std::vector<Complex> in(2048), out(2048);
    const Complex* table = get_twiddle_table(nullptr, 2048);
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program. It
    // matches the message against stderr only, which is why stdout_to_stderr comes before the
    // call. The optional minus sign in the pattern is for -6.
    for (int32_t n : {1024, 2048, 0, -6})
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                mixed_radix_dft(in.data(), out.data(), n, table);
            },
            testing::ExitedWithCode(1), "mixed-radix transform length -?[0-9]+ is outside 1..1023")
            << n;
}

TEST(ComplexMultiply, ProductsBinByBin)
{
    std::vector<Complex> a = {{1, 2}, {0.5f, -1}, {-3, 0}};
    std::vector<Complex> b = {{3, 4}, {2, 2}, {0, -1}, {9, 9}};
    // The products replace b: (1 + 2i)(3 + 4i) = -5 + 10i. The fourth entry of b has no partner in
    // a and must keep its 9s.
    complex_multiply(a.data(), b.data(), 3);
    EXPECT_EQ(b[0].re, -5.0f);
    EXPECT_EQ(b[0].im, 10.0f);
    EXPECT_EQ(b[1].re, 3.0f);
    EXPECT_EQ(b[1].im, -1.0f);
    EXPECT_EQ(b[2].re, 0.0f);
    EXPECT_EQ(b[2].im, 3.0f);
    EXPECT_EQ(b[3].re, 9.0f) << "count ends the products";

    // Both parts are formed before b is written, so a product in place holds.
    std::vector<Complex> square = {{1, 2}};
    complex_multiply(square.data(), square.data(), 1);
    EXPECT_EQ(square[0].re, -3.0f);
    EXPECT_EQ(square[0].im, 4.0f);

    // b[0] still holds -5 + 10i from the first call; one more product would turn its re into -25.
    for (int32_t count : {0, -1}) {
        complex_multiply(a.data(), b.data(), count);
        EXPECT_EQ(b[0].re, -5.0f);
    }
}

} // namespace
