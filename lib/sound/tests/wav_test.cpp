#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "outputs.h"
#include "wav.h"

namespace {

class Wav : public testing::Test {
protected:
    void SetUp() override { open_test_database(); }
    void TearDown() override { set_output({0, 0, 0, 0, 0.0f, 0}); }
};

Bytes fmt_body(int tag, int channels, uint32_t rate, int bits)
{
    Bytes b;
    add_le16(b, static_cast<uint32_t>(tag));
    add_le16(b, static_cast<uint32_t>(channels));
    add_le32(b, rate);
    // Bytes per second and bytes per frame both follow from the other fields: 2 channels of 16
    // bits at 44100 give 4 bytes per frame and 176400 per second.
    add_le32(b, rate * static_cast<uint32_t>(channels * bits / 8));
    add_le16(b, static_cast<uint32_t>(channels * bits / 8));
    add_le16(b, static_cast<uint32_t>(bits));
    return b;
}
Bytes fmt_chunk(int tag, int channels, uint32_t rate, int bits)
{
    return le_chunk("fmt ", fmt_body(tag, channels, rate, bits));
}
// The extensible form: 22 extension bytes ending in the sub-format GUID.
Bytes extensible_fmt(int sub_tag, int channels, uint32_t rate, int bits)
{
    // The tag 0xFFFE only announces the extension. The real sample type is sub_tag, stored in the
    // first two bytes of the GUID.
    Bytes b = fmt_body(0xFFFE, channels, rate, bits);
    // The 22 bytes are 2 for the valid bits, 4 for the channel mask and 16 for the GUID, which
    // makes a body of 16 + 2 + 22 = 40 bytes. The mask is 3 for any channel count.
    add_le16(b, 22);
    add_le16(b, static_cast<uint32_t>(bits));
    add_le32(b, 3);
    add_le16(b, static_cast<uint32_t>(sub_tag));
    for (uint8_t g : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        b.push_back(g);
    return le_chunk("fmt ", b);
}
// The fill value 0x11 lets a test recognize the first data byte.
Bytes data_chunk(size_t n) { return le_chunk("data", Bytes(n, 0x11)); }

TEST_F(Wav, PcmHeaderWrittenThenUpdatedTwice)
{
    set_output({FILE_TYPE_WAV, SAMPLE_INT16, 2, 2, 44100.0f, 0});
    std::string path = temp_path("out.wav");
    int fd = open_output(path);
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header.
    EXPECT_EQ(write_wav_header(fd, 2, 2, 44100.0), 44);
    // With no samples yet, the RIFF size is 44 - 8 = 36 and the data size is 0. The rate 44100 is
    // 0xAC44 and the byte rate 176400 is 0x2B110, both stored lowest byte first.
    const Bytes created = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                           16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                           'd', 'a', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(read_file(path), created);
    int total = 0;
    // The values are running totals: the second round adds 600 bytes to the first 400, and the
    // update is told 1000.
    for (int data : {400, 1000}) {
        Bytes samples(static_cast<size_t>(data - total), 0x22);
        ASSERT_TRUE(write_all(fd, samples.data(), samples.size()));
        total = data;
        EXPECT_EQ(update_wav_header(fd, total, 0), 44 + total);
        // The update rewrites fields near the start, then has to return to the end. Otherwise the
        // next samples would overwrite the header or earlier data.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 44 + total);
        Bytes b = read_file(path);
        EXPECT_EQ(le32_at(b, 4), static_cast<uint32_t>(36 + total));
        EXPECT_EQ(le32_at(b, 40), static_cast<uint32_t>(total));
        // Everything between the two size fields must stay as it was created.
        EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 40), Bytes(created.begin() + 8, created.begin() + 40));
    }
    ::close(fd);
}

TEST_F(Wav, FloatHeaderHasFactChunk)
{
    set_output({FILE_TYPE_WAV, SAMPLE_FLOAT32, 4, 1, 8000.0f, 0});
    std::string path = temp_path("float.wav");
    int fd = open_output(path);
    // The fmt body grows to 18 bytes with an empty extension and a 12-byte fact chunk follows, so
    // the header is 44 + 2 + 12 = 58 bytes.
    EXPECT_EQ(write_wav_header(fd, 4, 1, 8000.0), 58);
    Bytes b = read_file(path);
    ASSERT_EQ(b.size(), 58u);
    EXPECT_EQ(le32_at(b, 16), 18u);
    EXPECT_EQ(le16_at(b, 20), 3u);
    EXPECT_EQ(le16_at(b, 36), 0u);
    EXPECT_EQ(id_at(b, 38), "fact");
    EXPECT_EQ(le32_at(b, 42), 4u);
    // The fact chunk counts frames, which are not known until the update.
    EXPECT_EQ(le32_at(b, 46), 0u);
    EXPECT_EQ(id_at(b, 50), "data");
    Bytes samples(4000);
    write_all(fd, samples.data(), samples.size());
    update_wav_header(fd, 4000, 0);
    ::close(fd);
    b = read_file(path);
    // 4000 bytes of mono 4-byte samples are 1000 frames. The RIFF size is 58 + 4000 - 8 = 4050.
    EXPECT_EQ(le32_at(b, 46), 1000u);
    EXPECT_EQ(le32_at(b, 54), 4000u);
    EXPECT_EQ(le32_at(b, 4), 4050u);

    // The sample size is the same as for float, so the format code alone must decide between tag 3
    // with a fact chunk and the plain 44-byte header with tag 1.
    set_output({FILE_TYPE_WAV, SAMPLE_INT32, 4, 1, 8000.0f, 0});
    fd = open_output(path);
    EXPECT_EQ(write_wav_header(fd, 4, 1, 8000.0), 44);
    ::close(fd);
    EXPECT_EQ(le16_at(read_file(path), 20), 1u);
}

TEST_F(Wav, PeakChunkBeforeTheData)
{
    set_output({FILE_TYPE_WAV, SAMPLE_INT16, 2, 2, 44100.0f, 1});
    std::string path = temp_path("peak.wav");
    int fd = open_output(path);
    // The PEAK chunk adds 32 bytes to the plain 44: 8 of chunk header, 8 for version and time
    // stamp, and 8 for each of two channels.
    EXPECT_EQ(write_wav_header(fd, 2, 2, 44100.0), 76);
    Bytes b = read_file(path);
    EXPECT_EQ(id_at(b, 36), "PEAK");
    EXPECT_EQ(le32_at(b, 40), 24u);
    EXPECT_EQ(le32_at(b, 44), 1u);
    EXPECT_EQ(le32_at(b, 48), 0u);  // time stamp 0 until the update
    EXPECT_EQ(id_at(b, 68), "data");
    // Peaks are set after the header was created, so only the update can bring them into the file.
    // The second channel's entry starts at 52 + 8 = 60, and 16384 / 32768 gives 0.5.
    channel_peaks[1] = 16384.0f;
    channel_peak_frames[1] = 5;
    Bytes samples(8);
    write_all(fd, samples.data(), samples.size());
    update_wav_header(fd, 8, 0);
    ::close(fd);
    b = read_file(path);
    EXPECT_NE(le32_at(b, 48), 0u);
    EXPECT_EQ(le32_at(b, 60), bits_of(0.5f));
    EXPECT_EQ(le32_at(b, 64), 5u);
    EXPECT_EQ(le32_at(b, 72), 8u);
}

TEST_F(Wav, UpdateWithTheWrongCountStopsBeforeRewriting)
{
    set_output({FILE_TYPE_WAV, SAMPLE_INT16, 2, 1, 44100.0f, 0});
    std::string path = temp_path("wrong.wav");
    int fd = open_output(path);
    write_wav_header(fd, 2, 1, 44100.0);
    Bytes samples(10);
    write_all(fd, samples.data(), samples.size());
    // The file position is 44 + 10 = 54, but a count of 12 would need 56.
    EXPECT_FATAL(update_wav_header(fd, 12, 0), "does not match the file position");
    ::close(fd);
    // The RIFF size is still the one for an empty file, which shows that the check ran before any
    // field was changed.
    EXPECT_EQ(le32_at(read_file(path), 4), 36u);
}

TEST_F(Wav, WriteFailuresStop)
{
    set_output({FILE_TYPE_WAV, SAMPLE_INT16, 2, 1, 44100.0f, 0});
    int fd = ::open(write_temp("readonly.wav", {}).c_str(), O_RDONLY);
    // Named as the output it is, with the reason.
    add_foreign_output(fd, "readonly.wav");
    EXPECT_FATAL(write_wav_header(fd, 2, 1, 44100.0), "cannot write the WAV header to readonly.wav: Bad file descriptor\n");
    forget_outputs_for_tests();
    ::close(fd);
}

TEST_F(Wav, FmtGivesTheSampleFormat)
{
    struct Case {
        Bytes fmt;
        int format, size, channels;
        const char* summary;
    };
    // Each data chunk has 960 bytes, and the frame count is 960 / (size * channels): three 16-bit
    // channels give 960 / 6 = 160. Mono has no word of its own, which leaves the space before the
    // line end.
    const Case cases[] = {
        {fmt_chunk(1, 1, 8000, 8), SAMPLE_UINT8, 1, 1, ": 960 frames \n"},
        {fmt_chunk(1, 1, 44100, 16), SAMPLE_INT16, 2, 1, ": 480 frames \n"},
        {fmt_chunk(1, 3, 44100, 16), SAMPLE_INT16, 2, 3, ": 160 frames 3-channel\n"},
        {fmt_chunk(1, 8, 44100, 16), SAMPLE_INT16, 2, 8, ": 60 frames 8-channel\n"},
        {fmt_chunk(1, 2, 44100, 32), SAMPLE_INT32, 4, 2, ": 120 frames stereo\n"},
        {fmt_chunk(3, 1, 44100, 32), SAMPLE_FLOAT32, 4, 1, ": 240 frames \n"},
        {extensible_fmt(3, 2, 48000, 32), SAMPLE_FLOAT32, 4, 2, ": 120 frames stereo\n"},
        {extensible_fmt(1, 6, 48000, 16), SAMPLE_INT16, 2, 6, ": 80 frames 6-channel\n"},
    };
    for (const auto& c : cases) {
        ReadResult r = read_header_bytes(read_wav_header, riff_file({c.fmt, data_chunk(960)}), "case.wav");
        EXPECT_EQ(r.header.format, c.format) << r.out;
        EXPECT_EQ(r.header.sample_size, c.size) << r.out;
        EXPECT_EQ(r.header.channels, c.channels);
        EXPECT_EQ(r.header.file_type, FILE_TYPE_WAV);
        EXPECT_EQ(r.header.data_size, 960);
        // 12 bytes of RIFF header, the fmt chunk and 8 bytes of data header: 44 for the plain
        // form, 68 for the extensible one.
        EXPECT_EQ(r.header.data_offset, static_cast<int>(12 + c.fmt.size() + 8));
        // The reader must leave the descriptor on the first sample, since reading of the sound
        // goes on from there.
        EXPECT_EQ(r.position, r.header.data_offset);
        EXPECT_FALSE(r.has_instrument);
        EXPECT_NE(r.out.find(std::string("case.wav") + c.summary), std::string::npos) << r.out;
    }
    ReadResult r = read_header_bytes(read_wav_header, riff_file({fmt_chunk(1, 1, 44100, 16), data_chunk(1000)}));
    EXPECT_EQ(r.header.sample_rate, 44100);
    EXPECT_NE(r.out.find(": 500 frames"), std::string::npos);
}

TEST_F(Wav, ChunksAreWalkedByTheirOwnSizes)
{
    Bytes fmt = fmt_chunk(1, 1, 44100, 16);
    Bytes long_fmt_body = fmt_body(1, 1, 44100, 16);
    add_le16(long_fmt_body, 22);
    // The zeros fill the announced 22 extension bytes. With tag 1 they are only skipped, whatever
    // they hold.
    long_fmt_body.resize(40, 0);
    Bytes fmt18_body = fmt_body(1, 1, 44100, 16);
    add_le16(fmt18_body, 0);
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
    };
    // The data chunk must be found whatever comes before it. Reading stops there, so the PEAK
    // chunk behind the data does no harm, although its version 9 is not a known one.
    const Case cases[] = {
        {"JUNK and bext before fmt", {le_chunk("JUNK", Bytes(28)), le_chunk("bext", Bytes(602)), fmt, data_chunk(10)}},
        {"odd chunk of 25 bytes", {fmt, le_chunk("odd ", Bytes(25, 1)), data_chunk(10)}},
        {"smpl of 36 bytes", {fmt, le_chunk("smpl", Bytes(36)), data_chunk(10)}},
        {"smpl of 84 bytes", {fmt, le_chunk("smpl", Bytes(84)), data_chunk(10)}},
        {"fmt of 40 bytes", {le_chunk("fmt ", long_fmt_body), data_chunk(10)}},
        {"fmt of 18 bytes", {le_chunk("fmt ", fmt18_body), data_chunk(10)}},
        {"LIST after data", {fmt, data_chunk(10), le_chunk("LIST", Bytes(3))}},
        {"PEAK after data", {fmt, data_chunk(10), peak_chunk({{1, 1}}, false, 9)}},
    };
    for (const auto& c : cases) {
        Bytes file = riff_file(c.chunks);
        ReadResult r = read_header_bytes(read_wav_header, file);
        EXPECT_EQ(r.header.data_size, 10) << c.what;
        EXPECT_EQ(r.header.sample_size, 2) << c.what;
        EXPECT_EQ(r.position, r.header.data_offset) << c.what;
        // The marker byte at the offset and the 'd' of the chunk name 8 bytes earlier show that
        // the offset is exact; a chunk skipped by a wrong length would miss both.
        EXPECT_EQ(file[static_cast<size_t>(r.header.data_offset)], 0x11) << c.what;
        EXPECT_EQ(file[static_cast<size_t>(r.header.data_offset) - 8], 'd') << c.what;
    }
}

TEST_F(Wav, PeakChunkBeforeTheDataIsRead)
{
    Bytes file = riff_file({fmt_chunk(3, 2, 44100, 32), peak_chunk({{0.5f, 22050}, {1.25f, 3}}, false),
                            data_chunk(16)});
    ReadResult r = read_header_bytes(read_wav_header, file);
    EXPECT_EQ(r.header.has_peak, 1);
    EXPECT_EQ(r.header.peaks[0].value, 0.5f);
    EXPECT_EQ(r.header.peaks[0].position, 22050u);
    // The larger peak, 1.25, sets the scale for the whole file: 1 / 1.25 = 0.8.
    EXPECT_FLOAT_EQ(r.peak_scale, 0.8f);
    EXPECT_EQ(r.peak_scaled, 1);
    EXPECT_NE(r.out.find("at frame 22050 (0.5000 s)"), std::string::npos) << r.out;
}

TEST_F(Wav, RefusedFiles)
{
    Bytes fmt = fmt_chunk(1, 1, 44100, 16);
    Bytes bad_ext = fmt_body(1, 1, 44100, 16);
    // The body announces 22 extension bytes but ends right after this count.
    add_le16(bad_ext, 22);
    Bytes peak_body;
    // Only the version is present, while the chunk claims 16 bytes, the right size for one
    // channel. The size check therefore passes and the read of the time stamp fails at the end of
    // the file.
    add_le32(peak_body, 1);
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    // Each file has one defect, so its message shows which check stopped it. The extensible case
    // reports tag 1, as the sub-format replaces 0xFFFE before the bits are judged. The size
    // 0x80000000 is negative as a signed 32-bit number, and the walk ends without reaching a data
    // chunk.
    const Case cases[] = {
        {"24 bits", riff_file({fmt_chunk(1, 1, 44100, 24), data_chunk(6)}), "tag 1 with 24 bits per sample"},
        {"4 bits", riff_file({fmt_chunk(1, 1, 44100, 4), data_chunk(6)}), "tag 1 with 4 bits"},
        {"12 bits", riff_file({fmt_chunk(1, 1, 44100, 12), data_chunk(6)}), "tag 1 with 12 bits"},
        {"ADPCM", riff_file({fmt_chunk(2, 1, 44100, 4), data_chunk(6)}), "tag 2 with 4 bits"},
        {"mu-law", riff_file({fmt_chunk(7, 1, 8000, 8), data_chunk(6)}), "tag 7 with 8 bits"},
        {"64-bit float", riff_file({fmt_chunk(3, 1, 8000, 64), data_chunk(8)}), "tag 3 with 64 bits"},
        {"extensible 24", riff_file({extensible_fmt(1, 2, 48000, 24), data_chunk(6)}), "tag 1 with 24 bits"},
        {"0 channels", riff_file({fmt_chunk(1, 0, 44100, 16), data_chunk(6)}), "invalid channel count 0"},
        {"rate 0", riff_file({fmt_chunk(1, 1, 0, 16), data_chunk(6)}), "invalid sample rate 0"},
        {"rate 2^31", riff_file({fmt_chunk(1, 1, 0x80000000u, 16), data_chunk(6)}), "invalid sample rate"},
        {"short fmt", riff_file({le_chunk("fmt ", Bytes(14)), data_chunk(6)}), "fmt  chunk is cut short"},
        {"extension too long", riff_file({le_chunk("fmt ", bad_ext), data_chunk(6)}), "extension does not fit"},
        {"no fmt", riff_file({data_chunk(6)}), "data chunk before any fmt"},
        {"no data", riff_file({fmt}), "before the data chunk"},
        {"negative size", riff_file({fmt, le_chunk("JUNK", {}, 0x80000000u)}), "before the data chunk"},
        {"PEAK size", riff_file({fmt, peak_chunk({{1, 1}, {1, 1}}, false), data_chunk(2)}),
         "WAV PEAK chunk size does not match"},
        {"PEAK version", riff_file({fmt, peak_chunk({{1, 1}}, false, 2), data_chunk(2)}), "WAV PEAK chunk has an unknown"},
        {"PEAK entry", riff_file({fmt, le_chunk("PEAK", peak_body, 16)}), "cannot read the WAV PEAK chunk time stamp"},
        {"RIFF of AVI", [&] {
             Bytes b = riff_file({fmt});
             // Offset 8 holds the form type, behind the RIFF name and size.
             std::memcpy(b.data() + 8, "AVI ", 4);
             return b;
         }(),
         "not of type WAVE"},
        {"FORM", form_file("AIFF", {}), "does not start with RIFF"},
    };
    for (const auto& c : cases) {
        std::string path = write_temp("refused.wav", c.file);
        EXPECT_FATAL(read_header_quietly(read_wav_header, path), c.message) << c.what;
    }
}

TEST_F(Wav, ByteOrderHelpers)
{
    // These are the bytes of 0x3F800000, the bit pattern of 1.0f, lowest byte first as in a WAV
    // file.
    const uint8_t bytes[4] = {0x00, 0x00, 0x80, 0x3F};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    EXPECT_EQ(float_from_little_endian(word), 1.0f);
    EXPECT_EQ(from_little_endian_32(word), 0x3F800000u);
    // The values come back unchanged, which is right on a little-endian host, where memory and
    // file order agree.
    EXPECT_EQ(to_little_endian_32(0x12345678u), 0x12345678u);
    EXPECT_EQ(to_little_endian_16(0x1234), 0x1234);
    EXPECT_EQ(from_little_endian_16(0x1234), 0x1234);
    EXPECT_EQ(swap_float_le(0x3F800000u), 1.0f);
    std::memcpy(&word, "RIFF", 4);
    EXPECT_EQ(is_riff_id(word), 1);
    // RIFX marks the big-endian form of the same container, which is not accepted as RIFF.
    std::memcpy(&word, "RIFX", 4);
    EXPECT_EQ(is_riff_id(word), 0);
}

TEST_F(Wav, DamagedHeadersEndCleanly)
{
    // Odd and unknown chunks, a PEAK chunk and a short smpl chunk are put together so that damage
    // can strike each kind of chunk handling in one file.
    Bytes file = riff_file({le_chunk("JUNK", Bytes(3)), fmt_chunk(1, 2, 44100, 16),
                            peak_chunk({{0.5f, 1}, {2.0f, 2}}, false), le_chunk("smpl", Bytes(6)),
                            data_chunk(16)});
    expect_reader_survives_damage(read_wav_header, file, 16, "wav");
}

TEST_F(Wav, DamagedExtensibleHeadersEndCleanly)
{
    // The extensible form gets its own run because its extension and sub-format are read by steps
    // that the plain fmt chunk does not need.
    expect_reader_survives_damage(read_wav_header, riff_file({extensible_fmt(3, 1, 48000, 32), data_chunk(8)}), 8,
                                  "wavex");
}

}  // namespace
