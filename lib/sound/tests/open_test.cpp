#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "fetch.h"
#include "files.h"
#include "format.h"
#include "native.h"
#include "open.h"
#include "records.h"
#include "sound_builders.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace sound_builders;

std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "open_" + name;
}

// Writes a format record and an end record behind the 16 bytes of fields. The format and the
// sample size are separate arguments and are not checked against each other, so a file can be
// built that contradicts itself or names an unknown format.
Bytes native_file(float rate, int32_t channels, int32_t sample_size, int16_t format, const Bytes& data)
{
    Bytes out;
    put_le(out, NATIVE_HEADER_MAGIC, 4);
    uint32_t bits;
    std::memcpy(&bits, &rate, 4);
    put_le(out, bits, 4);
    put_le(out, static_cast<uint32_t>(channels), 4);
    put_le(out, static_cast<uint32_t>(sample_size), 4);
    // The format record is the code, its size of 8, the format and a 1; the last two values are
    // the end record.
    for (int v : {CODE_FORMAT, 8, static_cast<int>(format), 1, CODE_END, 4})
        put_le(out, static_cast<uint16_t>(v), 2);
    out.resize(NATIVE_HEADER_SIZE, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Neighbouring frames differ by 7 and neighbouring channels by 1000, within -15000 to 14999. Frame
// 0 of channel 0 is -15000, frame 0 of channel 1 is -14000 and frame 1 of channel 1 is -13993.
// Within a channel the values repeat after 30000 frames, so in the files compared here a value
// identifies its frame. Channels count from 0.
int16_t sample_value(int frame, int channel)
{
    return static_cast<int16_t>((frame * 7 + channel * 1000) % 30000 - 15000);
}

// The same value as fetch_samples delivers it: a float on the 16-bit scale, not reduced to the
// range -1 to 1.
float value_at(int frame, int channel)
{
    return sample_value(frame, channel);
}

// frames of 16-bit samples in host (little-endian) order, or big-endian.
Bytes int16_frames(int frames, int channels, bool big_endian = false)
{
    Bytes out;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            uint16_t v = static_cast<uint16_t>(sample_value(f, c));
            if (big_endian)
                put_be(out, v, 2);
            else
                put_le(out, v, 2);
        }
    return out;
}

// An input opened by open_analysis_input, with what it printed.
struct Analysis {
    SoundInput* input = nullptr;
    int fd = -1;
    float begin = 0, duration = 0, rate = 0;
    std::string printed;

    Analysis(const std::string& path, int channel, float begin_ = 0, float duration_ = 0,
             float rate_ = 0)
        : begin(begin_), duration(duration_), rate(rate_)
    {
        // The capture starts and ends inside the constructor. Only one capture of stdout can be
        // active at a time, so this is what allows two objects to exist side by side.
        testing::internal::CaptureStdout();
        fd = open_analysis_input(path.c_str(), &input, &begin, &duration, &rate, channel);
        printed = testing::internal::GetCapturedStdout();
    }
    ~Analysis()
    {
        if (fd >= 0)
            close(fd);
        // The instrument is reached through the input, so it has to be released first.
        if (input)
            release_memory(input->instrument);
        release_memory(input);
    }
    std::vector<float> fetch(int count)
    {
        std::vector<float> out(static_cast<size_t>(count));
        // The result is cut to the count really delivered, and is empty on an error, so its size
        // shows where the data ended.
        int n = fetch_samples(fd, out.data(), count, input);
        out.resize(static_cast<size_t>(n < 0 ? 0 : n));
        return out;
    }
};

// For the death tests: no capture, so that what fatal_error prints is seen.
void open_only(const std::string& path, int channel)
{
    SoundInput* input = nullptr;
    float begin = 0, duration = 0, rate = 0;
    open_analysis_input(path.c_str(), &input, &begin, &duration, &rate, channel);
}

// For the death tests: opens as cutlan and hullox do, with no output format.
void open_all_channels(const std::string& path)
{
    output_format = 0;
    int16_t none = 0;
    float number = NO_FILE_NUMBER, zero = 0;
    // The request and the input hold pointers to these locals, which therefore have to live until
    // the open is done.
    InputRequest request = {path.c_str(), &none};
    SoundInput in{};
    in.request = &request;
    in.file_number = &number;
    in.begin_time = &zero;
    in.format_request = &zero;
    in.channel = ALL_CHANNELS;
    open_sound_input(&in);
}

TEST(OpenAnalysisInput, TakesHeaderlessDataAsSixteenBitAt44100)
{
    test_support::open_test_database();
    std::string path = temp_path("raw");
    write_bytes(path, int16_frames(4, 2));  // 8 samples
    // The same 8 samples are read with three channel requests. As two channels they form 4 frames,
    // and channel 2 starts with -14000 and -13993; as one channel they are 8 frames. ALL_CHANNELS
    // gives no usable count, so one channel is assumed.
    struct Case {
        int channel;
        int file_channels;
        std::vector<float> first;
    } cases[] = {
        {1, 1, {static_cast<float>(sample_value(0, 0)), static_cast<float>(sample_value(0, 1))}},
        // A channel request doubles as the channel count of headerless data.
        {2, 2, {static_cast<float>(sample_value(0, 1)), static_cast<float>(sample_value(1, 1))}},
        {ALL_CHANNELS, 1, {static_cast<float>(sample_value(0, 0)), static_cast<float>(sample_value(0, 1))}},
    };
    for (auto& c : cases) {
        Analysis a(path, c.channel);
        ASSERT_GE(a.fd, 0) << error_text;
        EXPECT_EQ(a.input->sample_rate, 44100);
        EXPECT_EQ(a.input->format, SAMPLE_INT16);
        EXPECT_EQ(a.input->file_channels, c.file_channels);
        EXPECT_EQ(a.input->frames_to_read, 8 / c.file_channels);
        // The duration was requested as 0 and comes back as the length of the data: 8 / 44100
        // seconds for one channel, half of that for two.
        EXPECT_FLOAT_EQ(a.duration, 8.0f / c.file_channels / 44100.0f);
        EXPECT_EQ(a.fetch(2), c.first) << c.channel;
    }

    // A native header in the other byte order: headerless data after it.
    Bytes swapped = {0x00, 0x01, 0xA3, 0x64};
    Bytes data = int16_frames(3, 1);
    swapped.insert(swapped.end(), data.begin(), data.end());
    write_bytes(path, swapped);
    Analysis a(path, 1);
    ASSERT_GE(a.fd, 0);
    EXPECT_EQ(a.input->sample_rate, 44100);
    EXPECT_EQ(a.fetch(4), (std::vector<float>{value_at(0, 0), value_at(1, 0), value_at(2, 0)}));
}

TEST(OpenSoundInput, ChoosesTheByteSwapAndReportsIt)
{
    test_support::open_test_database();
    // One float of 0.5 with its most significant byte first, as AIFF-C stores it.
    Bytes be_float;
    uint32_t half;
    float value = 0.5f;
    std::memcpy(&half, &value, 4);
    put_be(be_float, half, 4);
    // The first values also show the scaling to the 16-bit range. The 8-bit sample 0x80 is -128
    // and becomes -128 * 256 = -32768; the float 0.5 becomes 16383.5. Single bytes have no order,
    // so 8-bit AIFF needs no swap routine.
    struct Case {
        const char* what;
        Bytes file;
        const char* type;
        ByteSwapRoutine swap;
        float first;
    } cases[] = {
        {"aiff 16", aiff_file(1, 16, 8000, int16_frames(4, 1, true)), "AIFF", swap_samples_16,
         static_cast<float>(sample_value(0, 0))},
        {"aiff 8", aiff_file(1, 8, 8000, {0x80, 0x7F}), "AIFF", nullptr, -32768.0f},
        {"aifc float", aifc_file(1, 8000, be_float), "AIFF-C", swap_samples_32, 0.5f * 32767.0f},
        {"wav 16", wav_file(1, 16, 8000, int16_frames(4, 1)), nullptr, nullptr,
         static_cast<float>(sample_value(0, 0))},
    };
    for (auto& c : cases) {
        std::string path = temp_path("swap");
        write_bytes(path, c.file);
        Analysis a(path, 1);
        ASSERT_GE(a.fd, 0) << c.what;
        EXPECT_EQ(a.input->byte_swap, c.swap) << c.what;
        if (c.type) {
            // The AIFF types print this line whether or not bytes are swapped; message 21 is put
            // in when there is no swap routine, and nothing otherwise. WAV data is already in host
            // order here and must not mention swapping.
            std::string line = format_string(message_text(1093), c.type, path.c_str(),
                                             c.swap ? "" : message_text(21));
            EXPECT_NE(a.printed.find(line), std::string::npos) << c.what << a.printed;
        } else {
            EXPECT_EQ(a.printed.find("swapping"), std::string::npos) << c.what << a.printed;
        }
        std::vector<float> got = a.fetch(1);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0], c.first) << c.what;
    }
}

TEST(OpenSoundInput, ChecksTheChannelAgainstTheFile)
{
    test_support::open_test_database();
    std::string path = temp_path("stereo.aif");
    write_bytes(path, aiff_file(2, 16, 8000, int16_frames(4, 2, true)));
    // A channel the file does not have stops the program, unlike the bad times and rates further
    // down, which make the open return -1.
    EXPECT_FATAL(open_only(path, 3), "channel 3 requested, but .*stereo.aif has 2 channels");
    Analysis all(path, ALL_CHANNELS);
    ASSERT_GE(all.fd, 0);
    std::string line = format_string(message_text(51), message_text(619));
    EXPECT_NE(all.printed.find(line), std::string::npos) << all.printed;
    Analysis right(path, 2);
    // Requested channels count from 1 while value_at counts from 0, so channel 2 is compared with
    // index 1.
    EXPECT_EQ(right.fetch(2), (std::vector<float>{value_at(0, 1), value_at(1, 1)}));
}

// An AIFF file whose sample data is followed by another chunk, so that
// reading past the data shows as samples that are not there.
Bytes aiff_with_trailing_chunk(int channels, uint32_t rate, const Bytes& data)
{
    Bytes out = aiff_file(channels, 16, rate, data);
    put_text(out, "JUNK");
    // The extra chunk is longer than the 4096 bytes of one buffer, so a read that runs on finds
    // plenty of false samples. They would be 0x5555 = 21845, which sample_value cannot produce.
    put_be(out, 4100, 4);
    out.insert(out.end(), 4100, 0x55);
    // The size in the outer header excludes its own first 8 bytes. aiff_file wrote it for the
    // shorter file, so it is replaced here, most significant byte first, to take in the added
    // chunk.
    const size_t form_size = out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(form_size >> (24 - 8 * i));
    return out;
}

// A skip below one buffer's whole frames stays in the first buffer; from
// there on the file is positioned at the frame. Rates of 1024 make the
// begin times exact. Headerless data is requested by its channel count and
// starts with the four bytes read to recognise it; the AIFF data is limited
// to its chunk, the skip included.
TEST(OpenSoundInput, SkipsToTheBeginTime)
{
    test_support::open_test_database();
    const int frames = 6000;
    enum Kind { NATIVE, RAW, AIFF };
    // The turning point is the number of whole frames in a 4096-byte buffer. One channel of 2-byte
    // samples gives 2048; three channels give 4096 / 6 = 682, with 4 bytes left over. Each layout
    // is tried one frame below the turning point and exactly on it.
    struct Case {
        Kind kind;
        int channels;
        int skip;
        bool in_first_buffer;
    } cases[] = {
        {NATIVE, 1, 2047, true},   // read_pos at byte 4094
        {NATIVE, 1, 2048, false},  // seek to data offset + 4096
        {NATIVE, 3, 681, true},
        {NATIVE, 3, 682, false},   // 682 frames of 6 bytes: seek to data offset + 4092
        {NATIVE, 1, 0, true},
        {RAW, 1, 0, true},
        {RAW, 1, 2047, true},
        {RAW, 1, 2048, false},
        {RAW, 3, 681, true},
        {RAW, 3, 682, false},
        {AIFF, 2, 1023, true},
        {AIFF, 2, 1024, false},
        {AIFF, 2, 5000, false},
    };
    for (auto& c : cases) {
        std::string path = temp_path("skip.snd");
        Bytes file;
        int data_offset = 0;
        if (c.kind == NATIVE) {
            file = native_file(1024.0f, c.channels, 2, SAMPLE_INT16, int16_frames(frames, c.channels));
            data_offset = 1024;
        } else if (c.kind == RAW) {
            file = int16_frames(frames, c.channels);
        } else {
            file = aiff_with_trailing_chunk(c.channels, 1024, int16_frames(frames, c.channels, true));
            data_offset = 54;
        }
        write_bytes(path, file);
        // The last channel is read, the one that goes wrong first if a skip lands inside a frame.
        const int last = c.channels - 1;
        // The rate is requested for headerless data alone, because the other files carry 1024 in
        // their headers. Without it the begin time would be converted at 44100 and skip far too
        // many frames.
        Analysis a(path, c.channels, static_cast<float>(c.skip) / 1024.0f, 0.0f,
                   c.kind == RAW ? 1024.0f : 0.0f);
        ASSERT_GE(a.fd, 0);
        const uint8_t* start = a.input->buffer.data();
        if (c.in_first_buffer) {
            EXPECT_EQ(a.input->read_pos - start, c.skip * 2 * c.channels) << c.kind << " " << c.skip;
        } else {
            EXPECT_EQ(a.input->read_pos, start) << c.kind << " " << c.skip;
            // After a seek one whole buffer has been read, so the file stands 4096 bytes beyond
            // the wanted frame. For the AIFF skip of 5000 that is 54 + 20000 + 4096 = 24150, which
            // is 96 bytes past the end of the sample data at 24054. The frame count has to keep
            // those bytes from being delivered.
            const off_t position = data_offset + c.skip * 2 * c.channels + 4096;
            EXPECT_EQ(lseek(a.fd, 0, SEEK_CUR), std::min<off_t>(position, static_cast<off_t>(file.size())))
                << c.kind << " " << c.skip;
        }
        EXPECT_EQ(a.input->at_end, 0);
        EXPECT_EQ(a.input->frames_left, frames - c.skip);
        EXPECT_EQ(a.input->frames_to_read, frames - c.skip);
        // Asks for the full length although skipped frames are gone, so the size of the result
        // proves where reading stopped.
        std::vector<float> rest = a.fetch(frames);
        ASSERT_EQ(static_cast<int>(rest.size()), frames - c.skip) << c.kind << " " << c.skip;
        EXPECT_EQ(rest.front(), value_at(c.skip, last)) << c.kind << " " << c.skip;
        EXPECT_EQ(rest.back(), value_at(frames - 1, last)) << c.kind << " " << c.skip;
    }
}

TEST(OpenAnalysisInput, ReadsNothingFromABeginAtOrPastTheEnd)
{
    test_support::open_test_database();
    std::string path = temp_path("end.snd");
    write_bytes(path, native_file(1024.0f, 1, 2, SAMPLE_INT16, int16_frames(1024, 1)));
    {
        // 1024 frames at a rate of 1024 last exactly one second, so this begin is the first
        // position without a frame. The inner block closes the file before the path is written
        // again below.
        Analysis at_end(path, 1, 1.0f);
        ASSERT_GE(at_end.fd, 0);
        EXPECT_EQ(at_end.input->frames_left, 0);
        EXPECT_EQ(at_end.input->frames_to_read, 0);
        EXPECT_EQ(at_end.input->at_end, 1);
        EXPECT_EQ(at_end.duration, 0.0f);
    }
    // Beginning past the end leaves frames_left negative: 100 - 1024 = -924 in the first case. The
    // small skips stay inside the first buffer and the large ones need a seek, so both ways
    // through the skip are covered.
    struct Case {
        const char* what;
        Bytes file;
        float begin;
    } cases[] = {
        {"native, in the first buffer", native_file(1024.0f, 1, 2, SAMPLE_INT16, int16_frames(100, 1)), 1.0f},
        {"native, by a seek", native_file(1024.0f, 1, 2, SAMPLE_INT16, int16_frames(1024, 1)), 2.5f},
        // The AIFF reader leaves a sample count in frames_to_read.
        {"aiff, in the first buffer", aiff_file(2, 16, 1024, int16_frames(100, 2, true)), 0.5f},
        {"aiff, by a seek", aiff_file(2, 16, 1024, int16_frames(1024, 2, true)), 2.5f},
    };
    for (auto& c : cases) {
        write_bytes(path, c.file);
        Analysis a(path, 1, c.begin);
        ASSERT_GE(a.fd, 0) << c.what;
        EXPECT_LT(a.input->frames_left, 0) << c.what;
        EXPECT_EQ(a.input->at_end, 1) << c.what;
        EXPECT_EQ(a.input->frames_to_read, 0) << c.what;
        EXPECT_TRUE(a.fetch(4).empty()) << c.what;
    }
}

TEST(OpenAnalysisInput, AppliesTheRateAndDurationRules)
{
    test_support::open_test_database();
    // The native file holds 44100 frames at 22050, which is 2 seconds, so the expected counts
    // follow directly from the durations.
    std::string native = temp_path("rate.snd"), aiff = temp_path("rate.aif");
    write_bytes(native, native_file(22050.0f, 1, 2, SAMPLE_INT16, int16_frames(44100, 1)));
    write_bytes(aiff, aiff_file(1, 16, 22050, int16_frames(100, 1, true)));
    {
        Analysis a(native, 1, 0, 0, 44100.0f);
        EXPECT_EQ(a.input->sample_rate, 44100);  // the request overrides a native header
        Analysis b(aiff, 1, 0, 0, 44100.0f);
        EXPECT_EQ(b.input->sample_rate, 22050);  // but not a chunk format's rate
    }
    // A duration of 0, or of -0, means everything up to the end. A begin of 0.5 seconds skips
    // 11025 frames and leaves 1.5 seconds. A duration longer than the file limits the frame count
    // but keeps the requested value, so 5 seconds is still reported with 44100 frames. A null tail
    // means that the report ends with the begin time instead of a line break.
    struct Case {
        float begin, duration;
        int frames;
        float duration_after;
        const char* tail;
    } cases[] = {
        {0, 0, 44100, 2.0f, "\n"},
        {0, 1.0f, 22050, 1.0f, "\n"},
        {0, 5.0f, 44100, 5.0f, "\n"},  // cut to the data
        {0.5f, 0, 44100 - 11025, 1.5f, nullptr},
        {0, -0.0f, 44100, 2.0f, "\n"},
    };
    for (auto& c : cases) {
        Analysis a(native, 1, c.begin, c.duration);
        ASSERT_GE(a.fd, 0);
        EXPECT_EQ(a.input->frames_to_read, c.frames) << c.duration;
        EXPECT_EQ(a.duration, c.duration_after) << c.duration;
        std::string report = format_string(message_text(598), c.frames, static_cast<double>(c.duration_after));
        report += c.tail ? c.tail : format_string(message_text(18), static_cast<double>(c.begin));
        EXPECT_NE(a.printed.find(report), std::string::npos) << a.printed;
    }
}

TEST(OpenSoundInput, RefusesBadRequestsWithoutOpening)
{
    test_support::open_test_database();
    std::string path = temp_path("refuse.snd");
    write_bytes(path, native_file(44100.0f, 1, 2, SAMPLE_INT16, int16_frames(100, 1)));

    int16_t three = 3;
    float zero = 0, number = NO_FILE_NUMBER;
    InputRequest request = {path.c_str(), &three};
    SoundInput in{};
    in.request = &request;
    in.file_number = &number;
    in.begin_time = &zero;
    in.format_request = &zero;
    in.channel = ALL_CHANNELS;
    last_open_path = "before";
    EXPECT_EQ(open_sound_input(&in), -1);
    EXPECT_STREQ(error_text, message_text(1209));
    EXPECT_STREQ(last_open_path, "before");

    int16_t none = 0;
    request.output_count = &none;
    for (float begin : {-1.0f, NAN, INFINITY}) {
        in.begin_time = &begin;
        EXPECT_EQ(open_sound_input(&in), -1) << begin;
        EXPECT_NE(std::string(error_text).find("begin time"), std::string::npos) << error_text;
        EXPECT_STREQ(last_open_path, "before");
    }

    struct Case {
        float begin, duration, rate;
        const char* word;
    } cases[] = {
        {-1, 0, 0, "begin time"},  {NAN, 0, 0, "begin time"},     {0, -0.5f, 0, "duration"},
        {0, NAN, 0, "duration"},   {0, INFINITY, 0, "duration"},  {0, 0, -1, "sample rate"},
        {0, 0, INFINITY, "sample rate"}, {0, 0, 3e9f, "sample rate"},
    };
    // The tool names the reason, with its own prefix: nothing is printed.
    for (auto& c : cases) {
        Analysis a(path, 1, c.begin, c.duration, c.rate);
        EXPECT_EQ(a.fd, -1) << c.word;
        EXPECT_TRUE(input_refused) << c.word;
        EXPECT_NE(std::string(error_text).find(std::string(c.word) + " "), std::string::npos) << error_text;
        EXPECT_NE(std::string(error_text).find("out of range"), std::string::npos) << error_text;
        EXPECT_EQ(a.printed, "") << c.word;
    }

    // Too far for a frame count: refused once the rate is known, as past
    // the end of any file.
    Analysis far(path, 1, 1e10f);
    EXPECT_EQ(far.fd, -1);
    EXPECT_NE(std::string(error_text).find("begin time"), std::string::npos) << error_text;
    EXPECT_EQ(std::string(error_text), format_string(message_text(2012), 1e10, path.c_str()));
    EXPECT_TRUE(input_refused);
}

std::string deep_path(size_t length)
{
    return test_support::deep_path(testing::TempDir() + "open_deep", length);
}

// Fills a request for all channels from the start of the file. The values pointed to are static so
// that the returned input stays usable, and they are shared by all inputs made here, so do not
// change them through one. The request belongs to the caller and has to outlive the input.
SoundInput whole_sound_request(InputRequest* request)
{
    static int16_t none = 0;
    static float zero = 0, number = NO_FILE_NUMBER;
    request->output_count = &none;
    SoundInput in{};
    in.request = request;
    in.file_number = &number;
    in.begin_time = &zero;
    in.format_request = &zero;
    in.channel = ALL_CHANNELS;
    return in;
}

// Names up to the platform's path limit open, quoted or not; longer ones
// are refused as too long, not as files that cannot be opened.
TEST(OpenSoundInput, OpensNamesUpToThePathLimit)
{
    test_support::open_test_database();
    const Bytes file = native_file(8000.0f, 1, 2, SAMPLE_INT16, int16_frames(10, 1));
    const std::string longest = deep_path(PATH_MAX - 1);
    ASSERT_EQ(longest.size(), static_cast<size_t>(PATH_MAX - 1));
    write_bytes(longest, file);
    {
        Analysis a(longest, 1);
        ASSERT_GE(a.fd, 0) << error_text;
        EXPECT_EQ(std::string(last_open_path), longest);
        EXPECT_EQ(a.fetch(1), std::vector<float>{value_at(0, 0)});
    }
    InputRequest request{};
    for (const std::string& name : {longest, "\"" + longest + "\""}) {
        request.name = name.c_str();
        SoundInput in = whole_sound_request(&request);
        testing::internal::CaptureStdout();
        int fd = open_sound_input(&in);
        testing::internal::GetCapturedStdout();
        EXPECT_GE(fd, 0) << name.size() << error_text;
        if (fd >= 0)
            close(fd);
    }

    // A name found under SSDIR whose joined path is at the limit.
    const std::string folder = longest.substr(0, longest.rfind('/'));
    const std::string leaf = longest.substr(folder.size() + 1);
    setenv("SSDIR", folder.c_str(), 1);
    {
        Analysis a(leaf, 1);
        EXPECT_GE(a.fd, 0) << error_text;
        EXPECT_EQ(std::string(last_open_path), longest);
    }
    unsetenv("SSDIR");

    const std::string too_long = longest + "x";
    const std::string message =
        format_string(message_text(1902), ("..." + too_long.substr(too_long.size() - 100)).c_str());
    {
        Analysis a(too_long, 1);
        EXPECT_EQ(a.fd, -1);
        EXPECT_EQ(std::string(error_text), message);
        // The tools print it, with their own prefix.
        EXPECT_EQ(a.printed, "");
        EXPECT_TRUE(input_refused);
        EXPECT_EQ(std::string(last_open_path), too_long);
    }
    request.name = too_long.c_str();
    SoundInput in = whole_sound_request(&request);
    EXPECT_EQ(open_sound_input(&in), -1);
    EXPECT_EQ(std::string(error_text), message);
    std::filesystem::remove_all(testing::TempDir() + "open_deep");
}

TEST(OpenSoundInput, RefusesHostileHeadersWithoutACrash)
{
    test_support::open_test_database();
    std::string path = temp_path("hostile.snd");
    // None of these counts gives a usable frame: zero and negative ones have no size, 100000 does
    // not fit in 16 bits, and 16384 channels of 2 bytes make a frame of 32768 bytes, one past the
    // signed 16-bit range.
    for (int32_t channels : {0, -2, 100000, 16384}) {
        write_bytes(path, native_file(8000.0f, channels, 2, SAMPLE_INT16, int16_frames(10, 1)));
        EXPECT_FATAL(open_only(path, ALL_CHANNELS), "no valid sample frame size");
    }
    write_bytes(path, native_file(8000.0f, 1, 2, 300, int16_frames(10, 1)));
    EXPECT_FATAL(open_only(path, 1), "unknown sample format");

    // A format that is known but not supported makes the open return -1 with an error text, while
    // the unknown format above stops the program.
    write_bytes(path, native_file(8000.0f, 1, 1, SAMPLE_BYTE_UNSUPPORTED, Bytes(10, 0)));
    {
        Analysis a(path, 1);
        EXPECT_EQ(a.fd, -1);
        EXPECT_STREQ(error_text, format_string(message_text(52), path.c_str(), message_text(589)).c_str());
    }

    // The format record says 32-bit, the size field 2: framed as 32-bit.
    Bytes data;
    // Two frames of two channels. Framed by the format record they take 4 * 2 = 8 bytes each, and
    // channel 2 holds -1 and -2. Trusting the size field would give four frames of 4 bytes and mix
    // in halves of other samples.
    for (int32_t v : {100000, -1, 200000, -2})
        put_le(data, static_cast<uint32_t>(v), 4);
    write_bytes(path, native_file(8000.0f, 2, 2, SAMPLE_INT32, data));
    Analysis a(path, 2);
    ASSERT_GE(a.fd, 0);
    EXPECT_EQ(a.input->frame_size, 8);
    EXPECT_EQ(a.input->frames_left, 2);
    EXPECT_EQ(a.fetch(2), (std::vector<float>{-1.0f, -2.0f}));

    // Fewer than 8 bits per WAV sample leave no sample size.
    Bytes wav = wav_file(1, 16, 8000, Bytes(8, 0));
    // Byte 34 is the low byte of the bits per sample in a WAV header of 44 bytes.
    wav[34] = 4;
    write_bytes(path, wav);
    EXPECT_FATAL(open_only(path, 1), "not supported");
}

// The console report of every open: rate, then the channel word and which
// channels are read.
TEST(OpenSoundInput, ReportsTheInput)
{
    test_support::open_test_database();
    // The expected reports are put together from the same numbered messages that the program
    // prints, so a change of wording does not break the test; a change in the order or choice of
    // parts does.
    auto report = [](int rate, const std::string& rest) { return format_string(message_text(604), rate) + rest; };
    auto channels = [](const char* word, const std::string& reading) {
        return format_string(message_text(64), word) + reading;
    };
    // Reading all channels is worded differently for exactly two channels and for more than two.
    const std::string all_of_two = format_string(message_text(51), message_text(619));
    const std::string all_of_more = format_string(message_text(51), message_text(591));
    // Mono has a message of its own that does not say which channel is read. The other files get
    // the channel word followed by either the channel number or one of the two wordings for all.
    struct Case {
        const char* what;
        Bytes file;
        int channel;
        std::string expected;
    } cases[] = {
        {"mono", native_file(8000.0f, 1, 2, SAMPLE_INT16, int16_frames(4, 1)), 1,
         report(8000, message_text(1006))},
        {"stereo, one channel", aiff_file(2, 16, 22050, int16_frames(4, 2, true)), 2,
         report(22050, channels(message_text(1246), format_string(message_text(655), 2)))},
        {"stereo, both", wav_file(2, 16, 11025, int16_frames(4, 2)), ALL_CHANNELS,
         report(11025, channels(message_text(1246), all_of_two))},
        {"quad", native_file(8000.0f, 4, 2, SAMPLE_INT16, int16_frames(4, 4)), ALL_CHANNELS,
         report(8000, channels(message_text(1148), all_of_more))},
        {"6 channels", native_file(8000.0f, 6, 2, SAMPLE_INT16, int16_frames(4, 6)), 3,
         report(8000, channels(message_text(830), format_string(message_text(655), 3)))},
        {"8 channels", native_file(8000.0f, 8, 2, SAMPLE_INT16, int16_frames(4, 8)), ALL_CHANNELS,
         report(8000, channels(message_text(1088), all_of_more))},
        // A count without a word of its own is shown as the count.
        {"3 channels", native_file(8000.0f, 3, 2, SAMPLE_INT16, int16_frames(4, 3)), ALL_CHANNELS,
         report(8000, channels("3-channel", all_of_more))},
        // Headerless data takes the channel request as its channel count.
        {"headerless", int16_frames(4, 2), 2,
         report(44100, channels(message_text(1246), format_string(message_text(655), 2)))},
    };
    for (auto& c : cases) {
        std::string path = temp_path("report");
        write_bytes(path, c.file);
        Analysis a(path, c.channel);
        ASSERT_GE(a.fd, 0) << c.what;
        EXPECT_NE(a.printed.find(c.expected), std::string::npos) << c.what << "\n" << a.printed;
    }
}

// What opening prints as warnings when the request and the file disagree,
// in tool mode and as cutlan and hullox open (all channels, not tool mode).
TEST(OpenSoundInput, WarnsWhereRequestAndFileDisagree)
{
    test_support::open_test_database();
    std::string native = temp_path("warn.snd"), aiff = temp_path("warn.aif"), raw = temp_path("warn.raw");
    write_bytes(native, native_file(22050.0f, 1, 4, SAMPLE_INT32, Bytes(40, 0)));
    write_bytes(aiff, aiff_file(1, 16, 22050, int16_frames(10, 1, true)));
    write_bytes(raw, int16_frames(10, 1));
    const char* int16_name = message_text(1189);
    // Each case sets a request against a file and lists the warnings and the values that win. A
    // requested rate overrides the native header, but the AIFF file keeps its own. An output count
    // of 2 replaces the one channel of the native file, while a requested format does not replace
    // the format of its samples.
    struct Case {
        const char* what;
        std::string path;
        int16_t tool_mode, outputs;
        float format_request;
        int16_t channel;
        // In tool mode headerless data without a requested rate gets 44100 and a warning saying
        // so. Outside tool mode the rate comes from system_sample_rate, as in the last case with
        // 16000.
        int32_t rate;  // requested in tool mode
        float system_rate;
        std::vector<std::string> warnings;
        int32_t rate_after;
        int16_t channels_after, format_after;
    } cases[] = {
        {"native, rate requested", native, 1, 0, 0, 1, 44100, 0,
         {format_string(message_text(162), 44100, 22050)}, 44100, 1, SAMPLE_INT32},
        {"aiff, not tool mode", aiff, 0, 0, 0, ALL_CHANNELS, 0, 0,
         {format_string(message_text(62), aiff.c_str(), 22050, 0.0)}, 22050, 1, SAMPLE_INT16},
        {"native, output count", native, 0, 2, 0, ALL_CHANNELS, 0, 22050,
         {format_string(message_text(58), native.c_str(), 1, 2)}, 22050, 2, SAMPLE_INT32},
        {"native, format requested", native, 1, 0, 4, 1, 0, 0,
         {format_string(message_text(1204), int16_name, native.c_str(), message_text(969))}, 22050, 1,
         SAMPLE_INT32},
        {"headerless, tool mode", raw, 1, 0, 0, 1, 0, 0,
         {format_string(message_text(1016), 44100), format_string(message_text(55), raw.c_str(), int16_name, 1, "")},
         44100, 1, SAMPLE_INT16},
        {"headerless, two channels", raw, 1, 0, 0, 2, 8000, 0,
         {format_string(message_text(55), raw.c_str(), int16_name, 2, "s")}, 8000, 2, SAMPLE_INT16},
        {"headerless, not tool mode", raw, 0, 0, 0, ALL_CHANNELS, 0, 16000,
         {message_text(1062), format_string(message_text(55), raw.c_str(), int16_name, 1, "")}, 16000, 1,
         SAMPLE_INT16},
    };
    const int saved_format = output_format;
    const int32_t saved_level = message_level;
    for (auto& c : cases) {
        // Set again for every case, since opening works on globals. Headerless data outside tool
        // mode takes its sample format from here.
        output_format = SAMPLE_INT16;
        system_sample_rate = c.system_rate;
        message_level = MESSAGE_WARNINGS;
        int16_t outputs = c.outputs;
        float number = NO_FILE_NUMBER, begin = 0, format = c.format_request;
        InputRequest request = {c.path.c_str(), &outputs};
        SoundInput in{};
        in.request = &request;
        in.file_number = &number;
        in.begin_time = &begin;
        in.format_request = &format;
        in.channel = c.channel;
        in.tool_mode = c.tool_mode;
        in.sample_rate = c.rate;
        testing::internal::CaptureStdout();
        int fd = open_sound_input(&in);
        std::string printed = testing::internal::GetCapturedStdout();
        // Put back before the assertion below, which leaves the test at once when it fails.
        message_level = saved_level;
        ASSERT_GE(fd, 0) << c.what << error_text;
        close(fd);
        // The input itself is a local variable, so only the instrument needs releasing.
        release_memory(in.instrument);
        // Message 526 is the frame that a warning text is set into. The check asks that each
        // listed warning is present and does not rule out others.
        for (auto& w : c.warnings)
            EXPECT_NE(printed.find(format_string(message_text(526), w.c_str())), std::string::npos)
                << c.what << ": " << w << "\n" << printed;
        EXPECT_EQ(in.sample_rate, c.rate_after) << c.what;
        EXPECT_EQ(in.file_channels, c.channels_after) << c.what;
        EXPECT_EQ(in.format, c.format_after) << c.what;
    }
    output_format = saved_format;
    system_sample_rate = 0;

    // Outside tool mode headerless data takes output_format, which no
    // program sets: cutlan and hullox stop, saying why.
    std::string swapped = temp_path("warn.swapped");
    // The magic in the other byte order with four bytes behind it: it ends in the same refusal as
    // plain headerless data.
    write_bytes(swapped, Bytes{0x00, 0x01, 0xA3, 0x64, 1, 2, 3, 4});
    for (const std::string& path : {raw, swapped})
        EXPECT_FATAL(open_all_channels(path), path + " has no recognised soundfile header \\(AIFF, AIFF-C, WAV "
                                                      "or native\\): it cannot be read as sound\n");

    // open_analysis_input's own warnings.
    message_level = MESSAGE_WARNINGS;
    {
        // The file has 40 / 4 = 10 frames, so 5 seconds asks for far more than there is: a warning
        // is printed and the count is cut to 10.
        Analysis longer(native, 1, 0, 5.0f);
        EXPECT_NE(longer.printed.find(format_string(message_text(526), message_text(789))), std::string::npos)
            << longer.printed;
        EXPECT_EQ(longer.input->frames_to_read, 10);
        // One second is frame 22050, well past the 10 frames. The warning takes the place of the
        // usual report, so no line about 0 frames may appear.
        Analysis past(native, 1, 1.0f);
        EXPECT_NE(past.printed.find(format_string(message_text(526), message_text(1318))), std::string::npos)
            << past.printed;
        EXPECT_EQ(past.printed.find(format_string(message_text(598), 0, 0.0)), std::string::npos) << past.printed;
    }
    message_level = saved_level;
}

// Files written by an independent tool read back as that tool's own raw
// rendering of them.
TEST(OpenSoundInput, ReadsFilesWrittenBySox)
{
    // A nonzero status means that the tool could not be run, and the test is skipped instead of
    // failed.
    if (std::system("sox --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    test_support::open_test_database();
    struct Case {
        const char* name;
        const char* encoding;
        bool is_float;
    } cases[] = {
        {"sox.wav", "-e signed -b 16", false},
        {"sox.aiff", "-e signed -b 16", false},
        {"sox.aifc", "-e floating-point -b 32", true},
    };
    for (auto& c : cases) {
        std::string path = temp_path(c.name), raw = temp_path("sox.raw");
        // The two channels get different tones, 440 and 300, so exchanged channels would show. At
        // a rate of 8000, 0.6 seconds gives the 4800 frames expected below.
        std::string make = std::string("sox -n -r 8000 -c 2 ") + c.encoding + " " + path +
                           " synth 0.6 sine 440 sine 300 gain -3 2>/dev/null";
        // The second command writes the same samples without a header and with the low byte first,
        // so that they can be read straight into host variables.
        std::string render = "sox " + path + " -t raw " + c.encoding + " -L " + raw + " 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        ASSERT_EQ(std::system(render.c_str()), 0) << render;
        FILE* f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<float> want;
        for (;;) {
            if (c.is_float) {
                float v;
                if (std::fread(&v, 4, 1, f) != 1)
                    break;
                // The product is computed in double and rounded to float once. The comparison at
                // the end is exact, so the scaling has to match the reader's to the last bit.
                want.push_back(static_cast<float>(v * 32767.0));
            } else {
                int16_t v;
                if (std::fread(&v, 2, 1, f) != 1)
                    break;
                want.push_back(v);
            }
        }
        std::fclose(f);
        Analysis a(path, ALL_CHANNELS);
        ASSERT_GE(a.fd, 0) << c.name;
        EXPECT_EQ(a.input->file_channels, 2);
        EXPECT_EQ(a.input->sample_rate, 8000);
        EXPECT_EQ(a.input->frames_to_read, 4800) << c.name;
        // For all channels the count is in samples, not frames: 4800 frames of two channels are
        // 9600 values. Asking for 10 more shows that chunks behind the data are not read as sound.
        std::vector<float> got = a.fetch(static_cast<int>(want.size()) + 10);
        EXPECT_EQ(got, want) << c.name;
    }
}

} // namespace
