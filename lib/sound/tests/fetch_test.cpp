/*
 * Checks how fetch_samples turns stored samples into floats: the scale of each format, the choice
 * of a channel, the zeros after the end and the refills of the buffer. Most tests put bytes
 * straight into a record's buffer, so that one conversion or one position can be looked at alone.
 * The last test writes whole files and opens them with open_analysis_input, then drains them in
 * chunks. Throughout, the return value counts the samples really delivered, while the rest of the
 * requested output is filled with zeros.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "fetch.h"
#include "native.h"
#include "open.h"
#include "records.h"
#include "sound_builders.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using sound_builders::write_bytes;

std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "fetch_" + name;
}

// A record whose buffer holds the given sample bytes, read from an empty
// file once they are used up.
struct BufferedInput {
    SoundInput input{};
    int fd = -1;

    // The bytes must fit into input.buffer. Channels are numbered from 1; without a choice all of
    // them are delivered.
    BufferedInput(int format, int file_type, const std::vector<uint8_t>& bytes, int channels = 1,
                  int channel = ALL_CHANNELS)
    {
        // Reads from it return end of file at once, so nothing follows the bytes in the buffer.
        fd = open("/dev/null", O_RDONLY);
        input.format = static_cast<int16_t>(format);
        input.file_type = static_cast<int16_t>(file_type);
        input.file_channels = static_cast<int16_t>(channels);
        input.channel = static_cast<int16_t>(channel);
        input.bytes_left = 0;
        std::memcpy(input.buffer.data(), bytes.data(), bytes.size());
        input.read_pos = input.buffer.data();
        input.buffer_end = input.buffer.data() + bytes.size();
    }
    // The object owns the descriptor; a copy would close it a second time.
    ~BufferedInput() { close(fd); }
    int fetch(float* out, int count) { return fetch_samples(fd, out, count, &input); }
};

// Gives the bytes in host order. The AIFF rows below use them too, and they come out with no swap.
template <typename T>
std::vector<uint8_t> bytes_of(T value)
{
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// Each format and file type with its scale: a fault in one conversion (a
// sign, a missing 2^-16, a rescale applied twice) shows as one wrong row.
TEST(FetchSamples, ConvertsEveryFormat)
{
    InstrumentInfo gain_two{};
    gain_two.gain = 2.0f;
    InstrumentInfo no_gain{};  // gain 0: not applied
    // Worked rows: int8 0x7F is 127 * 256 = 32512. A chunk file's int32 is divided by 65536, and
    // its maximum, 32767.99998, rounds to 32768 as a float; a native int32 keeps its full value.
    // With both a PEAK scale and a gain only the gain counts: 0.5 * 2 * 32767 = 32767. For uint8,
    // 128 is the zero line and the gain is left out.
    struct Case {
        const char* what;
        int format;
        int file_type;
        std::vector<uint8_t> bytes;
        float peak_scale;  // 0: not PEAK-scaled
        InstrumentInfo* instrument;
        float expected;
    } cases[] = {
        {"int8 0x80", SAMPLE_INT8, FILE_TYPE_AIFF, {0x80}, 0, nullptr, -32768.0f},
        {"int8 0x7F", SAMPLE_INT8, FILE_TYPE_AIFF, {0x7F}, 0, nullptr, 32512.0f},
        {"int8 with gain", SAMPLE_INT8, FILE_TYPE_AIFF, {0x01}, 0, &gain_two, 512.0f},
        {"mu-law 0x00", SAMPLE_MULAW, FILE_TYPE_NATIVE, {0x00}, 0, nullptr, -32124.0f},
        {"mu-law 0xFF", SAMPLE_MULAW, FILE_TYPE_NATIVE, {0xFF}, 0, nullptr, 0.0f},
        {"mu-law 0x80", SAMPLE_MULAW, FILE_TYPE_NATIVE, {0x80}, 0, nullptr, 32124.0f},
        {"int16", SAMPLE_INT16, FILE_TYPE_WAV, bytes_of<int16_t>(-1234), 0, nullptr, -1234.0f},
        {"int16 gain 2", SAMPLE_INT16, FILE_TYPE_AIFF, bytes_of<int16_t>(1000), 0, &gain_two, 2000.0f},
        {"int16 gain 0", SAMPLE_INT16, FILE_TYPE_AIFF, bytes_of<int16_t>(1000), 0, &no_gain, 1000.0f},
        {"int32 chunk max", SAMPLE_INT32, FILE_TYPE_AIFF, bytes_of<int32_t>(INT32_MAX), 0, nullptr, 32768.0f},
        {"int32 chunk min", SAMPLE_INT32, FILE_TYPE_WAV, bytes_of<int32_t>(INT32_MIN), 0, nullptr, -32768.0f},
        {"int32 native", SAMPLE_INT32, FILE_TYPE_NATIVE, bytes_of<int32_t>(INT32_MAX), 0, nullptr, 2147483648.0f},
        {"float chunk", SAMPLE_FLOAT32, FILE_TYPE_AIFC, bytes_of(1.0f), 0, nullptr, 32767.0f},
        {"float chunk peak", SAMPLE_FLOAT32, FILE_TYPE_AIFC, bytes_of(0.5f), 0.5f, nullptr, static_cast<float>(0.25 * 32767)},
        {"float peak, gain", SAMPLE_FLOAT32, FILE_TYPE_AIFC, bytes_of(0.5f), 0.5f, &gain_two, 32767.0f},
        {"float wav", SAMPLE_FLOAT32, FILE_TYPE_WAV, bytes_of(-0.25f), 0, nullptr, static_cast<float>(-0.25 * 32767)},
        {"float native", SAMPLE_FLOAT32, FILE_TYPE_NATIVE, bytes_of(1234.5f), 0, nullptr, 1234.5f},
        {"float native gain", SAMPLE_FLOAT32, FILE_TYPE_NATIVE, bytes_of(0.5f), 0, &gain_two, 1.0f},
        {"uint8 128", SAMPLE_UINT8, FILE_TYPE_WAV, {128}, 0, nullptr, 0.0f},
        {"uint8 255", SAMPLE_UINT8, FILE_TYPE_WAV, {255}, 0, nullptr, 32512.0f},
        {"uint8 0", SAMPLE_UINT8, FILE_TYPE_WAV, {0}, 0, nullptr, -32768.0f},
        {"uint8 ignores gain", SAMPLE_UINT8, FILE_TYPE_WAV, {129}, 0, &gain_two, 256.0f},
    };
    for (auto& c : cases) {
        BufferedInput b(c.format, c.file_type, c.bytes);
        if (c.peak_scale != 0) {
            b.input.peak_scaled = 1;
            b.input.peak_scale = c.peak_scale;
        }
        b.input.instrument = c.instrument;
        // Two samples are requested with one in the buffer, so each row also checks that the
        // second becomes 0 and is not counted.
        float out[2] = {99.0f, 99.0f};
        EXPECT_EQ(b.fetch(out, 2), 1) << c.what;
        // Exact comparison, since the expected values are written as the floats the conversion
        // must give.
        EXPECT_EQ(out[0], c.expected) << c.what;
        EXPECT_EQ(out[1], 0.0f) << c.what;
    }
}

TEST(FetchSamples, RefusesUnconvertibleFormatAndIgnoresEmptyCounts)
{
    test_support::open_test_database();
    BufferedInput b(SAMPLE_BYTE_UNSUPPORTED, FILE_TYPE_NATIVE, {1, 2, 3});
    float out[3] = {7.0f, 7.0f, 7.0f};
    testing::internal::CaptureStdout();
    // -1 keeps a refusal apart from the 0 that means the end of the data. Unlike at the end, the
    // output is left as it was, without zeros.
    EXPECT_EQ(b.fetch(out, 3), -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(message_text(589)), std::string::npos) << printed;
    EXPECT_EQ(out[0], 7.0f);

    BufferedInput c(SAMPLE_INT16, FILE_TYPE_NATIVE, {1, 0});
    EXPECT_EQ(c.fetch(out, 0), 0);
    // A negative count is treated like 0: nothing stored and nothing consumed.
    EXPECT_EQ(c.fetch(out, -5), 0);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(c.input.read_pos, c.input.buffer.data());
}

std::vector<uint8_t> int16_bytes(std::initializer_list<int16_t> values)
{
    std::vector<uint8_t> out;
    for (int16_t v : values) {
        auto b = bytes_of(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(FetchSamples, OneChannelOrAllOfAStereoBuffer)
{
    const auto data = int16_bytes({1, -1, 2, -2, 3, -3, 4, -4});
    // Channel 2 of two, so the negative values.
    BufferedInput right(SAMPLE_INT16, FILE_TYPE_NATIVE, data, 2, 2);
    float out[3];
    EXPECT_EQ(right.fetch(out, 3), 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{-1, -2, -3}));
    // Three frames of 4 bytes are used up, including the samples of the channel that was skipped.
    EXPECT_EQ(right.input.read_pos - right.input.buffer.data(), 12);

    // All channels: count samples, so a call may stop inside a frame.
    BufferedInput all(SAMPLE_INT16, FILE_TYPE_NATIVE, data, 2, ALL_CHANNELS);
    EXPECT_EQ(all.fetch(out, 3), 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, -1, 2}));
    // Resumes inside the second frame, at -2: the position is kept per sample, not per frame.
    EXPECT_EQ(all.fetch(out, 3), 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{-2, 3, -3}));

    // A channel the file does not have is never delivered.
    BufferedInput missing(SAMPLE_INT16, FILE_TYPE_NATIVE, data, 2, 4);
    // The whole buffer is passed over without a match, which looks to the caller like the end of
    // the data: 0 samples and zeros in the output.
    EXPECT_EQ(missing.fetch(out, 3), 0);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(FetchSamples, PadsWithZerosAtTheEndAndDropsAPartialSample)
{
    std::vector<int16_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<uint8_t> data;
    for (int16_t v : ten) {
        auto b = bytes_of(v);
        data.insert(data.end(), b.begin(), b.end());
    }
    BufferedInput mono(SAMPLE_INT16, FILE_TYPE_NATIVE, data);
    float out[16];
    std::fill(out, out + 16, 99.0f);
    EXPECT_EQ(mono.fetch(out, 16), 10);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], i < 10 ? i + 1.0f : 0.0f) << i;
    // Asking again after the end is allowed; it returns 0 and still writes the zeros.
    EXPECT_EQ(mono.fetch(out, 4), 0);
    EXPECT_EQ(out[0], 0.0f);

    // One byte of a 16-bit sample is left; the byte after it in the buffer
    // is stale and must not complete it.
    BufferedInput partial(SAMPLE_INT16, FILE_TYPE_NATIVE, {5, 0, 7, 0x7F});
    // Leaves the bytes 5, 0 and 7. Joined with the stale 0x7F, the last would read as 32519 on a
    // little-endian machine.
    partial.input.buffer_end -= 1;
    EXPECT_EQ(partial.fetch(out, 4), 1);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 0.0f);

    // The same in a file: 3 samples and one byte of a fourth.
    std::string path = temp_path("partial.raw");
    // In stereo these are the frame (1, 2) and then 3 with half of a fourth sample. Channel 2 thus
    // has one whole sample, the 2.
    write_bytes(path, {1, 0, 2, 0, 3, 0, 4});
    // No bytes are buffered in this record, so the first call has to read the file.
    SoundInput in{};
    in.format = SAMPLE_INT16;
    in.file_channels = 2;
    in.channel = 2;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(fetch_samples(fd, out, 2, &in), 1);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 0.0f);
    close(fd);
}

// Builds the smallest header these files need: four 32-bit fields, then the code records, in 1024
// bytes that are otherwise zero. The samples are appended right after it.
void put_native_header(std::vector<uint8_t>& out, int32_t channels, int16_t format)
{
    out.assign(1024, 0);
    const float rate = 1000.0f;
    int32_t fields[] = {NATIVE_HEADER_MAGIC, 0, channels, 1};
    // The rate is stored as float bits in a slot of the integer array; assigning it would convert
    // it to the integer 1000.
    std::memcpy(&fields[1], &rate, 4);
    std::memcpy(out.data(), fields, sizeof fields);
    // The second number of a code record is its length in bytes, its own two leading fields
    // included: four int16 values make 8, and the closing record of two makes 4.
    int16_t record[] = {CODE_FORMAT, 8, format, 1, CODE_END, 4};
    std::memcpy(out.data() + 16, record, sizeof record);
}

// A value that fits every format, different for each frame and channel.
int stored_value(int frame, int channel)
{
    // The result lies between -128 and 127. Frame 40 of channel 1 gives 330 % 256 - 128 = -54.
    // Within a channel the values repeat after 256 frames.
    return (frame * 7 + channel * 50) % 256 - 128;
}

// The factors keep each value in range and exact: at most 25600 in size for int16, and 8960000 for
// int32, which is beyond 16 bits but below the 2^24 up to which a float holds every integer.
void put_sample(std::vector<uint8_t>& out, int16_t format, int value)
{
    std::vector<uint8_t> b;
    switch (format) {
    case SAMPLE_INT8: b = bytes_of(static_cast<int8_t>(value)); break;
    case SAMPLE_INT16: b = bytes_of(static_cast<int16_t>(value * 200)); break;
    case SAMPLE_INT32: b = bytes_of(static_cast<int32_t>(value * 70000)); break;
    default: b = bytes_of(static_cast<float>(value) / 4.0f); break;
    }
    out.insert(out.end(), b.begin(), b.end());
}

// The counterpart of put_sample for native files, where only int8 is rescaled, by 256. A factor
// changed in one must be changed in the other.
float expected_value(int16_t format, int value)
{
    switch (format) {
    case SAMPLE_INT8: return static_cast<float>(value * 256);
    case SAMPLE_INT16: return static_cast<float>(value * 200);
    case SAMPLE_INT32: return static_cast<float>(value * 70000);
    default: return static_cast<float>(value) / 4.0f;
    }
}

// Files longer than one buffer, with 4096 bytes holding no whole number of
// frames for 3 channels: frames are split at refills, runs end inside
// conversion blocks, and each channel and the interleaved stream must come
// out whole whatever the chunk sizes.
TEST(FetchSamples, CrossesBufferBoundaries)
{
    test_support::open_test_database();
    const int frames = 3001;
    const int16_t formats[] = {SAMPLE_INT8, SAMPLE_INT16, SAMPLE_INT32, SAMPLE_FLOAT32};
    for (int16_t format : formats)
        for (int channels : {1, 2, 3}) {
            std::vector<uint8_t> file;
            put_native_header(file, channels, format);
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    put_sample(file, format, stored_value(f, c));
            std::string path = temp_path("crossing.snd");
            write_bytes(path, file);

            std::vector<int> choices = {ALL_CHANNELS};
            for (int c = 1; c <= channels; ++c)
                choices.push_back(c);
            // Each choice opens the file anew, since the fetch loop below runs the input to its
            // end.
            for (int channel : choices) {
                float begin = 0.0f, duration = 0.0f, rate = 0.0f;
                SoundInput* in = nullptr;
                testing::internal::CaptureStdout();
                int fd = open_analysis_input(path.c_str(), &in, &begin, &duration, &rate, channel);
                testing::internal::GetCapturedStdout();
                ASSERT_GE(fd, 0);
                // In a mono file channel 1 is the whole stream, so both choices expect the same
                // samples.
                const bool all = channel == ALL_CHANNELS || channels == 1;
                const int total = all ? frames * channels : frames;
                // 701 is a multiple of neither 2 nor 3, so calls for all channels of the wider
                // files stop inside a frame.
                std::vector<float> got, chunk(701);
                int n;
                // Only the first n samples are kept; the last chunk is padded with zeros that are
                // not data.
                while ((n = fetch_samples(fd, chunk.data(), 701, in)) > 0)
                    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
                // Must hold before the loop, which indexes got up to total.
                ASSERT_EQ(static_cast<int>(got.size()), total) << format << " " << channels << "/" << channel;
                for (int i = 0; i < total; ++i) {
                    // The interleaved stream is split into frame and channel by division; a single
                    // channel is numbered from 1 in the request but from 0 in stored_value.
                    int v = all ? stored_value(i / channels, i % channels) : stored_value(i, channel - 1);
                    ASSERT_EQ(got[i], expected_value(format, v))
                        << format << " " << channels << "/" << channel << " sample " << i;
                }
                close(fd);
                // open_analysis_input hands the record over through its pointer argument. The
                // record and the descriptor are released separately, the descriptor with close.
                release_memory(in);
            }
        }
}

} // namespace
