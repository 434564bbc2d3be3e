/*
 * Checks the sample format lookups, the byte swapping, the mu-law table and the block reader for
 * sound data. The format names come from the message database, so the Records fixture opens it
 * first. SoundBytes builds on that fixture and adds a SoundInput and a buffer; its tests set the
 * file type, the bytes left and the swap function in the input, then call read_sound_bytes on a
 * small file. Fatal stops are checked through EXPECT_FATAL.
 */
#include <gtest/gtest.h>

#include <array>

#include "format_fixtures.h"
#include "records.h"
#include "sound_bytes.h"
#include "strings_database.h"

// A sanitizer error in a death-test child must not pass for the fatal stop's
// status 1.
extern "C" const char* __asan_default_options() { return "exitcode=86"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86"; }

namespace {

class Records : public testing::Test {
protected:
    void SetUp() override { open_test_database(); }
};

TEST_F(Records, FormatNamesComeFromTheirMessages)
{
    struct Case {
        int code, message;
    };
    for (auto c : {Case{257, 1190}, Case{258, 589}, Case{259, 1304}, Case{260, 1189},
                   Case{261, 969}, Case{262, 769}, Case{263, 1356}}) {
        EXPECT_STREQ(sample_format_name(c.code), message_text(c.message)) << c.code;
        // Both sides of the check above use the same database, so a placeholder text would match
        // itself. This line rules that out.
        EXPECT_STRNE(sample_format_name(c.code), "? ? ?") << c.code;
    }
}

TEST_F(Records, CodesWithoutANameEndTheProgram)
{
    // The message is matched as a regular expression, so its parentheses are escaped.
    EXPECT_FATAL(sample_format_name(256), "256 \\(0x100\\)");
    for (int code : {0, 264, 265, 300, -1})
        EXPECT_FATAL(sample_format_name(code), "unknown sample format") << code;
}

TEST_F(Records, FormatSizes)
{
    struct Case {
        int code, size;
    };
    // Code 256 has a size of 0 and is accepted here, although asking for its name ends the
    // program.
    for (auto c : {Case{256, 0}, Case{257, 1}, Case{258, 1}, Case{259, 1}, Case{260, 2},
                   Case{261, 4}, Case{262, 4}, Case{263, 1}})
        EXPECT_EQ(sample_format_size(c.code), c.size) << c.code;
    // 264 and 265 have no entry in the eight-entry table: no read past it.
    for (int code : {264, 265, 266, 1000})
        EXPECT_FATAL(sample_format_size(code), "no sample size") << code;
}

TEST(SampleSwap, OnlyWholeSamplesAreSwapped)
{
    std::array<uint8_t, 6> b = {1, 2, 3, 4, 5, 6};
    // Five bytes hold two whole 16-bit samples; the fifth byte stays in place, and so does the
    // sixth, which is outside the count.
    swap_samples_16(b.data(), 5);
    EXPECT_EQ(b, (std::array<uint8_t, 6>{2, 1, 4, 3, 5, 6}));
    // A count smaller than one sample changes nothing.
    swap_samples_16(b.data(), 1);
    EXPECT_EQ(b, (std::array<uint8_t, 6>{2, 1, 4, 3, 5, 6}));
    b = {1, 2, 3, 4, 5, 6};
    // Six bytes hold one 32-bit sample, so bytes 5 and 6 are left alone.
    swap_samples_32(b.data(), 6);
    EXPECT_EQ(b, (std::array<uint8_t, 6>{4, 3, 2, 1, 5, 6}));
    swap_samples_32(b.data(), 3);
    EXPECT_EQ(b, (std::array<uint8_t, 6>{4, 3, 2, 1, 5, 6}));
}

TEST(MulawTable, MatchesG711)
{
    struct Case {
        int code, value;
    };
    // Values of the published expansion table.
    for (auto c : {Case{0x00, -32124}, Case{0x01, -31100}, Case{0x0F, -16764}, Case{0x10, -15996},
                   Case{0x70, -120}, Case{0x7E, -8}, Case{0x7F, 0}, Case{0x80, 32124},
                   Case{0xF0, 120}, Case{0xFE, 8}, Case{0xFF, 0}})
        EXPECT_EQ(MULAW_TABLE[c.code], c.value) << c.code;
    // The upper half mirrors the lower with the sign turned, and the lower half climbs strictly
    // from -32124 at code 0 to 0 at code 127. A single wrong entry between the listed samples
    // would usually break one of these two rules.
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(MULAW_TABLE[i], -MULAW_TABLE[i + 128]) << i;
        if (i > 0) {
            EXPECT_GT(MULAW_TABLE[i], MULAW_TABLE[i - 1]) << i;
        }
    }
}

class SoundBytes : public Records {
protected:
    int open_bytes(size_t n)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(0x10 + i);
        // Byte i holds 0x10 + i, so a value in the buffer tells which file position it came from.
        return ::open(write_temp("bytes", b).c_str(), O_RDONLY);
    }
    // The value-initialized input stands for native data, which the first test reads without
    // setting a file type or a byte count.
    std::unique_ptr<SoundInput> input = std::make_unique<SoundInput>();
    std::array<uint8_t, SOUND_BUFFER_ROOM> buffer{};
};

TEST_F(SoundBytes, NativeInputReadsToTheEndOfTheFile)
{
    int fd = open_bytes(100);
    input->byte_swap = swap_samples_16;  // never applied to native data
    // A request larger than the file returns the 100 bytes present, and the next call returns 0
    // for the end.
    EXPECT_EQ(read_sound_bytes(fd, buffer.data(), SOUND_READ_SIZE, input.get()), 100);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[1], 0x11);
    EXPECT_EQ(read_sound_bytes(fd, buffer.data(), SOUND_READ_SIZE, input.get()), 0);
    ::close(fd);
}

TEST_F(SoundBytes, ChunkFormatsStopAtTheirDataSizeAndSwap)
{
    int fd = open_bytes(100);
    input->file_type = FILE_TYPE_AIFF;
    // The limit is far below the requested size, so the read must be cut to 10 bytes and the
    // counter brought down to 0.
    input->bytes_left = 10;
    input->byte_swap = swap_samples_16;
    EXPECT_EQ(read_sound_bytes(fd, buffer.data(), SOUND_READ_SIZE, input.get()), 10);
    EXPECT_EQ(input->bytes_left, 0);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x10);
    // The last pair, 0x18 and 0x19, is swapped too, so the swap covers everything that was
    // delivered.
    EXPECT_EQ(buffer[8], 0x19);
    EXPECT_EQ(buffer[9], 0x18);
    // The file goes on behind the data, but nothing more is delivered.
    EXPECT_EQ(read_sound_bytes(fd, buffer.data(), SOUND_READ_SIZE, input.get()), 0);
    ::close(fd);

    fd = open_bytes(6);
    input->file_type = FILE_TYPE_WAV;
    // A negative count delivers nothing, even though the file still has six bytes.
    input->bytes_left = -1;
    EXPECT_EQ(read_sound_bytes(fd, buffer.data(), 4, input.get()), 0);
    ::close(fd);
}

TEST_F(SoundBytes, AReadErrorEndsTheProgram)
{
    // A directory opens but cannot be read.
    int fd = ::open(testing::TempDir().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A failed read must not look like the end of the file, which returns 0.
    EXPECT_FATAL(read_sound_bytes(fd, buffer.data(), 4, input.get()), "error reading the sound file");
    ::close(fd);
}

}  // namespace
