#include "extended.h"

#include <cmath>
#include <cstdlib>

#include "console.h"
#include "strings_database.h"

namespace {

constexpr double TWO_31 = 2147483648.0;
constexpr double TWO_32 = 4294967296.0;
constexpr int EXTENDED_BIAS = 16383;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

double unsigned_to_double(uint32_t u)
{
    if (!(u & 0x80000000u))
        return static_cast<double>(static_cast<int32_t>(u));
    return static_cast<double>(static_cast<int32_t>(u & 0x7FFFFFFFu)) + TWO_31;
}

uint32_t double_to_unsigned(double x)
{
    if (x < 0.0) {
        print_stderr(message_text(296));
        std::exit(-1);
    }
    // NaN and values of 2^32 or more have no uint32; the conversion must not
    // be asked for them.
    if (std::isnan(x))
        return 0;
    if (x >= TWO_32)
        return 0xFFFFFFFFu;
    if (x < TWO_31)
        return static_cast<uint32_t>(static_cast<int32_t>(x));
    return static_cast<uint32_t>(static_cast<int32_t>(x - TWO_31)) | 0x80000000u;
}

double extended_to_double(const uint8_t* bytes)
{
    int sign = bytes[0] >> 7;
    int e = ((bytes[0] & 0x7F) << 8) | bytes[1];
    uint32_t high = be32(bytes + 2);
    uint32_t low = be32(bytes + 6);
    if (sign == 0 && e == 0 && high == 0 && low == 0)
        return 0.0;
    double t = unsigned_to_double(low) * std::pow(2.0, -63);
    double r = unsigned_to_double(high) * std::pow(2.0, -31) + t;
    double result = r * std::pow(2.0, e - EXTENDED_BIAS);
    return sign ? -result : result;
}

void double_to_extended(double value, uint8_t* bytes)
{
    int sign = 0, e = 0;
    uint32_t high = 0, low = 0;
    if (value < 0.0) {
        sign = 1;
        value = -value;
    }
    if (std::isnan(value) || std::isinf(value)) {
        // The format's own forms: exponent all ones, integer bit set, and a
        // quiet-NaN bit for NaN.
        e = 0x7FFF;
        high = std::isnan(value) ? 0xC0000000u : 0x80000000u;
    } else if (value != 0.0) {
        // The bias is added before truncation so that the rounding of the sum
        // absorbs the error of the logarithm quotient.
        e = static_cast<int16_t>(static_cast<int>(std::log(value) / std::log(2.0) + EXTENDED_BIAS));
        // ldexp scales exactly where 2^(16414 - e) itself would leave the
        // double range (magnitudes below 2^-992).
        double m = std::ldexp(value, 31 + EXTENDED_BIAS - e);
        // A value just below a power of two can get the exponent above its own.
        while (m < TWO_31) {
            m *= 2.0;
            --e;
        }
        while (m >= TWO_32) {
            m *= 0.5;
            ++e;
        }
        high = double_to_unsigned(m);
        m = (m - unsigned_to_double(high)) * TWO_32;
        low = double_to_unsigned(m);
    }
    bytes[0] = static_cast<uint8_t>((sign * 128 + (e >> 8)) % 256);
    bytes[1] = static_cast<uint8_t>(e % 256);
    put_be32(bytes + 2, high);
    put_be32(bytes + 6, low);
}
