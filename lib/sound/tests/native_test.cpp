/*
 * Builds small sound files byte by byte and reads them through read_sound_header, then writes
 * others through write_sound_header and update_sound_header, checking the fields and bytes that
 * come out. The read tests pass from native_file or a chunk builder through write_bytes to
 * read_header, which returns the header, the filled SoundInput and the captured text. The write
 * tests load the global output settings with set_output, write header and data, complete the
 * header, and read the result back with the same read_header. The code under test works on globals
 * such as message_level and output_file_type, so these have to be set before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "native.h"
#include "records.h"
#include "sound_builders.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace sound_builders;
using test_support::read_bytes;

std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "native_" + name;
}

// A native header with the given records area (rest zero) and data.
Bytes native_file(float rate, int32_t channels, int32_t sample_size, const Bytes& records,
                  const Bytes& data)
{
    // Four fields of 4 bytes come first, so the records area starts at byte 16 and has 1024 - 16 =
    // 1008 bytes. The resize pads a short area with zeros and also cuts a longer one, so the data
    // starts at byte 1024 whatever the records hold.
    Bytes out;
    put_le(out, NATIVE_HEADER_MAGIC, 4);
    uint32_t bits;
    // Copies the bit pattern of the float; a cast to an integer would convert the value and lose
    // the fraction.
    std::memcpy(&bits, &rate, 4);
    put_le(out, bits, 4);
    put_le(out, static_cast<uint32_t>(channels), 4);
    put_le(out, static_cast<uint32_t>(sample_size), 4);
    out.insert(out.end(), records.begin(), records.end());
    out.resize(NATIVE_HEADER_SIZE, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Builds one record: code, size, then the data. The size is written as given and is not worked out
// from the data, which lets tests state sizes that are wrong. A true size counts the 4 bytes of
// code and size too: a format record with two values is 4 + 2 * 2 = 8.
Bytes record(int16_t code, int16_t size, std::initializer_list<int16_t> data = {})
{
    Bytes out;
    put_le(out, static_cast<uint16_t>(code), 2);
    put_le(out, static_cast<uint16_t>(size), 2);
    for (int16_t v : data)
        put_le(out, static_cast<uint16_t>(v), 2);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Twelve bytes: a format record of 8 followed by an end record of 4.
const Bytes format_record_int32 = record(CODE_FORMAT, 8, {SAMPLE_INT32, 1}) + record(CODE_END, 4);

// What one read_header call produced. The header is null when the reader refused the file without
// stopping the program; out and err stay empty when capture is off.
struct HeaderRead {
    SoundHeader* header = nullptr;
    SoundInput input{};
    std::string out, err;
};

// Reads the file's header as opening does, with warnings shown.
HeaderRead read_header(const std::string& path, bool capture = true)
{
    HeaderRead r;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // The level is a global, so it is raised for this one read and put back afterwards; without
    // the raise, the checks on warnings would depend on what ran before. Callers inside
    // EXPECT_FATAL turn capture off so that the fatal message is not swallowed here.
    int32_t level = message_level;
    message_level = MESSAGE_WARNINGS;
    if (capture) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    r.header = read_sound_header(fd, path.c_str(), &r.input);
    if (capture) {
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
    }
    message_level = level;
    // The AIFF reader's instrument record would otherwise outlive its header.
    if (r.header) {
        release_memory(r.header->instrument);
        r.header->instrument = nullptr;
    }
    // The descriptor is closed before the result is returned, so callers can check header fields
    // but cannot read samples through it.
    close(fd);
    return r;
}

TEST(ReadSoundHeader, RecognisesEachTypeFromItsFirstBytes)
{
    test_support::open_test_database();
    const Bytes pcm(32, 1);
    // For each file: whether a header comes back, and what it says. The swapped case holds the
    // magic bytes 64 A3 01 00 in reverse. Headerless files also get the type FILE_TYPE_NATIVE, so
    // first_word_read is what tells them from files with a real native header.
    struct Case {
        const char* what;
        Bytes bytes;
        bool header;
        int file_type;
        int first_word_read;
        int data_offset;
        int format;
        int first_word_length;
    } cases[] = {
        {"aiff", aiff_file(2, 16, 22050, pcm), true, FILE_TYPE_AIFF, 0, 54, SAMPLE_INT16, 4},
        {"aifc", aifc_file(1, 44100, pcm), true, FILE_TYPE_AIFC, 0, 72, SAMPLE_FLOAT32, 4},
        {"wav", wav_file(1, 16, 8000, pcm), true, FILE_TYPE_WAV, 0, 44, SAMPLE_INT16, 4},
        {"native", native_file(8000, 1, 4, format_record_int32, pcm), true, FILE_TYPE_NATIVE, 0,
         1024, SAMPLE_INT32, 4},
        {"swapped native", Bytes{0x00, 0x01, 0xA3, 0x64} + Bytes(1020 + 32, 0), false, 0, 0, 0, 0, 4},
        {"two bytes", Bytes{0x12, 0x34}, true, FILE_TYPE_NATIVE, 1, 0, 0, 2},
        {"three bytes of the magic", Bytes{0x64, 0xA3, 0x01}, true, FILE_TYPE_NATIVE, 1, 0, 0, 3},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, true, FILE_TYPE_NATIVE, 1, 0, 0, 4},
    };
    for (auto& c : cases) {
        std::string path = temp_path("recognise");
        write_bytes(path, c.bytes);
        HeaderRead r = read_header(path);
        // A global set by the read: how many bytes of the first word the file could supply. It is
        // 2 or 3 for the files that short, and 4 for the five bytes of text.
        EXPECT_EQ(first_word_length, c.first_word_length) << c.what;
        if (!c.header) {
            EXPECT_EQ(r.header, nullptr) << c.what;
            EXPECT_NE(r.out.find(path + ": native header in the other byte order"), std::string::npos)
                << c.what << r.out;
            continue;
        }
        ASSERT_NE(r.header, nullptr) << c.what;
        EXPECT_EQ(r.header->file_type, c.file_type) << c.what;
        EXPECT_EQ(r.header->first_word_read, c.first_word_read) << c.what;
        EXPECT_EQ(r.header->data_offset, c.data_offset) << c.what;
        if (c.first_word_read) {
            // The bytes read to recognise the file are samples here, so they count as data: the
            // five-byte text has a data size of 5, not 1. The header keeps them in first_word,
            // which the next check compares with the start of the file.
            EXPECT_EQ(r.header->data_size, static_cast<int32_t>(c.bytes.size())) << c.what;
            EXPECT_EQ(std::memcmp(&r.header->first_word, c.bytes.data(), c.first_word_length), 0)
                << c.what;
            continue;
        }
        EXPECT_EQ(r.header->format, c.format) << c.what;
        EXPECT_EQ(r.header->data_size, 32) << c.what;
        EXPECT_EQ(r.input.file_type, c.file_type) << c.what;
        if (c.file_type != FILE_TYPE_NATIVE) {
            // Chunk formats copy rate, channels and the sample count.
            EXPECT_EQ(r.input.sample_rate, r.header->sample_rate) << c.what;
            EXPECT_EQ(r.input.file_channels, r.header->channels) << c.what;
            // This is a count of samples over all channels. The two-channel AIFF case gives 32 / 2
            // = 16, although the file holds 8 frames.
            EXPECT_EQ(r.input.frames_to_read, 32 / r.header->sample_size) << c.what;
        }
    }
}

TEST(ReadSoundHeader, ChoosesTheNativeFormat)
{
    test_support::open_test_database();
    // The format comes from the format record if there is one; otherwise the sample size picks it
    // and a warning is printed. The size field itself is passed on unchanged, so the first case
    // ends with format SAMPLE_INT32 and sample_size 2.
    struct Case {
        int32_t sample_size;
        Bytes records;
        int format;
        bool warned;
    } cases[] = {
        {2, format_record_int32, SAMPLE_INT32, false},  // the record wins over the size
        {1, record(CODE_END, 4), SAMPLE_MULAW, true},
        {2, record(CODE_END, 4), SAMPLE_INT16, true},
        {4, record(CODE_END, 4), SAMPLE_FLOAT32, true},  // not int32
        // A peaks record before the format record is walked past.
        {2, record(CODE_PEAKS, 20, {0, 0, 0, 0, 0, 0, 0, 0}) + format_record_int32, SAMPLE_INT32, false},
    };
    for (auto& c : cases) {
        std::string path = temp_path("format");
        // The fraction shows that the rate is cut and not rounded: 22050.7 must become 22050,
        // where rounding would give 22051.
        write_bytes(path, native_file(22050.7f, 2, c.sample_size, c.records, Bytes(8, 0)));
        HeaderRead r = read_header(path);
        ASSERT_NE(r.header, nullptr);
        EXPECT_EQ(r.header->format, c.format) << c.sample_size;
        EXPECT_EQ(r.header->sample_rate, 22050);
        EXPECT_EQ(r.header->channels, 2);
        EXPECT_EQ(r.header->sample_size, c.sample_size);
        EXPECT_EQ(r.header->data_size, 8);
        EXPECT_EQ(r.out.find("no format record") != std::string::npos, c.warned) << r.out;
    }
    // With no format record, these sizes match none of the fallback formats, and the read stops
    // the program.
    for (int32_t size : {3, 8, 5}) {
        std::string path = temp_path("noformat");
        write_bytes(path, native_file(8000, 1, size, record(CODE_END, 4), Bytes(8, 0)));
        EXPECT_FATAL(read_header(path, false), "unknown sample format");
    }
}

// Hostile records areas: every walk ends inside the 1008 bytes, and a record
// is used only when it lies wholly inside them.
TEST(ReadSoundHeader, WalksOnlyInsideTheRecordsArea)
{
    test_support::open_test_database();
    // Sample size 2 makes SAMPLE_INT16 the sign that no format record was used. A size of zero or
    // below stops the walk with a message, since stepping by it would not move forward. A size
    // leading past the area stops it silently. A format record of size 0 is still used, because it
    // is found before any step is taken by its size.
    struct Case {
        const char* what;
        Bytes records;
        int format;
        bool size_message;
    } cases[] = {
        {"code 5 of size 0 first", record(5, 0) + format_record_int32, SAMPLE_INT16, true},
        {"code 2 of size 0 first", record(CODE_FORMAT, 0, {SAMPLE_INT32}), SAMPLE_INT32, false},
        {"negative size", record(3, -8) + format_record_int32, SAMPLE_INT16, true},
        {"size past the end", record(3, 2000) + format_record_int32, SAMPLE_INT16, false},
        {"size wrapping negative", record(3, -32768), SAMPLE_INT16, true},
        // The format record's header fits at byte 1004 of the area, its data
        // would not.
        {"record across the end", record(3, 1004) + Bytes(1000, 0) + record(CODE_FORMAT, 8),
         SAMPLE_INT16, false},
        {"record just inside", record(3, 1000) + Bytes(996, 0) + format_record_int32, SAMPLE_INT32, false},
    };
    for (auto& c : cases) {
        std::string path = temp_path("walk");
        // In the "just inside" case the first record fills 4 + 996 = 1000 bytes and the format
        // record takes bytes 1000 to 1007, the last of the area. The end record behind it would
        // start at 1008 and is cut off by native_file, so the format must be found without one.
        write_bytes(path, native_file(8000, 1, 2, c.records, Bytes(4, 0)));
        HeaderRead r = read_header(path);
        ASSERT_NE(r.header, nullptr) << c.what;
        EXPECT_EQ(r.header->format, c.format) << c.what;
        // The size message is looked for on stderr, while the warning about a missing format
        // record goes to stdout, so the two cannot be confused here.
        EXPECT_EQ(!r.err.empty(), c.size_message) << c.what << r.err;
    }
    // Asking for an unknown code is fatal, even though a record of code 5 in a file is merely
    // walked: the code asked for comes from the program, the other from the data.
    EXPECT_FATAL(find_code_record(0), "unknown code record type");
    EXPECT_FATAL(find_code_record(5), "unknown code record type");
    EXPECT_FATAL(add_code_record(-1), "unknown code record type");

    // Filled with 0xFF to show that the end record takes exactly 4 bytes, code 0 and size 4, and
    // leaves the bytes behind it alone. The return value is the address passed in.
    Bytes area(8, 0xFF);
    EXPECT_EQ(make_end_record(area.data()), area.data());
    EXPECT_EQ(area, (Bytes{0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ReadSoundHeader, RefusesBrokenNativeHeaders)
{
    test_support::open_test_database();
    std::string path = temp_path("short");
    Bytes cut = native_file(8000, 1, 2, format_record_int32, {});
    // At 600 bytes the magic, the fields and the format record are all still whole, so the length
    // is the one thing that can cause the refusal.
    cut.resize(600);
    write_bytes(path, cut);
    EXPECT_FATAL(read_header(path, false), "shorter than 1024 bytes");
}

// A rate below one frame a second would give a rate of 0 (a duration of
// "inf" and frequencies of 0) or a negative one; the chunk formats refuse
// the same rates.
TEST(ReadSoundHeader, RefusesNativeRatesBelowOneOrNotFinite)
{
    test_support::open_test_database();
    std::string path = temp_path("rate");
    // The upper bound is where the rate stops fitting in an int32_t. Floats just below 2147483648
    // lie 128 apart, so 2147483520 is the largest that is accepted, while 2147483648 itself is
    // refused. The shown texts are patterns, hence the escaped plus sign.
    struct Case {
        float rate;
        const char* shown;  // as message 1563 shows it; null: accepted
        int32_t sample_rate;
    } cases[] = {
        {0.0f, "0", 0},        {0.5f, "0.5", 0},  {-0.0f, "-0", 0},   {-1.0f, "-1", 0},
        {NAN, "nan", 0},       {INFINITY, "inf", 0}, {-INFINITY, "-inf", 0},
        {3e9f, "3e\\+09", 0},  {2147483648.0f, "2.14748e\\+09", 0},
        {1.0f, nullptr, 1},    {1.5f, nullptr, 1}, {2147483520.0f, nullptr, 2147483520},
    };
    for (auto& c : cases) {
        write_bytes(path, native_file(c.rate, 1, 2, format_record_int32, Bytes(4, 0)));
        if (c.shown) {
            EXPECT_FATAL(read_header(path, false), path + ": invalid sample rate " + c.shown + "\n")
                << c.rate;
            continue;
        }
        HeaderRead r = read_header(path);
        ASSERT_NE(r.header, nullptr) << c.rate;
        EXPECT_EQ(r.header->sample_rate, c.sample_rate) << c.rate;
    }
}

// Other containers must not be taken for headerless samples; files that
// only begin like one, or too short to hold its signature, still are.
TEST(ReadSoundHeader, RefusesContainersItCannotRead)
{
    using namespace std::string_literals;
    test_support::open_test_database();
    std::string path = temp_path("container");
    // The s suffix keeps the zero bytes inside the strings, which a plain C string would end at.
    // "\x20" "8SVX" is split in two because the digit 8 would otherwise be read as part of the hex
    // escape.
    struct Case {
        std::string start;
        const char* kind;  // null: headerless data
    } cases[] = {
        {"FORM\0\0\0\x20" "8SVX"s, "IFF"},
        {"RIFX\0\0\0\x20" "WAVE"s, "RIFX"},
        {"RF64\xff\xff\xff\xff" "WAVE"s, "RF64"},
        {".snd\0\0\0\x18"s, "AU"},
        {"caff\0\1\0\0"s, "CAF"},
        {"fLaC\0\0\0\x22"s, "FLAC"},
        {"OggS\0\2\0\0"s, "Ogg"},
        {"riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\0\0"s, "W64"},
        {"NIST_1A\n   1024\n"s, "NIST SPHERE"},
        {"\x64\xa3\x03\0\0\0\xfa\x45"s, "IRCAM"},
        {"riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\0\x01"s, nullptr},
        {"NIST_1B\n"s, nullptr},
        {"Creative Voice Fil"s, nullptr},  // the file ends inside the signature
        {"\x64\xa3\x05\0"s, nullptr},
    };
    for (const auto& c : cases) {
        Bytes bytes(c.start.begin(), c.start.end());
        // Only the files to be refused are padded. The near misses keep their exact length, so the
        // one that ends inside its signature stays at 18 bytes.
        if (c.kind)
            bytes.resize(64, 0);
        write_bytes(path, bytes);
        if (c.kind) {
            EXPECT_FATAL(read_header(path, false),
                         path + ": soundfiles of this kind \\(" + c.kind + "\\) are not supported")
                << c.kind;
            continue;
        }
        HeaderRead r = read_header(path);
        ASSERT_NE(r.header, nullptr) << c.start;
        EXPECT_EQ(r.header->first_word_read, 1) << c.start;
        EXPECT_EQ(r.header->data_size, static_cast<int32_t>(bytes.size())) << c.start;
    }
}

// The records count data bytes in 32 bits: a native or headerless file
// holding more is refused before its data is read, never cut at 2 GB.
TEST(ReadSoundHeader, RefusesNativeAndHeaderlessDataOver2GB)
{
    test_support::open_test_database();
    const int64_t limit = INT32_MAX;
    const Bytes native = native_file(8000, 1, 2, format_record_int32, {});
    const Bytes headerless = {1, 2, 3, 4};
    // The limit applies to the data alone, so a native file may be 1024 bytes longer than a
    // headerless one. The 5 GB case catches a check made after narrowing: 5368709120 cut to 32
    // bits is 1073741824, which looks like an acceptable size.
    struct Case {
        const char* what;
        const Bytes* start;
        int64_t length;
        bool refused;
    } cases[] = {
        {"native at the limit", &native, NATIVE_HEADER_SIZE + limit, false},
        {"native past it", &native, NATIVE_HEADER_SIZE + limit + 1, true},
        {"native of 5 GB", &native, int64_t{5} << 30, true},
        {"headerless at the limit", &headerless, limit, false},
        {"headerless past it", &headerless, limit + 1, true},
    };
    std::string path = temp_path("huge");
    for (auto& c : cases) {
        write_bytes(path, *c.start);
        std::error_code failed;
        // Extends the file without writing the bytes, so gigabytes need no disk space where sparse
        // files are supported. If it fails, the case is reported and the loop goes on with the
        // others.
        std::filesystem::resize_file(path, static_cast<uintmax_t>(c.length), failed);
        if (failed) {
            ADD_FAILURE() << c.what << ": no sparse file here: " << failed.message();
            continue;
        }
        if (c.refused) {
            EXPECT_FATAL(read_header(path, false), path + " holds more than 2 GB of sample data") << c.what;
            continue;
        }
        HeaderRead r = read_header(path);
        ASSERT_NE(r.header, nullptr) << c.what;
        EXPECT_EQ(r.header->data_size, INT32_MAX) << c.what;
    }
    std::filesystem::remove(path);
}

struct OutputSettings {
    int type, format, size, channels;
    float rate;
};

// write_sound_header takes just a descriptor and finds everything else in these globals. Nothing
// here restores them, so a test that writes has to call this first and must not rely on values
// left by another.
void set_output(const OutputSettings& s)
{
    output_file_type = s.type;
    output_format = s.format;
    output_sample_size = s.size;
    output_channels = s.channels;
    system_sample_rate = s.rate;
    peak_chunk_wanted = 0;
}

// Reads a 16-bit value in host order from any offset, odd ones included. There is no bounds check:
// at + 2 must not exceed the file's size.
int16_t record_field(const Bytes& file, size_t at)
{
    int16_t v;
    std::memcpy(&v, file.data() + at, 2);
    return v;
}

TEST(WriteSoundHeader, WritesAndCompletesANativeHeader)
{
    test_support::open_test_database();
    set_output({FILE_TYPE_NATIVE, SAMPLE_INT16, 2, 2, 22050.0f});
    std::string path = temp_path("out.snd");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_sound_header(fd), NATIVE_HEADER_SIZE);
    Bytes file = read_bytes(path);
    ASSERT_EQ(file.size(), 1024u);
    Bytes fixed;
    put_le(fixed, NATIVE_HEADER_MAGIC, 4);
    float rate = 22050.0f;
    uint32_t bits;
    std::memcpy(&bits, &rate, 4);
    put_le(fixed, bits, 4);
    put_le(fixed, 2, 4);
    put_le(fixed, 2, 4);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), fixed);
    // The records start behind the 16 bytes of fixed fields: the format record at 16 and the end
    // record at 24. The end record's place is where the first completion puts its peaks record.
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 28),
              record(CODE_FORMAT, 8, {SAMPLE_INT16, 1}) + record(CODE_END, 4));

    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(write(fd, data.data(), data.size()), 8);
    // Each completion adds a 20-byte peaks record where the end record stood and moves the end
    // record behind it. Three of them give records at 24, 44 and 64 and the end at 84.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(update_sound_header(fd, 8, 0), NATIVE_HEADER_SIZE);
        // Completion leaves the file position just behind the header and not at the end of the
        // data, so a caller that wants to append must seek first.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1024);
    }
    file = read_bytes(path);
    ASSERT_EQ(file.size(), 1032u);
    for (size_t at : {24u, 44u, 64u}) {
        EXPECT_EQ(record_field(file, at), CODE_PEAKS) << at;
        EXPECT_EQ(record_field(file, at + 2), 20) << at;
        EXPECT_EQ(Bytes(file.begin() + at + 4, file.begin() + at + 20), Bytes(16, 0)) << at;
    }
    EXPECT_EQ(Bytes(file.begin() + 84, file.begin() + 88), record(CODE_END, 4));
    EXPECT_EQ(Bytes(file.begin() + 1024, file.end()), data);

    // 49 peaks records fit behind the format record; later completions only
    // rewrite the header.
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(update_sound_header(fd, 8, 0), NATIVE_HEADER_SIZE);
    file = read_bytes(path);
    int peaks = 0;
    // Walks from the first peaks record to the end record. 24 + 49 * 20 = 1004 leaves room for the
    // end record; a 50th peaks record would reach byte 1024 and leave none.
    size_t at = 24;
    while (record_field(file, at) == CODE_PEAKS) {
        ++peaks;
        at += 20;
    }
    EXPECT_EQ(peaks, 49);
    EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 4), record(CODE_END, 4));
    close(fd);

    HeaderRead r = read_header(path);
    ASSERT_NE(r.header, nullptr);
    EXPECT_EQ(r.header->format, SAMPLE_INT16);
    EXPECT_EQ(r.header->sample_rate, 22050);
    // Still 8 after 63 completions: they rewrote the header and did not touch the data.
    EXPECT_EQ(r.header->data_size, 8);
}

// Every output type goes through the one entry point and reads back as what
// was asked for, AIFF of floats as AIFF-C.
TEST(WriteSoundHeader, DispatchesEveryTypeAndCompletesIt)
{
    test_support::open_test_database();
    // type_after differs from the requested type in one case, AIFF with float samples, which is
    // written as AIFF-C. first_bytes is measured with strlen, so it may not contain a zero byte;
    // that is why the native magic is given by its first three bytes.
    struct Case {
        OutputSettings settings;
        int type_after;
        const char* first_bytes;
    } cases[] = {
        {{FILE_TYPE_NATIVE, SAMPLE_INT32, 4, 2, 8000.0f}, FILE_TYPE_NATIVE, "\x64\xA3\x01"},
        {{FILE_TYPE_AIFF, SAMPLE_INT16, 2, 2, 44100.0f}, FILE_TYPE_AIFF, "FORM"},
        {{FILE_TYPE_AIFF, SAMPLE_FLOAT32, 4, 2, 44100.0f}, FILE_TYPE_AIFC, "FORM"},
        {{FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 1, 48000.0f}, FILE_TYPE_AIFC, "FORM"},
        {{FILE_TYPE_WAV, SAMPLE_INT16, 2, 2, 22050.0f}, FILE_TYPE_WAV, "RIFF"},
        {{FILE_TYPE_WAV, SAMPLE_FLOAT32, 4, 1, 96000.0f}, FILE_TYPE_WAV, "RIFF"},
    };
    for (auto& c : cases) {
        set_output(c.settings);
        std::string path = temp_path("dispatch");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        testing::internal::CaptureStdout();
        int length = write_sound_header(fd);
        // Ten frames, which come to 40 or 80 bytes in these cases. The count is even, so no chunk
        // needs a pad byte and the file is exactly the header plus the data.
        const int data_bytes = 10 * c.settings.size * c.settings.channels;
        Bytes data(static_cast<size_t>(data_bytes), 0);
        ASSERT_EQ(write(fd, data.data(), data.size()), data_bytes);
        update_sound_header(fd, data_bytes, 0);
        testing::internal::GetCapturedStdout();
        close(fd);
        // write_sound_header changes the global itself when it picks another type, so later calls
        // and this check see the type really written.
        EXPECT_EQ(output_file_type, c.type_after) << c.type_after;
        EXPECT_EQ(static_cast<int>(read_bytes(path).size()), length + data_bytes);

        HeaderRead r = read_header(path);
        ASSERT_NE(r.header, nullptr);
        EXPECT_EQ(std::memcmp(read_bytes(path).data(), c.first_bytes, std::strlen(c.first_bytes)), 0);
        EXPECT_EQ(r.header->file_type, c.type_after);
        EXPECT_EQ(r.header->format, c.settings.format);
        EXPECT_EQ(r.header->channels, c.settings.channels);
        EXPECT_EQ(r.header->sample_rate, static_cast<int32_t>(c.settings.rate));
        EXPECT_EQ(r.header->data_offset, length);
        EXPECT_EQ(r.header->data_size, data_bytes);
    }

    // A failed open and an unknown type write nothing.
    EXPECT_EQ(write_sound_header(-3), -3);
    EXPECT_EQ(update_sound_header(-3, 0, 0), -3);
    set_output({7, SAMPLE_INT16, 2, 1, 8000.0f});
    std::string path = temp_path("unknown");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // For an unknown type the result is the descriptor itself and not a header length.
    EXPECT_EQ(write_sound_header(fd), fd);
    EXPECT_EQ(update_sound_header(fd, 0, 0), fd);
    close(fd);
    EXPECT_TRUE(read_bytes(path).empty());
}

} // namespace
