/*
 * Interpolates a signal at fractional positions through a tabulated windowed sinc, and reshapes
 * the amplitudes of a spectrum frame along the envelope of its peaks. make_sinc_table fills the
 * table that kernel reads, so it has to run before sinc_lookup or resample, and again after
 * free_sinc_table. warp_envelope does not use the table: it works in a buffer kept between calls,
 * so its calls must not overlap in time. The other functions convert samples, append frames and
 * move pairs as text.
 */
#include "resample.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "console.h"
#include "errors.h"

float* sinc_table = nullptr;

namespace {

// Sized by the largest count asked so far.
float* envelope_buffer = nullptr;
int32_t envelope_size = 0;

constexpr int32_t LAST_ENTRY = SINC_TABLE_SIZE - 1;

// The table read at u table steps; 0 past its last entry, and (which only
// a position before the input can ask) before its first.
double kernel(float u)
{
    double position = static_cast<double>(u);
    // The upper bound keeps j + 1 inside the table; a NaN fails the test and gives 0 as well.
    if (!(position > -1.0 && position < LAST_ENTRY))
        return 0.0;
    // Position 8.5 gives j = 8 and the midpoint of entries 8 and 9. Between -1 and 0 the cast
    // gives j = 0, which extends the first segment to the left.
    auto j = static_cast<int32_t>(position);
    double low = sinc_table[j];
    return low + (position - j) * (static_cast<double>(sinc_table[j + 1]) - low);
}

} // namespace

void make_sinc_table()
{
    if (!sinc_table)
        sinc_table = static_cast<float*>(allocate(SINC_TABLE_SIZE * sizeof(float)));
    // pi/96 for the taper and 0.9 pi/16 for the sinc, as floats.
    const double taper_step = 0.032724924f;
    const double sinc_step = 0.17671458f;
    const double a = 0.54f, b = 0.46f;
    // The formula below would divide 0 by 0 here; its limit is a + b = 1.
    sinc_table[0] = 1.0f;
    for (int32_t i = 1; i < SINC_TABLE_SIZE; i++) {
        double angle = i * sinc_step;
        sinc_table[i] = static_cast<float>((a + b * std::cos(i * taper_step)) * std::sin(angle) / angle);
    }
}

void free_sinc_table()
{
    release_memory(sinc_table);
    sinc_table = nullptr;
}

float sinc_lookup(float x)
{
    return static_cast<float>(kernel(static_cast<float>(static_cast<double>(x) * 16.0)));
}

void resample(const float* input, float start, float* output, int32_t input_length, int32_t output_count, float step)
{
    auto inv = static_cast<float>(1.0 / static_cast<double>(step));
    // Step 2 gives scale 0.5, 8 table steps per input sample and a reach of 12; step 0.5 keeps
    // scale 1, 16 table steps and a reach of 6.
    float scale = inv > 1.0f ? 1.0f : inv;
    auto table_step = static_cast<float>(static_cast<double>(scale) * 16.0);
    double width = step >= 1.0f ? static_cast<double>(step) : 1.0;
    // Taps past the length of the input could only fall outside it.
    double reach = std::trunc(width * 6.0);
    int64_t taps = reach < static_cast<double>(input_length) + 1.0 ? static_cast<int64_t>(reach) : input_length + 1;

    auto sample = [&](int64_t at) { return at >= 0 && at < input_length ? static_cast<double>(input[at]) : 0.0; };
    float position = start;
    for (int32_t i = 0; i < output_count; i++) {
        // Positions no input index can reach read nothing.
        double whole = std::trunc(static_cast<double>(position));
        // A NaN or a huge position has no defined cast to int64_t, so it takes an index so far
        // below zero that no tap offset brings it back to the input.
        int64_t k = std::fabs(whole) < 4e9 ? static_cast<int64_t>(whole) : -(int64_t{1} << 40);
        auto frac = static_cast<float>(static_cast<double>(position) - whole);
        // At position 2.25 with step 1, k is 2, left is 4 and right is -4. One round later left is
        // 20 and right is 12: the distances 1.25 and 0.75 of input[1] and input[3], in sixteenths.
        auto left = static_cast<float>(static_cast<double>(frac) * static_cast<double>(table_step));
        float right = -left;
        double acc = sample(k) * kernel(left);
        for (int64_t m = 1; m < taps; m++) {
            right = static_cast<float>(static_cast<double>(right) + static_cast<double>(table_step));
            left = static_cast<float>(static_cast<double>(left) + static_cast<double>(table_step));
            if (k - m >= 0 && k - m < input_length)
                acc += static_cast<double>(input[k - m]) * kernel(left);
            if (k + m >= 0 && k + m < input_length)
                acc += static_cast<double>(input[k + m]) * kernel(right);
        }
        output[i] = static_cast<float>(acc);
        // Each addition rounds to float, so computing start + i * step afresh could give other
        // output bits.
        position = static_cast<float>(static_cast<double>(position) + static_cast<double>(step));
    }
}

void shorts_to_floats(const int16_t* samples, float* values, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        values[i] = samples[i];
}

void append_frame(const float* source, float** write, int32_t n)
{
    float* to = *write;
    // n = 4 and n = 5 both give 6 floats, and source has to hold them.
    int32_t floats = n / 2 * 2 + 2;
    for (int32_t i = 0; i < floats; i++)
        *to++ = source[i];
    *write = to;
}

void warp_envelope(Complex* pairs, int32_t count, float warp)
{
    if (count < 1)
        return;
    // A later, larger frame gets a larger buffer instead of writing past it.
    if (count > envelope_size) {
        // The old values need no copying, since each call writes all count entries before it reads
        // the envelope.
        release_memory(envelope_buffer);
        envelope_buffer = static_cast<float*>(allocate(static_cast<size_t>(count) * sizeof(float)));
        envelope_size = count;
    }
    float* env = envelope_buffer;
    auto amplitude = [&](int32_t i) { return i < count ? pairs[i].re : 0.0f; };

    // The steepest fall accepted from one peak to the next, per bin and relative to the earlier
    // peak. With count 513 it is about -0.1248: after a peak of 1.0, a local maximum of 0.5 is
    // passed over 4 bins on (slope -0.125) and taken 5 bins on (-0.1).
    auto threshold = static_cast<float>(-64.0 / count);
    int32_t p = 0;
    float peak = pairs[0].re;
    int32_t run = 1;
    float slope = -10.0f;
    env[0] = peak;
    // The entries after the last peak, on the line of the given slope.
    auto fill_line = [&](int32_t until) {
        for (int32_t q = 1; q < until; q++)
            env[p + q] = static_cast<float>(static_cast<double>(peak) * (1.0 + q * static_cast<double>(slope)));
    };
    for (int32_t i = 1; i < count; i++) {
        float prev = amplitude(i - 1), cur = amplitude(i), next = amplitude(i + 1);
        slope = peak != 0.0f ? static_cast<float>((static_cast<double>(cur) - static_cast<double>(peak))
                                                  / (static_cast<double>(run) * static_cast<double>(peak)))
                             : -10.0f;
        // On a plateau the last bin becomes the peak. amplitude gives 0 past the frame, so the
        // final bin can be one too.
        if (cur >= prev && cur > next && slope > threshold) {
            // Must come before the updates below: the line still needs the previous p and peak.
            fill_line(run);
            env[i] = cur;
            p = i;
            peak = cur;
            run = 1;
        } else {
            run++;
        }
    }
    // The last slope was taken toward the last amplitude, so the line ends
    // on it.
    if (run > 1)
        fill_line(run);

    for (int32_t i = 0; i < count; i++) {
        // With warp 2, bin 10 is scaled by env[20] / env[10], so an envelope peak at bin 20 moves
        // down to bin 10.
        double d = std::trunc(static_cast<double>(i) * static_cast<double>(warp));
        if (d >= 0.0 && d < count && env[i] != 0.0f)
            pairs[i].re = static_cast<float>(static_cast<double>(env[static_cast<int32_t>(d)])
                                             / static_cast<double>(env[i]) * static_cast<double>(pairs[i].re));
        else
            pairs[i].re = 0.0f;
    }
}

int32_t read_pairs(Complex* pairs, int32_t capacity)
{
    int32_t c = 0;
    while (c < capacity) {
        int got = std::scanf("%f %f\n", &pairs[c].re, &pairs[c].im);
        // Text that is no number would be met again by every later scan.
        if (got == EOF || got == 0)
            break;
        // A lone number counts as a pair too: "1 x" stores 1 in re, and the next scan stops at x.
        c++;
    }
    return c;
}

void print_pairs(const Complex* pairs, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        print_stdout("%f %f\n", static_cast<double>(pairs[i].re), static_cast<double>(pairs[i].im));
}

void print_pair_rows(const Complex* pairs, int32_t count, const char* label)
{
    print_stdout("%s \n", label);
    for (int32_t i = 0; i < count; i++)
        print_stdout(" %6.2f", static_cast<double>(pairs[i].re));
    print_stdout("\n");
    for (int32_t i = 0; i < count; i++)
        print_stdout(" %6.2f", static_cast<double>(pairs[i].im));
    print_stdout("\n");
}
