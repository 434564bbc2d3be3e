/*
 * Checks the PEAK chunk code in both directions. For writing, the tests fill shared variables such
 * as output_channels, channel_peaks and default_sample_format, call the writer on a temporary file
 * and examine the bytes it left. For reading, they build whole AIFF files in memory and pass them
 * to read_aiff_header, whose result carries the stored peaks and the rescale factor. The fixture
 * sets a known output format before each test and zeroes it afterwards, because those variables
 * outlive a single test.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "aiff.h"
#include "format_fixtures.h"
#include "peak.h"

namespace {

class Peak : public testing::Test {
protected:
    void SetUp() override
    {
        open_test_database();
        set_output({FILE_TYPE_AIFF, SAMPLE_INT16, 2, 1, 44100.0f, 0});
    }
    void TearDown() override { set_output({0, 0, 0, 0, 0.0f, 0}); }

    // Returns the file's bytes, while the writer's own return value goes to the member written so
    // that a test can compare the two. The captured text is collected even when out is null,
    // because the capture has to be ended before the next call starts one.
    Bytes write_chunk(int verbose, std::string* out = nullptr)
    {
        std::string path = temp_path("peak_out");
        int fd = open_output(path);
        testing::internal::CaptureStdout();
        written = write_aiff_peak_chunk(fd, verbose);
        std::string text = testing::internal::GetCapturedStdout();
        if (out)
            *out = text;
        ::close(fd);
        return read_file(path);
    }
    int written = -1;
};

TEST_F(Peak, ChunkLayoutByChannelCount)
{
    // The chunk takes 16 bytes plus 8 for each channel, so 0, 1 and 2 channels give 16, 24 and 32
    // bytes. The size field at offset 4 leaves out the 8-byte chunk header.
    for (int n : {0, 1, 2}) {
        output_channels = n;
        // Peaks are kept on the 16-bit scale and stored divided by 32768, so 16384 is written as
        // 0.5.
        channel_peaks[0] = 16384.0f;
        channel_peak_frames[0] = 77;
        uint32_t before = static_cast<uint32_t>(std::time(nullptr));
        Bytes b = write_chunk(0);
        ASSERT_EQ(written, 8 * n + 16);
        ASSERT_EQ(b.size(), static_cast<size_t>(8 * n + 16));
        EXPECT_EQ(id_at(b, 0), "PEAK");
        EXPECT_EQ(be32_at(b, 4), static_cast<uint32_t>(8 * n + 8));
        EXPECT_EQ(be32_at(b, 8), 1u);
        EXPECT_GE(be32_at(b, 12), before);
        // The clock can tick between the two readings, hence a range of five seconds instead of
        // equality.
        EXPECT_LE(be32_at(b, 12), before + 5);
        if (n >= 1) {
            EXPECT_EQ(be32_at(b, 16), bits_of(0.5f));
            EXPECT_EQ(be32_at(b, 20), 77u);
        }
        if (n == 2) {
            // Nothing here sets the second channel's peak, so zeros are expected from the state
            // that SetUp leaves.
            EXPECT_EQ(be32_at(b, 24), bits_of(0.0f));
            EXPECT_EQ(be32_at(b, 28), 0u);
        }
    }
}

TEST_F(Peak, ValuesClampedByTheDefaultFormat)
{
    struct Case {
        float peak;
        int format;
        float written;
    };
    // Only an integer format clamps: 40960 / 32768 = 1.25 stays for format 0 but becomes 1.0 for
    // the others. A peak of 0.5 is below one 16-bit step and gives 0 there, while the 32-bit
    // format keeps 0.5 / 32768. A negative peak becomes 0 for 16 bits and stays negative for
    // format 0.
    const Case cases[] = {
        {1.25f * 32768, 0, 1.25f},
        {1.25f * 32768, SAMPLE_INT16, 1.0f},
        {1.25f * 32768, SAMPLE_INT32, 1.0f},
        {0.5f, SAMPLE_INT16, 0.0f},
        {0.5f, SAMPLE_INT32, 1.5258789e-5f},
        {0.5f, 0, 1.5258789e-5f},
        {-100.0f, SAMPLE_INT16, 0.0f},
        {-100.0f, 0, -100.0f / 32768},
    };
    for (const auto& c : cases) {
        channel_peaks[0] = c.peak;
        default_sample_format = c.format;
        EXPECT_FLOAT_EQ(peak_value_to_write(0), c.written) << c.peak << " " << c.format;
    }
}

TEST_F(Peak, ChannelsBeyondThePeakTablesWriteZero)
{
    output_channels = MAX_PEAK_CHANNELS + 2;
    channel_peaks.fill(32768.0f);
    Bytes b = write_chunk(0);
    ASSERT_EQ(b.size(), static_cast<size_t>(8 * output_channels + 16));
    // Entry 255 is the last one backed by the tables. Entry 256 must be written as zero without
    // reading behind them.
    EXPECT_EQ(be32_at(b, 16 + 8 * 255), bits_of(1.0f));
    EXPECT_EQ(be32_at(b, 16 + 8 * 256), bits_of(0.0f));
}

TEST_F(Peak, VerboseListsEachChannel)
{
    output_channels = 2;
    channel_peaks[1] = 16384.0f;
    channel_peak_frames[1] = 9;
    std::string out;
    write_chunk(1, &out);
    // Channels are numbered from 1 in the text, so index 1 appears as channel 2.
    EXPECT_NE(out.find("channel 1: peak 0"), std::string::npos) << out;
    EXPECT_NE(out.find("channel 2: peak 16384, written as 0.500000 at frame 9"), std::string::npos)
        << out;
}

TEST_F(Peak, AFailedWriteGivesZero)
{
    int fd = ::open(write_temp("readonly", {}).c_str(), O_RDONLY);
    EXPECT_EQ(write_aiff_peak_chunk(fd, 0), 0);
    ::close(fd);
}

TEST_F(Peak, FloatFromBigEndianTakesFileOrder)
{
    const uint8_t bytes[4] = {0x3F, 0x80, 0x00, 0x00};
    uint32_t word;
    // Copying the bytes keeps their file order in memory on any host, which is the form the
    // function expects.
    std::memcpy(&word, bytes, 4);
    EXPECT_EQ(float_from_big_endian(word), 1.0f);
}

// Reading goes through an AIFF file, as every reader shares these steps.
Bytes aiff_with_peak(int channels, const Bytes& peak, bool peak_first = false)
{
    Bytes comm = aiff_comm(channels, 32, 44100.0);
    // With 32-bit samples this is two frames for any channel count.
    Bytes ssnd = ssnd_chunk(Bytes(static_cast<size_t>(8 * channels)));
    return peak_first ? form_file("AIFF", {peak, comm, ssnd}) : form_file("AIFF", {comm, peak, ssnd});
}

TEST_F(Peak, ReadValuesGiveTheRescale)
{
    struct Case {
        std::vector<std::pair<float, uint32_t>> entries;
        float scale;
        int scaled;
    };
    // The scale is 1 / largest peak, used only above 1.0: 1 / 1.25 = 0.8. The comparison is
    // signed, so -2.0 loses to 0.9 and causes no rescale, and a peak of exactly 1.0 causes none
    // either.
    const Case cases[] = {
        {{{0.5f, 1}, {1.25f, 22050}}, 0.8f, 1},
        {{{-2.0f, 1}, {0.9f, 2}}, 1.0f, 0},
        {{{1.0f, 1}}, 1.0f, 0},
    };
    for (const auto& c : cases) {
        auto n = static_cast<int>(c.entries.size());
        ReadResult r = read_header_bytes(read_aiff_header, aiff_with_peak(n, peak_chunk(c.entries, true)));
        EXPECT_EQ(r.header.has_peak, 1);
        EXPECT_FLOAT_EQ(r.peak_scale, c.scale);
        EXPECT_EQ(r.peak_scaled, c.scaled);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(r.header.peaks[i].value, c.entries[i].first);
            EXPECT_EQ(r.header.peaks[i].position, c.entries[i].second);
        }
        if (c.scaled)
            EXPECT_NE(r.out.find("rescaled by 0.8"), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("rescaled"), std::string::npos) << r.out;
    }
    ReadResult r = read_header_bytes(read_aiff_header,
                                     aiff_with_peak(2, peak_chunk({{0.5f, 1}, {1.25f, 22050}}, true)));
    EXPECT_NE(r.out.find("channel 2: peak 1.250000 at frame 22050 (0.5000 s)"), std::string::npos)
        << r.out;
}

TEST_F(Peak, ChecksStopTheProgram)
{
    struct Case {
        Bytes file;
        const char* message;
    };
    // Before COMM the channel count is not known, so one entry already fails the size check. Only
    // an empty PEAK chunk gets past it and reaches the check of the order.
    const Case cases[] = {
        {aiff_with_peak(1, peak_chunk({{0.5f, 0}, {0.5f, 0}}, true)), "size does not match"},
        {aiff_with_peak(1, peak_chunk({{0.5f, 0}}, true, 2)), "unknown version"},
        {aiff_with_peak(1, peak_chunk({{0.5f, 0}}, true), true), "size does not match"},
        {aiff_with_peak(1, peak_chunk({}, true), true), "comes before the COMM"},
    };
    for (const auto& c : cases) {
        std::string path = write_temp("peak_bad", c.file);
        EXPECT_FATAL(read_header_quietly(read_aiff_header, path), c.message);
    }
}

TEST_F(Peak, EntriesBeyondTheTableAreReadPast)
{
    const int n = MAX_PEAK_CHANNELS + 4;
    std::vector<std::pair<float, uint32_t>> entries(n, {0.25f, 3});
    // The 2.0 sits in the last entry, outside the table, so a scale of 1 / 2.0 = 0.5 shows that it
    // was still read.
    entries[n - 1] = {2.0f, 9};
    Bytes comm = aiff_comm(n, 8, 8000.0);
    Bytes file = form_file("AIFF", {comm, peak_chunk(entries, true), ssnd_chunk(Bytes(n))});
    ReadResult r = read_header_bytes(read_aiff_header, file);
    EXPECT_EQ(r.header.channels, n);
    EXPECT_EQ(r.header.peaks[MAX_PEAK_CHANNELS - 1].value, 0.25f);
    // The largest value still counts for the rescale of every channel.
    EXPECT_FLOAT_EQ(r.peak_scale, 0.5f);
    // One frame of 8-bit samples is n bytes. Finding that size shows that the reader consumed
    // every PEAK entry and met the SSND chunk at its proper start.
    EXPECT_EQ(r.header.data_size, n);
}

}  // namespace
