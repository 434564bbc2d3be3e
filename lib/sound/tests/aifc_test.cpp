#include <gtest/gtest.h>

#include "aifc.h"
#include "aiff.h"
#include "format_fixtures.h"
#include "outputs.h"

namespace {

class Aifc : public testing::Test {
protected:
    void SetUp() override { open_test_database(); }
    // Without this the next test would start with the file type, channels and rate of the last
    // writer test.
    void TearDown() override { set_output({0, 0, 0, 0, 0.0f, 0}); }
};

Bytes fver_chunk(uint32_t version = AIFC_VERSION)
{
    Bytes b;
    add_be32(b, version);
    return be_chunk("FVER", b);
}

// The body is the 18 bytes of an AIFF COMM chunk, then the compression type and its label as a
// counted string. The default label gives 18 + 4 + 1 + 8 + 1 = 32 bytes.
Bytes aifc_comm(int channels, double rate, const char* type = "FL32", const std::string& label = "Float 32",
                int bits = 32)
{
    Bytes b;
    add_be16(b, static_cast<uint32_t>(channels));
    // The frame count stays 0, yet ReadsFloatFiles expects counts such as 4, so the reader has to
    // work them out from the data size.
    add_be32(b, 0);
    add_be16(b, static_cast<uint32_t>(bits));
    add_extended(b, rate);
    add_id(b, type);
    b.push_back(static_cast<uint8_t>(label.size()));
    b.insert(b.end(), label.begin(), label.end());
    // Count byte and label together must take an even number of bytes: 8 characters make 9 bytes
    // and get a pad, 7 make 8 and get none.
    if (!(label.size() & 1))
        b.push_back(0);
    return be_chunk("COMM", b);
}

// The first value is the overall peak, the rest are one per channel. They are stored little-endian
// although the chunk around them is big-endian.
Bytes perf_chunk(const std::vector<float>& values, const char* signature = "pErF")
{
    Bytes b;
    add_id(b, signature);
    for (float v : values)
        add_le32(b, bits_of(v));
    return be_chunk("APPL", b);
}

// The loop ends are marker IDs, not frame positions, so they need a MARK chunk to mean anything.
Bytes inst_chunk(int gain_db, int sustain_mode = 0, int begin = 0, int end = 0)
{
    // Base note, detune, lowest and highest note, lowest and highest velocity; with the seven
    // 16-bit fields that follow the body is 20 bytes.
    Bytes b = {60, 0, 0, 127, 1, 127};
    add_be16(b, static_cast<uint32_t>(gain_db));
    // The three closing zeros are the release loop: mode 0 and no markers.
    for (int v : {sustain_mode, begin, end, 0, 0, 0})
        add_be16(b, static_cast<uint32_t>(v));
    return be_chunk("INST", b);
}

Bytes float_data(const std::vector<float>& v)
{
    Bytes b;
    for (float f : v)
        add_be32(b, bits_of(f));
    return b;
}

// The header takes 112 + 12 * channels bytes: 12 for FORM, 12 for FVER, 40 for COMM, 16 + 4 *
// channels for APPL, 16 + 8 * channels for PEAK and 16 for SSND. Mono gives 124, stereo 136.
TEST_F(Aifc, HeaderLayoutWrittenAndUpdated)
{
    struct Case {
        int channels, length, ssnd_at;
    };
    for (auto c : {Case{1, 124, 108}, Case{2, 136, 120}}) {
        // The settings repeat the arguments of the write call; the update below is handed just the
        // byte count, neither channels nor sample size.
        set_output({FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, c.channels, 44100.0f, 0});
        std::string path = temp_path("out.aifc");
        int fd = open_output(path);
        EXPECT_EQ(write_aifc_header(fd, 4, c.channels, 44100.0), c.length);
        Bytes b = read_file(path);
        ASSERT_EQ(b.size(), static_cast<size_t>(c.length));
        // These 68 bytes end before the APPL size, the first size that depends on the channel
        // count. The rate is an 80-bit extended number: exponent word 0x400E stands for 2^15, and
        // the mantissa starts with 0xAC44, which is 44100.
        Bytes head = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C',
                      'F', 'V', 'E', 'R', 0, 0, 0, 4, 0xA2, 0x80, 0x51, 0x40,
                      'C', 'O', 'M', 'M', 0, 0, 0, 32, 0, static_cast<uint8_t>(c.channels), 0, 0, 0, 0, 0, 32,
                      0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0,
                      'F', 'L', '3', '2', 8, 'F', 'l', 'o', 'a', 't', ' ', '3', '2', 0,
                      'A', 'P', 'P', 'L'};
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 68), head);
        EXPECT_EQ(be32_at(b, 68), static_cast<uint32_t>(4 * c.channels + 8));
        EXPECT_EQ(id_at(b, 72), "pErF");
        // The pErF values start at 76, one overall and one per channel, so PEAK follows at 76 + 4
        // * (1 + channels).
        const size_t peak_at = 80 + 4 * c.channels;
        EXPECT_EQ(id_at(b, peak_at), "PEAK");
        EXPECT_EQ(be32_at(b, peak_at + 4), static_cast<uint32_t>(8 * c.channels + 8));
        EXPECT_EQ(id_at(b, c.ssnd_at), "SSND");
        EXPECT_EQ(be32_at(b, c.ssnd_at + 4), 0u);

        // Two updates; the second with the position short of the file's end,
        // which the update takes for the end of the data.
        channel_peaks[0] = -3.0f;
        for (int data : {800, 400}) {
            // The second pass overwrites the first 400 bytes and leaves 800 in the file, so sizes
            // taken from the file length would be wrong.
            Bytes samples(800, 0);
            ::lseek(fd, c.length, SEEK_SET);
            ASSERT_TRUE(write_all(fd, samples.data(), static_cast<size_t>(data)));
            EXPECT_EQ(update_aifc_header(fd, data, 0), c.length + data);
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.length + data);
            b = read_file(path);
            EXPECT_EQ(be32_at(b, 4), static_cast<uint32_t>(c.length + data - 8));
            // Offset 34 is the COMM frame count: 800 bytes are 200 mono or 100 stereo frames.
            EXPECT_EQ(be32_at(b, 34), static_cast<uint32_t>(data / 4 / c.channels));
            EXPECT_EQ(be32_at(b, c.ssnd_at + 4), static_cast<uint32_t>(data + 8));
            // The overall value is a magnitude, while the channel value after it keeps its sign.
            EXPECT_EQ(le32_at(b, 76), bits_of(3.0f));
            EXPECT_EQ(le32_at(b, 80), bits_of(-3.0f));
            // Form type, FVER, the COMM head and the channel count must come through an update
            // unchanged.
            EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 34), Bytes(head.begin() + 8, head.begin() + 34));
        }
        ::close(fd);
    }
}

// There are pErF values for 8 channels at most, but the chunk keeps room for all 12, so the length
// formula still holds: 112 + 144 = 256.
TEST_F(Aifc, ManyChannelsKeepTheLayout)
{
    const int n = 12;
    set_output({FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, n, 8000.0f, 0});
    channel_peaks.fill(5.0f);
    std::string path = temp_path("wide.aifc");
    int fd = open_output(path);
    EXPECT_EQ(write_aifc_header(fd, 4, n, 8000.0), 112 + 12 * n);
    EXPECT_EQ(update_aifc_header(fd, 0, 0), 112 + 12 * n);
    ::close(fd);
    Bytes b = read_file(path);
    // Value 0 is the overall peak, so value 8 belongs to channel 7, the last with a stored peak;
    // value 9, for channel 8, is written as 0.
    EXPECT_EQ(le32_at(b, 76 + 4 * 8), bits_of(5.0f));
    EXPECT_EQ(le32_at(b, 76 + 4 * 9), bits_of(0.0f));
    EXPECT_EQ(id_at(b, 96 + 12 * n), "SSND");
}

TEST_F(Aifc, UpdateWithTheWrongCountStops)
{
    set_output({FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 1, 44100.0f, 0});
    int fd = open_output(temp_path("wrong.aifc"));
    write_aifc_header(fd, 4, 1, 44100.0);
    // The position is 124 after the header, while 4 bytes of data would put it at 128.
    EXPECT_FATAL(update_aifc_header(fd, 4, 0), "does not match the file position");
    ::close(fd);
}

TEST_F(Aifc, WriteFailuresStop)
{
    set_output({FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 1, 44100.0f, 0});
    int fd = ::open(write_temp("readonly.aifc", {}).c_str(), O_RDONLY);
    // Named as the output it is, with the reason.
    add_foreign_output(fd, "readonly.aifc");
    EXPECT_FATAL(write_aifc_header(fd, 4, 1, 44100.0), "cannot write the AIFF-C header to readonly.aifc: Bad file descriptor\n");
    forget_outputs_for_tests();
    ::close(fd);
}

TEST_F(Aifc, UpdateOfDataNearTwoGigabytes)
{
    set_output({FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 1, 44100.0f, 0});
    std::string path = temp_path("big.aifc");
    int fd = open_output(path);
    write_aifc_header(fd, 4, 1, 44100.0);
    // 0x7FFFFFFC, the largest count of whole 4-byte frames that fits an int.
    const int data = INT32_MAX - 3;
    if (!extend_sparse(fd, 124 + int64_t{data})) {
        ::close(fd);
        ::unlink(path.c_str());
        GTEST_SKIP() << "no sparse file of 2 GB here";
    }
    update_aifc_header(fd, data, 0);
    Bytes b = read_head(fd, 124);
    ::close(fd);
    ::unlink(path.c_str());
    // The FORM size is data + 116 and the SSND size data + 8. Both pass 2^31 - 1, so they are
    // right only when computed as unsigned.
    EXPECT_EQ(be32_at(b, 4), 0x80000070u);
    EXPECT_EQ(be32_at(b, 34), 0x1FFFFFFFu);
    EXPECT_EQ(be32_at(b, 112), 0x80000004u);
}

TEST_F(Aifc, FillPerfPeaks)
{
    set_output({FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 2, 44100.0f, 0});
    float values[9] = {};
    channel_peaks[0] = -3.0f;
    fill_perf_peaks(values);
    EXPECT_EQ(values[0], 3.0f);
    EXPECT_EQ(values[1], -3.0f);
    // The earlier table wins on equal magnitudes; the overall value never falls.
    channel_peaks.fill(0.0f);
    channel_peaks_b[1] = 2.0f;
    channel_peaks_c[1] = -2.0f;
    // The array goes in again still holding 3 as its overall value. The new largest magnitude is
    // 2, so that value stays, while channel 0 drops from -3 to 0.
    fill_perf_peaks(values);
    EXPECT_EQ(values[0], 3.0f);
    EXPECT_EQ(values[2], 2.0f);
    EXPECT_EQ(values[1], 0.0f);
}

TEST_F(Aifc, ReadsFloatFiles)
{
    // Four floats, 16 bytes: 4 frames in mono, 2 with two channels, 1 with four.
    Bytes ssnd = ssnd_chunk(float_data({0.5f, -0.25f, 1.0f, 0.0f}));
    struct Case {
        Bytes comm;
        int channels;
        const char* summary;
    };
    // The compression type alone settles the format, in upper or lower case. The third row claims
    // 16 bits and is still read as 4-byte floats, and the 7-character label in the last row checks
    // a name without a pad byte.
    const Case cases[] = {
        {aifc_comm(1, 44100.0), 1, ": 4 frames \n"},
        {aifc_comm(2, 22050.5, "fl32", "32-bit floating point"), 2, ": 2 frames stereo\n"},
        {aifc_comm(4, 8000.0, "FL32", "Float 32", 16), 4, ": 1 frames stereo\n"},
        {aifc_comm(1, 8000.0, "FL32", "Float 3"), 1, ": 4 frames \n"},
    };
    for (const auto& c : cases) {
        ReadResult r = read_header_bytes(read_aifc_header, form_file("AIFC", {fver_chunk(), c.comm, ssnd}));
        EXPECT_EQ(r.header.format, SAMPLE_FLOAT32);
        EXPECT_EQ(r.header.sample_size, 4);
        EXPECT_EQ(r.header.channels, c.channels);
        EXPECT_EQ(r.header.file_type, FILE_TYPE_AIFC);
        EXPECT_EQ(r.header.data_size, 16);
        // The reader leaves the descriptor on the first sample, even if it walked chunks beyond
        // the data.
        EXPECT_EQ(r.position, r.header.data_offset);
        EXPECT_FALSE(r.has_instrument);
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("no loops"), std::string::npos) << r.out;
    }
    // A missing or unexpected FVER chunk draws a message but the file is still read. The fraction
    // of the rate is dropped, not rounded.
    ReadResult r = read_header_bytes(read_aifc_header, form_file("AIFC", {aifc_comm(1, 22050.9), ssnd}));
    EXPECT_EQ(r.header.sample_rate, 22050);
    EXPECT_NE(r.out.find("no FVER chunk"), std::string::npos) << r.out;
    r = read_header_bytes(read_aifc_header, form_file("AIFC", {fver_chunk(1), aifc_comm(1, 8000.0), ssnd}));
    EXPECT_NE(r.out.find("version is not the one expected"), std::string::npos) << r.out;
}

TEST_F(Aifc, DataClosingTheFormEndsTheWalk)
{
    Bytes comm = aifc_comm(1, 44100.0), ssnd = ssnd_chunk(float_data({0.5f}));
    Bytes inst = inst_chunk(6);
    // An INST chunk after the data is read only when the data does not close
    // the FORM chunk.
    ReadResult inside = read_header_bytes(read_aifc_header, form_file("AIFC", {comm, ssnd, inst}));
    EXPECT_TRUE(inside.has_instrument);
    Bytes closed = form_file("AIFC", {comm, ssnd});
    // Appended after the FORM size was set, so these bytes lie outside the form.
    add_bytes(closed, inst);
    ReadResult outside = read_header_bytes(read_aifc_header, closed);
    EXPECT_FALSE(outside.has_instrument);
    EXPECT_EQ(outside.position, outside.header.data_offset);
}

TEST_F(Aifc, InstrumentAndPerfShareOneRecord)
{
    Bytes comm = aifc_comm(2, 44100.0), ssnd = ssnd_chunk(float_data({0.5f, 0.5f}));
    // INST and pErF fill different fields of the same record, and neither may wipe out the other.
    // The gain is 10^(6/20) = 1.99526, and the first pErF value goes to perf_peak, so channel 0
    // starts at the second.
    ReadResult r = read_header_bytes(read_aifc_header,
                                     form_file("AIFC", {comm, inst_chunk(6), perf_chunk({0.75f, 0.5f, -0.75f}), ssnd}));
    ASSERT_TRUE(r.has_instrument);
    EXPECT_NEAR(r.instrument.gain, 1.99526, 1e-5);
    EXPECT_EQ(r.instrument.perf_peak, 0.75f);
    EXPECT_EQ(r.instrument.perf_channel_peaks[0], 0.5f);
    EXPECT_EQ(r.instrument.perf_channel_peaks[1], -0.75f);
    EXPECT_NE(r.out.find("no loops"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pErF peak 0.750000\nchannel peaks: 0: 0.500000 1: -0.750000 \n"), std::string::npos)
        << r.out;

    // With a PEAK chunk nothing of the pErF values is printed.
    r = read_header_bytes(read_aifc_header,
                          form_file("AIFC", {comm, perf_chunk({0.75f, 0.5f, -0.75f}),
                                             peak_chunk({{0.5f, 0}, {0.75f, 0}}, true), ssnd}));
    EXPECT_EQ(r.out.find("pErF peak"), std::string::npos) << r.out;
    EXPECT_EQ(r.header.has_peak, 1);
}

TEST_F(Aifc, LongPerfChunksFillOnlyTheRecord)
{
    // One overall and 8 channel values use 9 of the 20 floats. The other 44 bytes must still be
    // passed over, or the walk would take them for a chunk header; the right data size shows that
    // it did not.
    std::vector<float> values(20, 0.25f);
    Bytes comm = aifc_comm(1, 44100.0), ssnd = ssnd_chunk(float_data({0.5f}));
    ReadResult r = read_header_bytes(read_aifc_header, form_file("AIFC", {comm, perf_chunk(values), ssnd}));
    ASSERT_TRUE(r.has_instrument);
    EXPECT_EQ(r.instrument.perf_channel_peaks[7], 0.25f);
    EXPECT_EQ(r.header.data_size, 4);
}

TEST_F(Aifc, ForeignApplChunkIsSkippedWithItsPad)
{
    Bytes appl;
    add_id(appl, "abcd");
    // Signature and one byte make an odd size of 5. If the pad were not stepped over, the SSND
    // header would be read one byte off.
    appl.push_back(9);
    Bytes file = form_file("AIFC", {aifc_comm(1, 44100.0), be_chunk("APPL", appl), ssnd_chunk(float_data({0.5f}))});
    ReadResult r = read_header_bytes(read_aifc_header, file);
    EXPECT_EQ(r.header.data_size, 4);
    EXPECT_EQ(r.out.find("APPL"), std::string::npos) << r.out;
}

TEST_F(Aifc, LoopsOfModeZeroKeepZeroBounds)
{
    Bytes mark;
    add_be16(mark, 2);
    // Each marker has an empty name: a zero count byte and its pad.
    for (auto [id, pos] : {std::pair{1, 10u}, {2, 20u}}) {
        add_be16(mark, static_cast<uint32_t>(id));
        add_be32(mark, pos);
        mark.push_back(0);
        mark.push_back(0);
    }
    Bytes comm = aifc_comm(1, 44100.0), ssnd = ssnd_chunk(float_data({0.5f}));
    // Markers 1 and 2 exist, but with play mode 0 the loop is off and its ends are not looked up.
    ReadResult r = read_header_bytes(read_aifc_header,
                                     form_file("AIFC", {comm, be_chunk("MARK", mark), inst_chunk(0, 0, 1, 2), ssnd}));
    ASSERT_TRUE(r.has_instrument);
    EXPECT_EQ(r.instrument.sustain_begin, 0);
    EXPECT_EQ(r.instrument.sustain_end, 0);
    r = read_header_bytes(read_aifc_header,
                          form_file("AIFC", {comm, be_chunk("MARK", mark), inst_chunk(0, 2, 1, 2), ssnd}));
    ASSERT_TRUE(r.has_instrument);
    EXPECT_EQ(r.instrument.sustain_begin, 10);
    EXPECT_EQ(r.instrument.sustain_end, 20);
    // The markers are swapped, so the loop would run from 20 back to 10 and the whole record is
    // dropped, though the file itself is still accepted.
    r = read_header_bytes(read_aifc_header,
                          form_file("AIFC", {comm, be_chunk("MARK", mark), inst_chunk(0, 2, 2, 1), ssnd}), "bad.aifc");
    EXPECT_FALSE(r.has_instrument);
    EXPECT_NE(r.out.find("bad.aifc: instrument data ignored"), std::string::npos) << r.out;
}

TEST_F(Aifc, RefusedFiles)
{
    Bytes comm = aifc_comm(1, 44100.0), ssnd = ssnd_chunk(float_data({0.5f}));
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    // Each row has one fault in an otherwise readable file. The 18-byte COMM would do for AIFF but
    // has no room for a compression type, and the PEAK size row gives two peaks to a mono file.
    const Case cases[] = {
        {"integer AIFF-C", form_file("AIFC", {aifc_comm(1, 44100.0, "NONE", "not compressed", 16), ssnd}),
         "only 32-bit floats"},
        {"64-bit float", form_file("AIFC", {aifc_comm(1, 44100.0, "FL64", "Float 64", 64), ssnd}), "only 32-bit floats"},
        {"no COMM", form_file("AIFC", {fver_chunk(), ssnd}), "no COMM chunk"},
        {"no SSND", form_file("AIFC", {fver_chunk(), comm}), "no SSND chunk"},
        {"PEAK size", form_file("AIFC", {comm, peak_chunk({{1, 1}, {1, 1}}, true), ssnd}), "AIFF-C PEAK chunk size"},
        {"PEAK version", form_file("AIFC", {comm, peak_chunk({{1, 1}}, true, 3), ssnd}), "AIFF-C PEAK chunk has an unknown"},
        {"PEAK order", form_file("AIFC", {peak_chunk({}, true), comm, ssnd}), "AIFF-C PEAK chunk comes before"},
        {"0 channels", form_file("AIFC", {aifc_comm(0, 44100.0), ssnd}), "invalid channel count 0"},
        {"rate", form_file("AIFC", {aifc_comm(1, -1.0), ssnd}), "invalid sample rate"},
        {"short FVER", form_file("AIFC", {be_chunk("FVER", {1, 2}), comm, ssnd}), "FVER chunk is cut short"},
        {"short COMM", form_file("AIFC", {be_chunk("COMM", Bytes(18)), ssnd}), "COMM chunk is cut short"},
        {"AIFF form", form_file("AIFF", {comm, ssnd}), "not of type AIFC"},
    };
    for (const auto& c : cases) {
        std::string path = write_temp("refused.aifc", c.file);
        EXPECT_FATAL(read_header_quietly(read_aifc_header, path), c.message) << c.what;
    }
}

TEST_F(Aifc, FormIds)
{
    uint32_t word;
    // Copying the bytes keeps them in stored order, as a plain read of the first word would,
    // whatever the byte order of the machine.
    std::memcpy(&word, "FORM", 4);
    EXPECT_EQ(is_aifc_form_id(word), 1);
    std::memcpy(&word, "RIFF", 4);
    EXPECT_EQ(is_aifc_form_id(word), 0);
    // Position 4 is where a caller stands after reading the first word. The check has to look
    // ahead to the type at byte 8 and then restore the position.
    int fd = ::open(write_temp("peek.aifc", form_file("AIFC", {})).c_str(), O_RDONLY);
    ::lseek(fd, 4, SEEK_SET);
    EXPECT_EQ(file_is_aifc(fd), 1);
    EXPECT_EQ(file_is_aiff(fd), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4);
    ::close(fd);
}

TEST_F(Aifc, DamagedHeadersEndCleanly)
{
    Bytes mark;
    add_be16(mark, 1);
    add_be16(mark, 1);
    add_be32(mark, 3);
    mark.push_back(1);
    mark.push_back('a');
    Bytes file = form_file("AIFC", {fver_chunk(), aifc_comm(2, 44100.0), perf_chunk({1, 2, 3}),
                                    be_chunk("MARK", mark), inst_chunk(0, 1, 1, 1),
                                    peak_chunk({{0.5f, 1}, {2.0f, 2}}, true), ssnd_chunk(float_data({1, 2}))});
    // The 8 is the length of the sample data that closes the file, two floats.
    expect_reader_survives_damage(read_aifc_header, file, 8, "aifc");
}

}  // namespace
