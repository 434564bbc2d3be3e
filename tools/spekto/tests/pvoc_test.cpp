/*
 * Checks the analysis-file functions against bytes that the tests lay out or decode themselves, so
 * that a mistake shared by the library's reader and writer cannot cancel out. header_bytes builds
 * a file image from Fields for the reading tests, while make_header gets a block from
 * pvoc_alloc_header for the writing ones; get_le32 and bits_float take written files apart again.
 * Tests that use a file give it a name of their own through temp_path. A block from make_header,
 * pvoc_read_file or pvoc_open_read belongs to the test, which hands it to pvoc_free_header, and a
 * stream is closed separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "pvoc.h"
#include "strings_database.h"
#include "test_bytes.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::read_bytes;
using test_support::write_bytes;

// Registered while statics are initialised, because googletest must know an environment before the
// tests run. googletest owns the object and deletes it.
const auto* database = testing::AddGlobalTestEnvironment(new test_support::TestDatabase);

std::string temp_path(const char* name)
{
    return testing::TempDir() + "pvoc_" + name;
}

// Puts the value together byte by byte, so the result depends neither on the host's byte order nor
// on alignment. The caller makes sure that at + 3 lies inside b, since the index is not checked.
uint32_t get_le32(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

float bits_float(uint32_t u)
{
    float f;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&f, &u, 4);
    return f;
}

// The header fields as the file stores them, built without the library.
struct Fields {
    // The defaults form a consistent file: 56 header bytes, then 16 bytes of data in two frames of
    // 8. A test changes just the fields it is about, so a refusal can be traced to them.
    int32_t magic = PVOC_MAGIC;
    int32_t ByteOffset = 56;
    int32_t DataSize = 16;
    int32_t BSize = 8;
};

// Gives 14 values of 4 bytes, 56 in all, whatever ByteOffset claims. The last zero fills the four
// info bytes.
Bytes header_bytes(const Fields& f)
{
    Bytes b;
    add_le32(b, static_cast<uint32_t>(f.magic));
    add_le32(b, static_cast<uint32_t>(f.ByteOffset));
    add_le32(b, static_cast<uint32_t>(f.DataSize));
    add_le32(b, 36);
    add_le32(b, bits_of(44100.0f));
    add_le32(b, 1);
    add_le32(b, 1024);
    add_le32(b, 256);
    add_le32(b, static_cast<uint32_t>(f.BSize));
    add_le32(b, 7);
    add_le32(b, bits_of(0.0f));
    add_le32(b, bits_of(22050.0f));
    add_le32(b, 1);
    add_le32(b, 0);
    return b;
}

PvocHeader* make_header(int32_t DataSize, int32_t info_count, int32_t BSize = 4104)
{
    PvocHeader* h = nullptr;
    // A non-fatal check, because googletest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. On failure the caller gets whatever h holds, which is
    // why some tests assert that it is not null.
    EXPECT_EQ(pvoc_alloc_header(&h, DataSize, 36, 48000.0f, 2, 1024, 256, BSize, 7, 0.0f,
                                24000.0f, 1, info_count),
              PVOC_OK);
    return h;
}

TEST(PvocErrorText, KnownCodesGiveTheirMessagesOthersTheirNumber)
{
    struct Case {
        int code;
        std::string text;
    };
    // The number has seven places, the sign included: -123456 and 1234567 just fit, 12345678 does
    // not. The -7 comes after the codes that do not fit, to show that a short number still comes
    // out right once the places have been left blank.
    const Case cases[] = {
        {PVOC_OK, message_text(360)},
        {PVOC_ERR_OPEN, message_text(212)},
        {PVOC_ERR_HEADER, message_text(395)},
        {PVOC_ERR_MEMORY, message_text(368)},
        {PVOC_ERR_READ, message_text(257)},
        {PVOC_ERR_WRITE, message_text(258)},
        {-6, "Unspecified error : -6"},
        {1, "Unspecified error : 1"},
        {-123456, "Unspecified error : -123456"},
        {1234567, "Unspecified error : 1234567"},
        // No room for more than seven places: the number is not cut short
        // and nothing is written behind the text.
        {12345678, "Unspecified error : _______"},
        {INT32_MIN, "Unspecified error : _______"},
        {-7, "Unspecified error : -7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pvoc_error_text(c.code), c.text) << c.code;
    // The table would also pass if both sides gave the same substitute text; this rules out "? ?
    // ?" for message 360.
    EXPECT_NE(std::string(message_text(360)), "? ? ?");
}

TEST(PvocIntToDecimal, WritesSignAndDigitsOrNothingWhenTooSmall)
{
    // Exactly enough for the longest value: -2147483648 has 11 characters, and the NUL makes 12.
    char buffer[12];
    ASSERT_TRUE(int_to_decimal(INT32_MIN, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "-2147483648");
    ASSERT_TRUE(int_to_decimal(0, buffer, 2));
    EXPECT_STREQ(buffer, "0");
    std::strcpy(buffer, "keep");
    // -10 needs 4 bytes with its NUL, one more than offered, so the old text must survive whole.
    EXPECT_FALSE(int_to_decimal(-10, buffer, 3));
    EXPECT_STREQ(buffer, "keep");
}

TEST(PvocAllocHeader, SetsTheFieldsAndSizesTheBlock)
{
    // Four info bytes after the 52 fixed ones give ByteOffset 56, and pvoc_data points there even
    // when the block has no data area.
    PvocHeader* h = make_header(PVOC_NO_DATA_SIZE, 4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, PVOC_MAGIC);
    EXPECT_EQ(h->ByteOffset, 56);
    EXPECT_EQ(h->DataSize, -1);
    EXPECT_EQ(h->dFormat, 36);
    EXPECT_EQ(h->Rate, 48000.0f);
    EXPECT_EQ(h->Channels, 2);
    EXPECT_EQ(h->FrameSize, 1024);
    EXPECT_EQ(h->FrameInc, 256);
    EXPECT_EQ(h->BSize, 4104);
    EXPECT_EQ(h->frameFormat, 7);
    EXPECT_EQ(h->MinFreq, 0.0f);
    EXPECT_EQ(h->MaxFreq, 24000.0f);
    EXPECT_EQ(h->LogLin, 1);
    for (uint8_t b : h->info_bytes)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(pvoc_data(h), reinterpret_cast<uint8_t*>(h) + 56);
    pvoc_free_header(h);

    // With data the block holds the data area behind ByteOffset; the
    // sanitizer build catches a block too small for it.
    h = make_header(40, 12);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ByteOffset, 64);
    // With 12 info bytes the data starts at 64, so filling 40 bytes touches everything up to byte
    // 104.
    std::memset(pvoc_data(h), 0xAB, 40);
    pvoc_free_header(h);
}

TEST(PvocAllocHeader, RefusesSizesThatWouldWrap)
{
    struct Case {
        int32_t DataSize;
        int32_t info;
    };
    // -1 is the one negative DataSize with a meaning, so -2 is the first to be refused. An info
    // count of -1 would put ByteOffset at 51, inside the fixed fields.
    for (const Case& c : {Case{-2, 4}, Case{INT32_MIN, 4}, Case{0, -1}}) {
        // A pointer that is not null and is never followed: if h is null afterwards, the function
        // itself has stored that.
        PvocHeader* h = reinterpret_cast<PvocHeader*>(&h);
        EXPECT_EQ(pvoc_alloc_header(&h, c.DataSize, 36, 1.0f, 1, 16, 4, 72, 7, 0.0f, 0.5f, 1,
                                    c.info),
                  PVOC_ERR_MEMORY)
            << c.DataSize << " " << c.info;
        EXPECT_EQ(h, nullptr);
    }
}

TEST(PvocFiles, WrittenHeaderHasTheLayoutAnIndependentReaderExpects)
{
    std::string path = temp_path("layout.pv");
    PvocHeader* h = make_header(8, 4);
    float data[2] = {0.25f, 440.0f};
    std::memcpy(pvoc_data(h), data, 8);
    ASSERT_EQ(pvoc_write_file(path.c_str(), h), PVOC_OK);
    // The raw bytes are read because pvoc_read_file would refuse this file: its BSize of 4104
    // exceeds its DataSize of 8. The writer does not mind.
    Bytes b = read_bytes(path);
    ASSERT_EQ(b.size(), 64u);
    const uint32_t expected[] = {517730, 56, 8, 36, bits_of(48000.0f), 2, 1024, 256,
                                 4104, 7, bits_of(0.0f), bits_of(24000.0f), 1, 0};
    // Every field is 4 bytes wide, so entry i lies at byte 4 * i; the floats are compared as bit
    // patterns.
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(get_le32(b, 4 * i), expected[i]) << "field at byte " << 4 * i;
    EXPECT_EQ(bits_float(get_le32(b, 56)), 0.25f);
    EXPECT_EQ(bits_float(get_le32(b, 60)), 440.0f);
    pvoc_free_header(h);
}

TEST(PvocReadHeader, ShortFileWrongMagicAndGoodHeader)
{
    std::string path = temp_path("read_header.pv");
    Bytes good = header_bytes({});
    struct Case {
        Bytes bytes;
        int result;
        std::string message;
    };
    const Case cases[] = {
        {Bytes(good.begin(), good.begin() + 40), PVOC_ERR_READ,
         "analysis header: wanted 56 bytes, read 40\n"},
        {header_bytes({.magic = 517731}), PVOC_ERR_HEADER, ""},
        {good, PVOC_OK, ""},
    };
    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        PvocHeader h;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pvoc_read_header(stream, &h), c.result);
        // Compared in every case, so a wrong magic and a good header must also print nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (c.result == PVOC_OK) {
            EXPECT_EQ(std::ftell(stream), 56);
            EXPECT_EQ(h.FrameSize, 1024);
        }
        std::fclose(stream);
    }
}

TEST(PvocFiles, ReadFileAndOpenReadGiveBackWhatWasWritten)
{
    std::string path = temp_path("round.pv");
    // Eight info bytes put the data at byte 60. The 12 data bytes are three frames of 4, since a
    // BSize above DataSize would be refused on reading.
    PvocHeader* h = make_header(12, 8, 4);
    h->info_bytes[1] = 0x5A;
    // Byte 59 is the last of the eight info bytes and lies beyond the four that PvocHeader
    // declares, so it shows that the whole info area makes the trip.
    reinterpret_cast<uint8_t*>(h)[59] = 0xC3;
    for (int i = 0; i < 12; ++i)
        pvoc_data(h)[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(pvoc_write_file(path.c_str(), h), PVOC_OK);

    PvocHeader* back = nullptr;
    ASSERT_EQ(pvoc_read_file(path.c_str(), &back), PVOC_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, h, 60 + 12), 0);
    pvoc_free_header(back);

    PvocHeader* front = nullptr;
    FILE* stream = pvoc_open_read(path.c_str(), &front);
    ASSERT_NE(stream, nullptr);
    // pvoc_open_read gives the header and info bytes only; the data stays in the stream, whose
    // next byte is the first data byte, 1.
    EXPECT_EQ(std::memcmp(front, h, 60), 0);
    EXPECT_EQ(std::ftell(stream), 60);
    EXPECT_EQ(std::fgetc(stream), 1);
    std::fclose(stream);
    pvoc_free_header(front);
    pvoc_free_header(h);
}

// A header of fewer than 56 bytes in all: only its bytes are copied, and
// the stream is left where its frames begin, not at byte 56.
TEST(PvocFiles, HeaderWithoutInfoBytesIsReadWithinItsBlock)
{
    std::string path = temp_path("no_info.pv");
    Bytes b = header_bytes({.ByteOffset = 52, .DataSize = 2, .BSize = 2});
    b.resize(54);
    // The fields and the data come to 54 bytes; two zeros fill the file up to the 56 that
    // pvoc_read_header takes as one unit.
    b.push_back(0);
    b.push_back(0);
    b[52] = 0x11;
    b[53] = 0x22;
    write_bytes(path, b);

    PvocHeader* whole = nullptr;
    ASSERT_EQ(pvoc_read_file(path.c_str(), &whole), PVOC_OK);
    EXPECT_EQ(pvoc_data(whole)[0], 0x11);
    EXPECT_EQ(pvoc_data(whole)[1], 0x22);
    pvoc_free_header(whole);

    PvocHeader* front = nullptr;
    FILE* stream = pvoc_open_read(path.c_str(), &front);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::ftell(stream), 52);
    EXPECT_EQ(std::fgetc(stream), 0x11);
    std::fclose(stream);
    pvoc_free_header(front);
}

TEST(PvocFiles, HeadersThatDisagreeWithTheFileAreRefusedBeforeAllocating)
{
    std::string path = temp_path("bad.pv");
    struct Case {
        const char* what;
        Fields fields;
        size_t data;  // bytes of data behind the 56 header bytes
        int result;   // of pvoc_read_file
        std::string message;
    };
    // The rows with two bad fields pin the order of the checks: ByteOffset first, then DataSize,
    // then BSize. Thus -5 with BSize 0 is a memory error, while -5 with ByteOffset 40 is a header
    // error. The byte counts in the messages start behind the 56 bytes already read: 4096 - 56 =
    // 4040. INT32_MAX - 56 is the largest DataSize whose sum with ByteOffset 56 still fits 32
    // bits.
    const Case cases[] = {
        {"ByteOffset below 52", {.ByteOffset = 40}, 16, PVOC_ERR_HEADER, ""},
        {"ByteOffset beyond the file", {.ByteOffset = 4096, .DataSize = -1}, 16, PVOC_ERR_READ,
         "analysis file: read 16 of 4040 bytes\n"},
        {"DataSize below -1", {.DataSize = -5}, 16, PVOC_ERR_MEMORY, ""},
        {"DataSize below -1, BSize 0", {.DataSize = -5, .BSize = 0}, 16, PVOC_ERR_MEMORY, ""},
        {"ByteOffset and DataSize both bad", {.ByteOffset = 40, .DataSize = -5}, 16,
         PVOC_ERR_HEADER, ""},
        {"DataSize beyond the file", {.DataSize = INT32_MAX - 56}, 16, PVOC_ERR_READ,
         "analysis file: read 16 of 2147483591 bytes\n"},
        {"BSize 0", {.BSize = 0}, 16, PVOC_ERR_HEADER, ""},
        {"BSize negative", {.BSize = -8}, 16, PVOC_ERR_HEADER, ""},
        {"BSize above DataSize", {.BSize = 4104}, 16, PVOC_ERR_HEADER, ""},
        {"wrong magic", {.magic = 0}, 16, PVOC_ERR_HEADER, ""},
    };
    for (const Case& c : cases) {
        Bytes b = header_bytes(c.fields);
        b.resize(56 + c.data, 0);
        write_bytes(path, b);
        PvocHeader* block = reinterpret_cast<PvocHeader*>(&block);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pvoc_read_file(path.c_str(), &block), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
        EXPECT_EQ(block, nullptr) << c.what;
        EXPECT_EQ(pvoc_open_read(path.c_str(), &block), nullptr) << c.what;
        EXPECT_EQ(block, nullptr) << c.what;
    }
    PvocHeader* block = nullptr;
    EXPECT_EQ(pvoc_read_file(temp_path("missing.pv").c_str(), &block), PVOC_ERR_OPEN);
}

TEST(PvocFiles, WrongMagicWritesNothing)
{
    std::string path = temp_path("never.pv");
    // A file left by an earlier run would make the check for its absence fail.
    std::filesystem::remove(path);
    PvocHeader* h = make_header(0, 4);
    h->magic = 1;
    EXPECT_EQ(pvoc_open_write(path.c_str(), h), nullptr);
    EXPECT_EQ(pvoc_write_file(path.c_str(), h), PVOC_ERR_HEADER);
    EXPECT_FALSE(std::filesystem::exists(path));

    FILE* stream = std::fopen(temp_path("other.pv").c_str(), "w+b");
    EXPECT_EQ(pvoc_write_header(stream, h), PVOC_ERR_HEADER);
    // Here the stream is open already, so the refusal has to come before the first byte is
    // written.
    EXPECT_EQ(std::ftell(stream), 0);
    std::fclose(stream);
    pvoc_free_header(h);
}

// A full disk shows only when the stream empties its buffer.
TEST(PvocFiles, FullDiskIsAWriteError)
{
    FILE* full = std::fopen("/dev/full", "w+b");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    PvocHeader* h = make_header(0, 4);
    // The device accepts the open and fails the write, so the error is seen only if
    // pvoc_write_header flushes before it returns.
    EXPECT_EQ(pvoc_write_header(full, h), PVOC_ERR_WRITE);
    std::fclose(full);
    // The header is written as part of opening the file, so the same failure is reported here as a
    // failed open.
    EXPECT_EQ(pvoc_write_file("/dev/full", h), PVOC_ERR_OPEN);
    pvoc_free_header(h);
}

TEST(PvocUpdateHeader, SetsAnUnknownSizeAndKeepsAGivenOne)
{
    std::string path = temp_path("update.pv");
    struct Case {
        int32_t given;     // DataSize of the header passed
        bool pass_header;  // false: rewrite the header the file holds
        int32_t stored;    // DataSize the file ends up with
    };
    // The file holds 80 - 56 = 24 bytes of data. A passed DataSize of 0 or -1 counts as unknown
    // and becomes 24, while 4104 is kept although it does not match. Without a header, the 4104
    // stored in the file is replaced by the measured 24.
    const Case cases[] = {
        {0, true, 24}, {-1, true, 24}, {4104, true, 4104}, {4104, false, 24}};
    for (const Case& c : cases) {
        PvocHeader* h = make_header(c.given, 4);
        FILE* stream = pvoc_open_write(path.c_str(), h);
        ASSERT_NE(stream, nullptr);
        const uint8_t frames[24] = {1, 2, 3};
        ASSERT_EQ(std::fwrite(frames, 1, sizeof frames, stream), sizeof frames);
        ASSERT_EQ(pvoc_update_header(stream, c.pass_header ? h : nullptr), PVOC_OK);
        EXPECT_EQ(std::ftell(stream), 56);
        std::fclose(stream);
        Bytes b = read_bytes(path);
        ASSERT_EQ(b.size(), 80u);
        EXPECT_EQ(static_cast<int32_t>(get_le32(b, 8)), c.stored) << c.given;
        // Byte 24 holds FrameSize, and byte 56 the first frame byte: the rewrite must leave the
        // other fields and the frames as they were.
        EXPECT_EQ(get_le32(b, 24), 1024u);
        EXPECT_EQ(b[56], 1);
        if (c.pass_header) {
            EXPECT_EQ(h->DataSize, c.stored);
        }
        pvoc_free_header(h);
    }
}

TEST(PvocFatal, NamesTheFileWhenThereIsOne)
{
    // pvoc_fatal ends the process, so each call runs in a child, and the text is a pattern
    // searched for in its standard error. The line end right after the message in the next two
    // shows that an empty or null name adds no colon.
    EXPECT_EXIT(pvoc_fatal(PVOC_ERR_READ, "x.pv"), testing::ExitedWithCode(1),
                std::string("pvoc: ") + message_text(257) + ": x.pv");
    EXPECT_EXIT(pvoc_fatal(-9, ""), testing::ExitedWithCode(1),
                "pvoc: Unspecified error : -9\n");
    EXPECT_EXIT(pvoc_fatal(PVOC_ERR_OPEN, nullptr), testing::ExitedWithCode(1),
                std::string("pvoc: ") + message_text(212) + "\n");
}

} // namespace
