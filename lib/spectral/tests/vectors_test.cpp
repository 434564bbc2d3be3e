/*
 * Runs the block allocator and the helpers for float, complex and ring buffers on small inputs
 * whose results can be worked out by hand. Several helpers work in place or update the caller's
 * pointers, so the tests check what is left in the buffers as well as what is returned. Sentinels
 * and untouched cells reveal writes outside the requested range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "spectral_test.h"
#include "vectors.h"

namespace {

TEST(Vectors, ZeroedBlocks)
{
    FloatBlock block(alloc_zeroed_floats(1000));
    // Comparing bits demands +0; a plain == 0 would let -0 pass.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(float_bits(block[i]), 0u) << i;
}

TEST(VectorsDeathTest, NoBlockForNoFloats)
{
    // A negative count is reported like zero, as 0 bytes, and ends the process with code 1.
    // EXPECT_EXIT runs the call in a child process, so the test itself goes on.
    for (int32_t count : {0, -5})
        EXPECT_EXIT(alloc_zeroed_floats(count), testing::ExitedWithCode(1), "cannot allocate 0 bytes") << count;
}

TEST(Vectors, ExpandAndCollapseShareTheBuffer)
{
    // The buffer needs room for 2n floats although only n are filled at first. Widening in place
    // must not overwrite samples still to be read: working from the front, the zero im of bin 0
    // would land on sample 1.
    std::vector<float> buffer = {1, 2, 3, 9, 9, 9};
    expand_to_complex(buffer.data(), 3);
    EXPECT_EQ(buffer, (std::vector<float>{1, 0, 2, 0, 3, 0}));
    collapse_to_real(buffer.data(), 3);
    // Only the first n floats are compared, since the test sets no rule for the rest after a
    // collapse.
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 3), (std::vector<float>{1, 2, 3}));

    // Lengths on and beside multiples of 8, so both full groups and leftovers are covered.
    for (int32_t n : {7, 8, 1024, 1027}) {
        std::vector<float> samples = random_floats(static_cast<size_t>(n), 1);
        std::vector<float> wide(samples);
        // The extra float of 7 lies just past the 2n that the call may write.
        wide.resize(2 * static_cast<size_t>(n) + 1, 7.0f);
        expand_to_complex(wide.data(), n);
        for (int32_t i = 0; i < n; i++) {
            ASSERT_EQ(wide[2 * i], samples[i]) << n << " " << i;
            ASSERT_EQ(float_bits(wide[2 * i + 1]), 0u) << n << " " << i;
        }
        EXPECT_EQ(wide[2 * n], 7.0f) << "past the end";
    }
}

TEST(Vectors, CopyFloats)
{
    std::vector<float> from = {1, 2, 3, 4};
    std::vector<float> to(4, 0.0f);
    copy_floats(from.data(), to.data(), 3);
    EXPECT_EQ(to, (std::vector<float>{1, 2, 3, 0}));
}

TEST(Vectors, InterpolateFrame)
{
    // Four frames of n = 4 (three bins each); frame k holds bin values
    // (10k + i, -(10k + i)).
    const int32_t n = 4;
    // Frames lie end to end, each with n / 2 + 1 = 3 pairs, that is n + 2 = 6 floats.
    std::vector<float> frames;
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 3; i++) {
            frames.push_back(10.0f * k + i);
            frames.push_back(-(10.0f * k + i));
        }
    std::vector<Complex> out(3);
    interpolate_frame(frames.data(), out.data(), n, 2.0f);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(out[i].re, 20.0f + i);
        EXPECT_EQ(out[i].im, -(20.0f + i));
    }
    interpolate_frame(frames.data(), out.data(), n, 2.25f);
    for (int i = 0; i < 3; i++) {
        // Position 2.25 is a quarter of the way from frame 2 to frame 3: 20 + 0.25 * 10 = 22.5 for
        // bin 0.
        EXPECT_FLOAT_EQ(out[i].re, 22.5f + i);
        EXPECT_FLOAT_EQ(out[i].im, -(22.5f + i));
    }
    // The last frame at fraction 0: the frame after it is not read.
    interpolate_frame(frames.data(), out.data(), n, 3.0f);
    EXPECT_EQ(out[0].re, 30.0f);
}

TEST(Vectors, MirrorSpectrum)
{
    struct Case {
        float scale;
        int conjugate;
        float factor;    // what the lower bins are multiplied by
        float im_factor; // and their im
    };
    // A scale of 0 means no scaling, so the lower bins keep their values instead of becoming zero.
    // With scale 2 and conjugate set, bin 3 goes from (4, 103) to (8, -206).
    for (auto c : {Case{0.0f, 0, 1.0f, 1.0f}, Case{2.0f, 0, 2.0f, 2.0f}, Case{2.0f, 1, 2.0f, -2.0f}}) {
        std::vector<Complex> bins(8);
        for (int i = 0; i < 8; i++)
            bins[i] = {1.0f + i, 100.0f + i};
        mirror_spectrum(bins.data(), 8, c.scale, c.conjugate);
        // The lower part includes the middle bin, n / 2 = 4, which has no separate mirror image.
        for (int i = 0; i <= 4; i++) {
            EXPECT_EQ(bins[i].re, (1.0f + i) * c.factor);
            EXPECT_EQ(bins[i].im, (100.0f + i) * c.im_factor);
        }
        // The upper bins copy the lower ones after scaling, with im negated: 5 from 3, 6 from 2
        // and 7 from 1.
        for (int i = 5; i < 8; i++) {
            EXPECT_EQ(bins[i].re, bins[8 - i].re);
            EXPECT_EQ(bins[i].im, -bins[8 - i].im);
        }
    }
    // Odd n: bins 4..6 mirror bins 3 down to 1.
    std::vector<Complex> odd(7);
    for (int i = 0; i < 7; i++)
        odd[i] = {1.0f + i, 10.0f + i};
    mirror_spectrum(odd.data(), 7, 1.0f, 0);
    EXPECT_EQ(odd[4].re, 4.0f);
    EXPECT_EQ(odd[4].im, -13.0f);
    EXPECT_EQ(odd[6].re, 2.0f);
}

TEST(Vectors, RingAddAndTakeWrapOnce)
{
    struct Case {
        int32_t position, count;
        std::vector<int> touched;
    };
    // A run that passes the end carries on at index 0: four values from position 6 in a ring of 8
    // go to 6, 7, 0 and 1.
    const Case cases[] = {{6, 4, {6, 7, 0, 1}}, {2, 3, {2, 3, 4}}, {0, 8, {0, 1, 2, 3, 4, 5, 6, 7}}, {7, 1, {7}}};
    for (const auto& c : cases) {
        std::vector<float> ring(8);
        for (int i = 0; i < 8; i++)
            ring[i] = 100.0f * i;
        std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8};
        ring_add(values.data(), ring.data(), c.position, c.count, 8);
        std::vector<float> expected(8);
        for (int i = 0; i < 8; i++)
            expected[i] = 100.0f * i;
        for (size_t j = 0; j < c.touched.size(); j++)
            expected[c.touched[j]] += values[j];
        EXPECT_EQ(ring, expected) << c.position;

        std::vector<float> out(8, -1.0f);
        ring_take(ring.data(), out.data(), c.position, c.count, 8);
        for (size_t j = 0; j < c.touched.size(); j++) {
            EXPECT_EQ(out[j], expected[c.touched[j]]);
            // Taking also clears the cells it reads, while the others keep their contents.
            expected[c.touched[j]] = 0.0f;
        }
        EXPECT_EQ(ring, expected) << c.position;
    }
}

TEST(Vectors, RingCopyAdvancesBothPointers)
{
    std::vector<float> ring = {0, 1, 2, 3, 4, 5};
    struct Case {
        int start, count;
        std::vector<float> copied;
        int read_after; // index into the ring
    };
    // A read that stops exactly after the last element leaves the pointer at the start: two values
    // from index 4 end at 0, not 6.
    const Case cases[] = {{1, 3, {1, 2, 3}, 4}, {4, 2, {4, 5}, 0}, {4, 4, {4, 5, 0, 1}, 2}, {0, 6, {0, 1, 2, 3, 4, 5}, 0}};
    for (const auto& c : cases) {
        std::vector<float> out(8, -1.0f);
        float* read = ring.data() + c.start;
        float* write = out.data();
        // The fourth argument points at the last element, not one past it.
        ring_copy(&read, &write, ring.data(), ring.data() + 5, c.count);
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + c.count), c.copied) << c.start << "+" << c.count;
        EXPECT_EQ(read, ring.data() + c.read_after) << c.start << "+" << c.count;
        EXPECT_EQ(write, out.data() + c.count);
    }
}

TEST(Vectors, AddFloatsToShortsWraps)
{
    struct Case {
        float value;
        int16_t sample, expected;
    };
    // The value is cut toward zero before it is added, so 1.9 adds 1, and 32767 + 1 wraps to
    // -32768. -70000 wraps by 65536 to -4464. NaN and 1e30 leave the sample as it was.
    const Case cases[] = {{1.9f, 32767, -32768}, {-1.9f, 5, 4}, {2.5f, -3, -1}, {-70000.0f, 0, -4464},
                          {std::nanf(""), 7, 7}, {1e30f, 7, 7}};
    for (const auto& c : cases) {
        int16_t sample = c.sample;
        add_floats_to_shorts(&c.value, &sample, 1);
        EXPECT_EQ(sample, c.expected) << c.value << " + " << c.sample;
    }
}

TEST(Vectors, FrameArithmetic)
{
    // The first frame takes 2 and each further one 4, so 10 gives (10 - 2) / 4 + 1 = 3. A length
    // shorter than one frame still counts as 1.
    EXPECT_EQ(count_frames(10, 2, 4), 3);
    EXPECT_EQ(count_frames(1, 2, 4), 1);
    EXPECT_EQ(count_frames(2, 2, 4), 1);
    // Frames are numbered from 1: frame 3 starts at 5 + 2 * 4 = 13.
    EXPECT_EQ(frame_position(3, 5, 4), 13);
    EXPECT_EQ(frame_position(1, 5, 4), 5);
    // 32-bit arithmetic that wraps instead of overflowing.
    EXPECT_EQ(count_frames(INT32_MAX, INT32_MIN, 1), 0);
}

} // namespace
