#include "dft.h"

#include <array>
#include <cstddef>

#include "errors.h"
#include "strings_database.h"

namespace {

constexpr size_t WORK_SIZE = 1024;
constexpr size_t MAX_FACTORS = 9;

// The work arrays are fixed, and a length of 0 or less would never factor.
[[noreturn]] void refuse_length(int32_t n)
{
    format_error_text(message_text(1603), n);
    fatal_error(error_text);
}

// x * w with both products and their sum in double.
inline double product_re(Complex x, Complex w)
{
    return static_cast<double>(x.re) * static_cast<double>(w.re)
           - static_cast<double>(x.im) * static_cast<double>(w.im);
}

inline double product_im(Complex x, Complex w)
{
    return static_cast<double>(x.re) * static_cast<double>(w.im)
           + static_cast<double>(x.im) * static_cast<double>(w.re);
}

} // namespace

int32_t mixed_radix_dft(const Complex* input, Complex* output, int32_t n, const Complex* table)
{
    if (n < 1 || n > MIXED_RADIX_MAX)
        refuse_length(n);

    // Prime factors, ascending, by trial division with 2 and the odd numbers.
    std::array<int32_t, MAX_FACTORS> factor{};
    size_t factors = 0;
    int32_t rest = n;
    for (int32_t divisor = 2; rest > 1; divisor += divisor == 2 ? 1 : 2)
        while (rest % divisor == 0) {
            factor[factors++] = divisor;
            rest /= divisor;
        }

    std::array<int32_t, MAX_FACTORS> weight{};
    for (size_t k = 0; k < factors; k++)
        weight[k] = k == 0 ? 1 : weight[k - 1] * factor[k - 1];

    // Digit reversal: c counts with its last digit fastest, and lands where
    // the same digits weigh from the first.
    std::array<int32_t, WORK_SIZE> perm;
    std::array<int32_t, MAX_FACTORS> digit{};
    perm[0] = 0;
    for (int32_t c = 1; c < n; c++) {
        for (size_t k = factors; k-- > 0;) {
            if (++digit[k] < factor[k])
                break;
            digit[k] = 0;
        }
        int32_t place = 0;
        for (size_t k = 0; k < factors; k++)
            place += digit[k] * weight[k];
        perm[static_cast<size_t>(place)] = c;
    }
    for (int32_t c = 0; c < n; c++)
        output[perm[static_cast<size_t>(c)]] = input[c];
    if (factors == 0)
        return 1;

    // Each pass makes m-point transforms out of m_prev-point ones; one table
    // entry carries both the combining twiddle and the length-r kernel.
    std::array<Complex, WORK_SIZE> work;
    int32_t m = 1;
    for (size_t p = factors; p-- > 0;) {
        int32_t r = factor[p];
        int32_t m_prev = m;
        m *= r;
        for (int32_t q = 0; q < n; q++) {
            int32_t base = m * (q / m) + q % m_prev;
            int32_t step = q * n / m;
            int32_t t = 0;
            double re = 0.0, im = 0.0;
            for (int32_t k = 0; k < r; k++) {
                Complex x = output[base + k * m_prev];
                re += product_re(x, table[t]);
                im += product_im(x, table[t]);
                t = (t + step) % n;
            }
            work[static_cast<size_t>(q)] = {static_cast<float>(re), static_cast<float>(im)};
        }
        for (int32_t q = 0; q < n; q++)
            output[q] = work[static_cast<size_t>(q)];
    }
    return m;
}

void direct_dft(const Complex* input, Complex* output, int32_t n, const Complex* table)
{
    for (int32_t i = 0; i < n; i++) {
        Complex sum = {0.0f, 0.0f};
        // i * j kept below n as it grows, so no length overflows it.
        int32_t t = 0;
        for (int32_t j = 0; j < n; j++) {
            Complex w = table[t];
            sum.re = static_cast<float>(static_cast<double>(sum.re) + product_re(input[j], w));
            sum.im = static_cast<float>(static_cast<double>(sum.im) + product_im(input[j], w));
            t = static_cast<int32_t>((static_cast<int64_t>(t) + i) % n);
        }
        output[i] = sum;
    }
}

void complex_multiply(const Complex* a, Complex* b, int32_t count)
{
    // Both parts come from the values as they were, so a may be b.
    for (int32_t i = 0; i < count; i++) {
        Complex x = a[i], y = b[i];
        b[i] = {static_cast<float>(product_re(x, y)), static_cast<float>(product_im(x, y))};
    }
}
