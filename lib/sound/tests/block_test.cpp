// Block input: blocks of frames into one float array per channel.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../../tests/sound_files.h"
#include "block.h"
#include "errors.h"
#include "format.h"
#include "records.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using namespace sound_files;

// Marks an element nothing was stored in, so that a test can tell a stored zero from no store at
// all.
constexpr float GARBAGE = -12345.0f;
// Larger than the longest block read here, 2000 frames, so that the element just past a block is
// still inside the array and can be checked.
constexpr int ROOM = 5000;

// A block input on a soundfile the test writes, with four output arrays
// prefilled with a value no conversion gives.
struct BlockInput {
    // request.name points into this string, and request and input point at other members below. An
    // object must therefore stay where it was built: a copy would still refer to the members of
    // the first one.
    std::string path;
    int16_t count;
    InputRequest request{};
    float no_file_number = NO_FILE_NUMBER;
    float begin = 0.0f;
    float no_format = 0.0f;
    SoundInput input{};
    std::array<std::vector<float>, 4> out;

    // Writes the file and wires up the records but opens nothing. A test can still change begin or
    // request.name before it calls open().
    BlockInput(const std::string& name, const Bytes& file, int16_t outputs) : count(outputs)
    {
        test_support::open_test_database();
        path = testing::TempDir() + "block_" + name;
        write_file(path, file);
        request.name = path.c_str();
        request.output_count = &count;
        input.request = &request;
        input.file_number = &no_file_number;
        input.begin_time = &begin;
        input.format_request = &no_format;
        for (int j = 0; j < 4; ++j) {
            out[j].assign(ROOM, GARBAGE);
            input.outputs[j] = out[j].data();
        }
    }
    ~BlockInput()
    {
        // A block_fd of 0 is the closed state of the zeroed record, so only a positive descriptor
        // is closed.
        if (input.block_fd > 0)
            close(input.block_fd);
        std::remove(path.c_str());
    }
    // May be called again on the same record, which is how the tests rewind. Standard output is
    // captured to keep what the opening prints out of the test log.
    void open()
    {
        testing::internal::CaptureStdout();
        begin_block_input(&input);
        testing::internal::GetCapturedStdout();
    }
    // The length travels in the global block_length, not as an argument. It goes back to 0
    // afterwards so that no later test inherits it.
    void read(int length)
    {
        block_length = length;
        read_input_block(&input);
        block_length = 0;
    }
};

// A ramp of distinct 16-bit values: frame f, channel c.
int16_t ramp(int f, int c) { return static_cast<int16_t>(f * 4 + c - 20000); }

// Each frame takes 4 bytes, so 1024 frames make up one 4096-byte read.
Bytes stereo_wav(int frames)
{
    Bytes data;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            add_le16(data, static_cast<uint16_t>(ramp(f, c)));
    return file_bytes({"wav", Container::wav, Encoding::int16}, data, 44100, 2);
}

TEST(BlockInput, StereoBlocksGoToOneArrayPerChannelInOrder)
{
    BlockInput b("stereo.wav", stereo_wav(3000), 2);
    b.open();
    ASSERT_GT(b.input.block_fd, 0);
    // 100-frame blocks and one that crosses the 4096-byte buffer refills.
    for (int start : {0, 100}) {
        // start is not passed on; it only sets the expected values. The second pass must see
        // frames 100 to 199 because the record keeps its position between calls.
        b.read(100);
        for (int f = 0; f < 100; ++f) {
            ASSERT_EQ(b.out[0][f], ramp(start + f, 0)) << "frame " << start + f;
            ASSERT_EQ(b.out[1][f], ramp(start + f, 1)) << "frame " << start + f;
        }
        // One element past the block: a read must not store beyond block_length.
        EXPECT_EQ(b.out[0][100], GARBAGE);
    }
    // Frames 200 to 2199 are data bytes 800 to 8799, which span the boundaries at 4096 and 8192.
    b.read(2000);
    for (int f = 0; f < 2000; ++f)
        ASSERT_EQ(b.out[1][f], ramp(200 + f, 1)) << "frame " << 200 + f;
    EXPECT_EQ(b.out[2][0], GARBAGE) << "a third array was written for two outputs";
    EXPECT_EQ(b.input.at_end, 0);
}

// Four channels fill all the output arrays, and the AIFF samples are big-endian, unlike those of
// the WAV tests.
TEST(BlockInput, QuadBlocksGoToFourArrays)
{
    Bytes data;
    for (int f = 0; f < 500; ++f)
        for (int c = 0; c < 4; ++c)
            add_be16(data, static_cast<uint16_t>(ramp(f, c)));
    BlockInput b("quad.aif", file_bytes({"aiff", Container::aiff, Encoding::int16}, data, 8000, 4), 4);
    b.open();
    ASSERT_GT(b.input.block_fd, 0);
    b.read(300);
    // Overwrites the first block. Of the 500 frames 300 are used up, so elements 0 to 199 take
    // frames 300 to 499 and the last 100 become zeros.
    b.read(300);
    for (int f = 0; f < 300; ++f)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(b.out[c][f], f < 200 ? ramp(300 + f, c) : 0.0f) << "frame " << f << " channel " << c;
}

TEST(BlockInput, DataEndingInsideABlockIsFollowedByZeros)
{
    BlockInput b("short.wav", stereo_wav(130), 2);
    b.open();
    b.read(100);
    // 30 frames are left for a block of 100.
    b.read(100);
    for (int f = 0; f < 30; ++f)
        ASSERT_EQ(b.out[0][f], ramp(100 + f, 0));
    for (int f = 30; f < 100; ++f) {
        ASSERT_EQ(b.out[0][f], 0.0f) << "frame " << f;
        ASSERT_EQ(b.out[1][f], 0.0f) << "frame " << f;
    }
    // The zero fill stops at the block length too.
    EXPECT_EQ(b.out[0][100], GARBAGE);
    EXPECT_EQ(b.input.at_end, 1);
    // Garbage goes back in so that the zeros checked next must come from the third read and cannot
    // be left over from the second.
    for (int j = 0; j < 2; ++j)
        std::fill(b.out[j].begin(), b.out[j].end(), GARBAGE);
    b.read(100);
    for (int f = 0; f < 100; ++f)
        ASSERT_EQ(b.out[0][f] + b.out[1][f], 0.0f) << "frame " << f;
}

TEST(BlockInput, TheEndOfTheDataShowsInTheBlockThatReachesIt)
{
    // 1024 stereo frames fill one 4096-byte read exactly; the data ends
    // with the second block of 1024.
    BlockInput b("exact.wav", stereo_wav(2048), 2);
    b.open();
    for (int start : {0, 1024}) {
        b.read(1024);
        for (int f = 0; f < 1024; ++f)
            ASSERT_EQ(b.out[1][f], ramp(start + f, 1)) << "frame " << start + f;
        // The second block is full, with no zeros in it, yet at_end is already set. A caller need
        // not read an extra empty block to learn that the data is over.
        EXPECT_EQ(b.input.at_end, start == 0 ? 0 : 1) << start;
    }
    b.read(10);
    EXPECT_EQ(b.out[0][9], 0.0f);
}

TEST(BlockInput, ATrailingPartFrameEndsTheDataInsteadOfStallingIt)
{
    // 31 stereo frames and two bytes of a 32nd.
    Bytes data;
    for (int f = 0; f < 31; ++f)
        for (int c = 0; c < 2; ++c)
            add_le16(data, static_cast<uint16_t>(ramp(f, c)));
    // Half a frame: a sample for the first channel and none for the second.
    add_le16(data, 7);
    BlockInput b("part.wav", file_bytes({"wav", Container::wav, Encoding::int16}, data, 8000, 2), 2);
    b.open();
    // 31 whole frames and 9 of zeros. The stray 7 must not turn up in element 31 of the first
    // array.
    b.read(40);
    EXPECT_EQ(b.out[0][30], ramp(30, 0));
    EXPECT_EQ(b.out[0][31], 0.0f);
    EXPECT_EQ(b.out[1][39], 0.0f);
    EXPECT_EQ(b.input.at_end, 1);
}

TEST(BlockInput, StoresNothingForAnEmptyBlockOrOutputCountsItCannotHold)
{
    struct Case {
        int16_t outputs;
        int length;
    };
    // An empty block for two outputs, then full blocks for 6 and 8 outputs, more than the four
    // arrays of the test.
    for (const Case& c : {Case{2, 0}, Case{6, 100}, Case{8, 100}}) {
        Bytes data;
        for (int i = 0; i < 600; ++i)
            add_le16(data, static_cast<uint16_t>(i));
        BlockInput b("none.wav", file_bytes({"wav", Container::wav, Encoding::int16}, data, 8000, 1),
                     c.outputs);
        b.open();
        ASSERT_GT(b.input.block_fd, 0) << c.outputs;
        // Kept to show that a refused read takes no input either, so the position stays where it
        // was.
        uint8_t* pos = b.input.read_pos;
        b.read(c.length);
        EXPECT_EQ(b.input.read_pos, pos) << c.outputs;
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(b.out[j][0], GARBAGE) << c.outputs;
    }
}

TEST(BlockInput, ConvertsEverySampleFormatOnTheSixteenBitScale)
{
    std::vector<double> signal;
    // A peak of 30000 stays inside the 16-bit range.
    for (int i = 0; i < 300; ++i)
        signal.push_back(30000.0 * std::sin(i * 0.07));
    for (const Format& f : all_formats()) {
        if (f.container == Container::headerless)
            continue;
        Encoded e = encode(f, signal);
        BlockInput b("formats", file_bytes(f, e.data, 8000, 1), 1);
        b.open();
        ASSERT_GT(b.input.block_fd, 0) << f.name;
        b.read(300);
        // Compared with what the encoder says the stored sample is worth, since a coarse format
        // cannot hold the signal itself. The tolerance is relative, about 0.03 at 30000, with a
        // small absolute part for expected values of 0.
        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_NEAR(b.out[0][i], e.expected[i], 1e-6 * std::fabs(e.expected[i]) + 1e-9)
                << f.name << " sample " << i;
    }
}

TEST(BlockInput, ChunkFloatsAreScaledBy32767AndThePeakScale)
{
    Bytes data;
    add_be32(data, bits_of(0.25f));
    add_be32(data, bits_of(-1.0f));
    BlockInput b("float.aifc", file_bytes({"aifc", Container::aifc, Encoding::float32}, data, 8000, 1), 1);
    b.open();
    b.read(2);
    // 0.25 gives 8191.75.
    EXPECT_FLOAT_EQ(b.out[0][0], 0.25f * 32767.0f);
    EXPECT_FLOAT_EQ(b.out[0][1], -32767.0f);
    // A rewind delivers the data again, here with a PEAK rescale.
    b.input.peak_scaled = 1;
    // Set before the second open and still in force after it: the result halves to 4095.875.
    b.input.peak_scale = 0.5f;
    b.open();
    b.read(2);
    EXPECT_FLOAT_EQ(b.out[0][0], 0.25f * 32767.0f * 0.5f);
}

TEST(BlockInput, ARewindStartsAgainAtTheBeginTimeEvenAfterTheEnd)
{
    BlockInput b("rewind.wav", stereo_wav(300), 2);
    b.begin = 0.0f;
    b.open();
    // Asks for more than the 300 frames there are, so that the rewind starts from a record already
    // at its end.
    b.read(400);
    ASSERT_EQ(b.input.at_end, 1);
    // 44100 frames per second: 100 frames are 1/441 s.
    b.begin = 100.0f / 44100.0f;
    b.open();
    b.read(50);
    // The second open must clear the end mark as well as move the position.
    EXPECT_EQ(b.input.at_end, 0);
    for (int f = 0; f < 50; ++f)
        ASSERT_EQ(b.out[1][f], ramp(100 + f, 1)) << "frame " << f;
    // Continues at frame 150 of the file. The 150 frames left fill elements 0 to 149, the last
    // being frame 299, and zeros follow.
    b.read(200);
    EXPECT_EQ(b.out[0][149], ramp(299, 0));
    EXPECT_EQ(b.out[0][150], 0.0f) << "the rewound input ran past its data";
}

TEST(BlockInput, FailuresStoreNothing)
{
    // An input that cannot be opened stays closed.
    BlockInput missing("absent.wav", {}, 1);
    std::remove(missing.path.c_str());
    // A local that outlives the open() call, because request.name keeps only the pointer.
    std::string absent = missing.path + ".none";
    missing.request.name = absent.c_str();
    missing.open();
    EXPECT_EQ(missing.input.block_fd, 0);
    EXPECT_NE(std::string(error_text).find(absent), std::string::npos) << error_text;
    // Reading a record that was never opened.
    missing.read(10);
    // With block_fd still 0 the read returns without touching the output, not even with zeros.
    EXPECT_EQ(missing.out[0][0], GARBAGE);
}

TEST(BlockInputDeathTest, AFormatWithoutConversionEndsTheProgram)
{
    test_support::open_test_database();
    int16_t one = 1;
    InputRequest request{"x", &one};
    SoundInput input{};
    std::vector<float> out(4);
    input.request = &request;
    input.outputs[0] = out.data();
    input.format = SAMPLE_BYTE_UNSUPPORTED;
    input.frame_size = 1;
    // The record is filled by hand instead of being opened: four one-byte frames are ready in the
    // buffer, so the read gets to the conversion with data at hand.
    input.read_pos = input.buffer.data();
    input.buffer_end = input.buffer.data() + 4;
    // EXPECT_EXIT takes this string as a regular expression, so characters special to one would
    // not match literally.
    std::string expected = format_string(message_text(1207), sample_format_name(SAMPLE_BYTE_UNSUPPORTED));
    // The statement runs in a child process, of which only standard error is matched. Standard
    // output is therefore sent there, after a flush that keeps earlier buffered text out of it.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            block_length = 4;
            read_input_block(&input);
        },
        testing::ExitedWithCode(1), expected);
}

} // namespace
