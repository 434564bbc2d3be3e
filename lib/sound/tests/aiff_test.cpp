#include <gtest/gtest.h>

#include "aiff.h"
#include "form.h"
#include "format_fixtures.h"
#include "outputs.h"

namespace {

class Aiff : public testing::Test {
protected:
    void SetUp() override { open_test_database(); }
    // The output settings outlive a test, so they are zeroed before another one runs.
    void TearDown() override { set_output({0, 0, 0, 0, 0.0f, 0}); }
};

// Returns the whole INST chunk, header included. Loop ends are marker IDs to be found in a MARK
// chunk. Negative arguments are stored in two's complement: detune -10 becomes 0xF6 and mode -1
// becomes 0xFFFF.
Bytes inst_body(int note, int detune, int gain_db, int sustain_mode, int s_begin, int s_end,
                int release_mode = 0, int r_begin = 0, int r_end = 0)
{
    Bytes b = {static_cast<uint8_t>(note), static_cast<uint8_t>(detune), 0, 127, 1, 127};
    add_be16(b, static_cast<uint32_t>(gain_db));
    for (int v : {sustain_mode, s_begin, s_end, release_mode, r_begin, r_end})
        add_be16(b, static_cast<uint32_t>(v));
    return be_chunk("INST", b);
}

// Markers share one label, since the tests look at positions and not at names. An empty list gives
// a valid chunk with a count of 0.
Bytes mark_chunk(const std::vector<std::pair<int, uint32_t>>& markers, const char* label = "m")
{
    Bytes b;
    add_be16(b, static_cast<uint32_t>(markers.size()));
    for (auto [id, position] : markers) {
        add_be16(b, static_cast<uint32_t>(id));
        add_be32(b, position);
        auto n = static_cast<uint8_t>(std::strlen(label));
        b.push_back(n);
        b.insert(b.end(), label, label + n);
        // The name is a count byte plus characters padded to an even length: the one-letter
        // default fills 2 bytes and needs no pad.
        if ((n & 1) == 0)
            b.push_back(0);
    }
    return be_chunk("MARK", b);
}

Bytes text_chunk(const char* id, const std::string& text)
{
    return be_chunk(id, Bytes(text.begin(), text.end()));
}

// The second update runs on a header that already holds sizes, so it must replace them and not add
// to them.
TEST_F(Aiff, HeaderWrittenThenUpdatedTwice)
{
    set_output({FILE_TYPE_AIFF, SAMPLE_INT16, 2, 2, 44100.0f, 0});
    std::string path = temp_path("out.aiff");
    int fd = open_output(path);
    EXPECT_EQ(write_aiff_header(fd, 2, 2, 44100.0), 54);
    Bytes b = read_file(path);
    // FORM takes 12 bytes, COMM 8 + 18 and SSND 16, 54 in all. The three counts that depend on the
    // data, FORM size, frame count and SSND size, are 0 until the update.
    const Bytes created = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F',
                           'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 2, 0, 0, 0, 0, 0, 16,
                           0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0,
                           'S', 'S', 'N', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b, created);

    struct Step {
        int data_bytes;
    };
    int total = 0;
    for (Step s : {Step{400}, Step{401}}) {
        // Just the bytes beyond the previous total are appended: 400 first, then a single one.
        Bytes data(static_cast<size_t>(s.data_bytes - total), 0x55);
        ASSERT_TRUE(write_all(fd, data.data(), data.size()));
        total = s.data_bytes;
        EXPECT_EQ(update_aiff_header(fd, total, 0), 54 + total);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 54 + total);
        b = read_file(path);
        ASSERT_EQ(b.size(), static_cast<size_t>(54 + total));
        // An odd data count gives odd sizes: no pad byte is added.
        EXPECT_EQ(be32_at(b, 4), static_cast<uint32_t>(54 + total - 8));
        // 401 bytes still make 100 frames of 4 bytes; the odd byte counts in the chunk sizes but
        // not as a frame.
        EXPECT_EQ(be32_at(b, 22), static_cast<uint32_t>(total / 4));
        EXPECT_EQ(be32_at(b, 42), static_cast<uint32_t>(total + 8));
        // These two ranges cover what lies between the three updated fields, which an update must
        // leave alone.
        EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 22), Bytes(created.begin() + 8, created.begin() + 22));
        EXPECT_EQ(Bytes(b.begin() + 26, b.begin() + 42), Bytes(created.begin() + 26, created.begin() + 42));
    }
    ::close(fd);
}

TEST_F(Aiff, PeakChunkSitsBetweenCommAndSsnd)
{
    // The closing 1 in the settings asks for the PEAK chunk; the other writer tests here pass 0
    // and get the 54-byte header.
    set_output({FILE_TYPE_AIFF, SAMPLE_INT16, 2, 3, 8000.0f, 1});
    std::string path = temp_path("peak.aiff");
    int fd = open_output(path);
    // PEAK adds 16 bytes and 8 per channel: 54 + 16 + 24 = 94 for three channels.
    EXPECT_EQ(write_aiff_header(fd, 2, 3, 8000.0), 70 + 8 * 3);
    Bytes data(12);
    write_all(fd, data.data(), data.size());
    update_aiff_header(fd, 12, 0);
    ::close(fd);
    Bytes b = read_file(path);
    EXPECT_EQ(id_at(b, 38), "PEAK");
    EXPECT_EQ(be32_at(b, 42), 8u * 3 + 8);
    EXPECT_EQ(id_at(b, 54 + 24), "SSND");
    // The update has to find the SSND size behind the PEAK chunk, at 82 and not at 42: 12 bytes of
    // data + 8.
    EXPECT_EQ(be32_at(b, 54 + 24 + 4), 20u);
}

TEST_F(Aiff, UpdateWithTheWrongCountStops)
{
    set_output({FILE_TYPE_AIFF, SAMPLE_INT16, 2, 1, 44100.0f, 0});
    int fd = open_output(temp_path("wrong.aiff"));
    write_aiff_header(fd, 2, 1, 44100.0);
    Bytes data(10);
    write_all(fd, data.data(), data.size());
    // The file holds 54 + 10 bytes, while a count of 12 would need 66.
    EXPECT_FATAL(update_aiff_header(fd, 12, 0), "does not match the file length");
    ::close(fd);
}

TEST_F(Aiff, WriteFailuresStop)
{
    set_output({FILE_TYPE_AIFF, SAMPLE_INT16, 2, 1, 44100.0f, 0});
    int fd = ::open(write_temp("readonly.aiff", {}).c_str(), O_RDONLY);
    // Named as the output it is, with the reason.
    add_foreign_output(fd, "readonly.aiff");
    EXPECT_FATAL(write_aiff_header(fd, 2, 1, 44100.0), "cannot write the AIFF header to readonly.aiff: Bad file descriptor\n");
    forget_outputs_for_tests();
    ::close(fd);
}

TEST_F(Aiff, UpdateOfDataNearTwoGigabytes)
{
    // The SSND size is data + 8 as an unsigned field; int arithmetic would
    // overflow here.
    set_output({FILE_TYPE_AIFF, SAMPLE_INT16, 2, 1, 44100.0f, 0});
    std::string path = temp_path("big.aiff");
    int fd = open_output(path);
    write_aiff_header(fd, 2, 1, 44100.0);
    // 0x7FFFFFFE, the largest even count that fits an int, so it holds whole 2-byte frames.
    const int data = INT32_MAX - 1;
    // Grows the file without storing 2 GB of samples. Where that is not possible the test is
    // skipped, after removing the file.
    if (!extend_sparse(fd, 54 + int64_t{data})) {
        ::close(fd);
        ::unlink(path.c_str());
        GTEST_SKIP() << "no sparse file of 2 GB here";
    }
    update_aiff_header(fd, data, 0);
    Bytes b = read_head(fd, 54);
    ::close(fd);
    ::unlink(path.c_str());
    // 0x7FFFFFFE + 54 - 8 = 0x8000002C, and half the byte count gives 0x3FFFFFFF frames.
    EXPECT_EQ(be32_at(b, 4), 0x8000002Cu);
    EXPECT_EQ(be32_at(b, 22), 0x3FFFFFFFu);
    EXPECT_EQ(be32_at(b, 42), 0x80000006u);
}

TEST_F(Aiff, CommGivesFormatChannelsAndRate)
{
    struct Case {
        int channels, bits;
        double rate;
        int format, size, header_rate;
        const char* word;
    };
    // Bit depths round up to a sample size: up to 8 gives one byte, 12 and 16 give two, 25 and 32
    // give four. Depths of 0 and -4 count as 8 bits. The rate loses its fraction, so 22050.9 is
    // kept as 22050.
    const Case cases[] = {
        {1, 12, 44100.0, SAMPLE_INT16, 2, 44100, ""},
        {2, 16, 22050.9, SAMPLE_INT16, 2, 22050, "stereo"},
        {3, 32, 48000.0, SAMPLE_INT32, 4, 48000, "3-channel"},
        {6, 25, 8000.0, SAMPLE_INT32, 4, 8000, "6-channel"},
        {1, 8, 8000.0, SAMPLE_INT8, 1, 8000, ""},
        {1, 0, 8000.0, SAMPLE_INT8, 1, 8000, ""},
        {1, -4, 8000.0, SAMPLE_INT8, 1, 8000, ""},
    };
    for (const auto& c : cases) {
        // Ten frames in whichever layout the row has, so the summary line starts the same way in
        // each case.
        Bytes data(static_cast<size_t>(c.size * c.channels * 10));
        ReadResult r = read_header_bytes(read_aiff_header,
                                         form_file("AIFF", {aiff_comm(c.channels, c.bits, c.rate), ssnd_chunk(data)}),
                                         "case.aiff");
        EXPECT_EQ(r.header.format, c.format) << c.bits;
        EXPECT_EQ(r.header.sample_size, c.size) << c.bits;
        EXPECT_EQ(r.header.channels, c.channels);
        EXPECT_EQ(r.header.sample_rate, c.header_rate);
        EXPECT_EQ(r.header.file_type, FILE_TYPE_AIFF);
        EXPECT_EQ(r.header.reader_flag, 1);
        EXPECT_EQ(r.header.first_word_read, 0);
        // FORM header, COMM chunk and the 16 bytes of SSND header before the first sample.
        EXPECT_EQ(r.header.data_offset, 12 + 26 + 16);
        EXPECT_EQ(r.position, r.header.data_offset);
        EXPECT_EQ(r.header.data_size, static_cast<int>(data.size()));
        std::string summary = std::string("case.aiff: 10 frames ") + c.word + "\n";
        EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    }
}

TEST_F(Aiff, SsndOffsetMovesTheData)
{
    Bytes data = {1, 2, 3, 4};
    // The SSND offset of 6 puts filler before the samples: the data starts at 60, and the filler
    // must not count in the data size of 4.
    ReadResult r = read_header_bytes(read_aiff_header,
                                     form_file("AIFF", {aiff_comm(1, 16, 8000.0), ssnd_chunk(data, 6)}));
    EXPECT_EQ(r.header.data_offset, 12 + 26 + 16 + 6);
    EXPECT_EQ(r.header.data_size, 4);
    EXPECT_EQ(r.position, r.header.data_offset);
}

TEST_F(Aiff, WalkEndsAfterDataOnlyWhenLoopsAreResolved)
{
    Bytes comm = aiff_comm(1, 16, 44100.0), ssnd = ssnd_chunk(Bytes(200));
    Bytes mark = mark_chunk({{1, 10}, {2, 90}});
    Bytes inst = inst_body(69, 0, 0, 1, 1, 2);
    Bytes name = text_chunk("NAME", "tail");
    // MARK and INST come before the data here, so the loops are settled when SSND is met and the
    // NAME chunk behind it is never read. Without MARK the walk goes on, and NAME is printed.
    ReadResult with_loops = read_header_bytes(read_aiff_header, form_file("AIFF", {comm, mark, inst, ssnd, name}));
    EXPECT_EQ(with_loops.out.find("NAME:"), std::string::npos) << with_loops.out;
    ReadResult without = read_header_bytes(read_aiff_header, form_file("AIFF", {comm, inst, ssnd, name}));
    EXPECT_NE(without.out.find("NAME: tail\n"), std::string::npos) << without.out;
}

TEST_F(Aiff, TextAndUnknownChunksAreWalkedPast)
{
    Bytes comm = aiff_comm(1, 16, 44100.0), ssnd = ssnd_chunk(Bytes(20));
    // Odd sizes, each followed by its pad byte.
    Bytes name = text_chunk("NAME", "A name that is longer than 24 bytes!!");
    Bytes odd = be_chunk("APPL", Bytes(5, 7));
    Bytes anno = text_chunk("ANNO", "x");
    ReadResult r = read_header_bytes(read_aiff_header, form_file("AIFF", {name, comm, odd, anno, ssnd}));
    EXPECT_NE(r.out.find("NAME: A name that is longer than 24 bytes!!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipping chunk \"APPL\" of 5 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ANNO: x\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.header.data_size, 20);
    // The position must be the start of the data again after the chunks around it have been
    // walked.
    EXPECT_EQ(r.position, r.header.data_offset);
}

TEST_F(Aiff, InstrumentRecord)
{
    Bytes comm = aiff_comm(1, 16, 44100.0), ssnd = ssnd_chunk(Bytes(2000));
    // Both loops use marker 2, as the end of the sustain loop and the start of the release loop,
    // so a marker may serve more than once.
    Bytes mark = mark_chunk({{1, 100}, {2, 900}, {3, 950}});
    ReadResult r = read_header_bytes(read_aiff_header,
                                     form_file("AIFF", {comm, mark, inst_body(69, 0, 6, 1, 1, 2, 3, 2, 3), ssnd}));
    ASSERT_TRUE(r.has_instrument);
    // Note 69 is the A at 440 Hz; the expected value is slightly above it, within the tolerance.
    EXPECT_NEAR(r.instrument.base_frequency, 440.00006, 1e-3);
    EXPECT_NEAR(r.instrument.gain, 1.99526, 1e-5);
    EXPECT_EQ(r.instrument.sustain_mode, 1);
    EXPECT_EQ(r.instrument.sustain_begin, 100);
    EXPECT_EQ(r.instrument.sustain_end, 900);
    EXPECT_EQ(r.instrument.release_mode, 3);
    EXPECT_EQ(r.instrument.release_begin, 900);
    EXPECT_EQ(r.instrument.release_end, 950);
    EXPECT_NE(r.out.find("(note 69), gain 6 dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sustain loop mode 1 (frames 100 to 900); release loop mode 3 (frames 900 to 950)\n"),
              std::string::npos)
        << r.out;

    // Detune -10 cents lowers the note by a tenth of a semitone.
    r = read_header_bytes(read_aiff_header, form_file("AIFF", {comm, mark, inst_body(69, -10, 0, 0, 0, 0), ssnd}));
    ASSERT_TRUE(r.has_instrument);
    // The detune byte must be read as signed: 246 cents upward would be wrong, and -10 gives about
    // 437.47 Hz.
    EXPECT_NEAR(r.instrument.base_frequency, 440.00006 * std::pow(2.0, -0.1 / 12), 1e-3);
    EXPECT_FLOAT_EQ(r.instrument.gain, 1.0f);
    EXPECT_NE(r.out.find("detune -10 cents"), std::string::npos) << r.out;
}

TEST_F(Aiff, BadLoopsDropTheRecord)
{
    Bytes comm = aiff_comm(1, 16, 44100.0), ssnd = ssnd_chunk(Bytes(2000));
    struct Case {
        Bytes mark, inst;
        const char* reason;
    };
    // The first row starts and ends at the same marker. The next two name markers that do not
    // exist, which also leaves no loop with a start before its end. The last two use play modes
    // outside 0 to 3, one of them negative, so the field is read as signed.
    const Case cases[] = {
        {mark_chunk({{1, 100}}), inst_body(60, 0, 0, 1, 1, 1), "sustain loop does not begin before its end"},
        {mark_chunk({}), inst_body(60, 0, 0, 1, 1, 2), "sustain loop does not begin before its end"},
        {mark_chunk({}), inst_body(60, 0, 0, 0, 0, 0, 2, 1, 2), "release loop does not begin before its end"},
        {mark_chunk({}), inst_body(60, 0, 0, 4, 0, 0), "sustain loop play mode is not 0 to 3"},
        {mark_chunk({}), inst_body(60, 0, 0, 0, 0, 0, -1, 0, 0), "release loop play mode is not 0 to 3"},
    };
    for (const auto& c : cases) {
        ReadResult r = read_header_bytes(read_aiff_header, form_file("AIFF", {comm, c.mark, c.inst, ssnd}), "loops.aiff");
        EXPECT_FALSE(r.has_instrument) << c.reason;
        EXPECT_NE(r.out.find(std::string(c.reason) + " in "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("loops.aiff: instrument data ignored"), std::string::npos) << r.out;
        // The loop line is printed even though the record is dropped.
        EXPECT_NE(r.out.find("sustain loop mode"), std::string::npos) << r.out;
    }
    // The shortest loop that passes, one frame from 5 to 6, with the highest valid play mode.
    ReadResult ok = read_header_bytes(read_aiff_header,
                                      form_file("AIFF", {comm, mark_chunk({{1, 5}, {2, 6}}), inst_body(60, 0, 0, 3, 1, 2), ssnd}));
    EXPECT_TRUE(ok.has_instrument);
}

TEST_F(Aiff, NoLoopsGiveTheDefaultRecord)
{
    Bytes comm = aiff_comm(2, 16, 44100.0), ssnd = ssnd_chunk(Bytes(4000));
    // With no INST chunk, or with one whose loops are off and no MARK chunk, the record describes
    // one loop over the whole sound. 4000 bytes of 16-bit stereo are 1000 frames. The 6 dB of the
    // second file do not show: the gain is 0.
    for (const Bytes& file : {form_file("AIFF", {comm, ssnd}),
                              form_file("AIFF", {comm, inst_body(69, 0, 6, 0, 0, 0), ssnd})}) {
        ReadResult r = read_header_bytes(read_aiff_header, file);
        ASSERT_TRUE(r.has_instrument);
        EXPECT_EQ(r.instrument.sustain_mode, 1);
        EXPECT_EQ(r.instrument.sustain_begin, 0);
        EXPECT_EQ(r.instrument.sustain_end, 1000);
        EXPECT_EQ(r.instrument.gain, 0.0f);
        EXPECT_NE(r.out.find("no loops"), std::string::npos) << r.out;
    }
}

TEST_F(Aiff, RefusedFiles)
{
    Bytes comm = aiff_comm(1, 16, 44100.0), ssnd = ssnd_chunk(Bytes(20));
    Bytes short_comm = be_chunk("COMM", Bytes(10));
    Bytes big_mark;
    // A count of 1000 with no markers behind it; the reader must compare the count with the chunk
    // size before using it.
    add_be16(big_mark, 1000);
    Bytes ssnd_offset_past_chunk = ssnd_chunk(Bytes(8));
    // Bytes 8 to 11 of the chunk are the SSND offset field. Set to 0xFFFFFFFF it leaves a data
    // size of 8 - 4294967295, which is negative and too large for an int32.
    for (size_t k = 8; k < 12; ++k)
        ssnd_offset_past_chunk[k] = 0xFF;
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    // Beyond the depths that have no sample format, the rates cover the ways to miss the range
    // from 1 to the int32 maximum: zero, a fraction below 1, negative, too large, and NaN, which
    // fails any ordered comparison. The MARK count 0x8000 is -32768 as a signed field.
    const Case cases[] = {
        {"24 bits", form_file("AIFF", {aiff_comm(1, 24, 44100.0), ssnd}), "17 to 24 bits"},
        {"20 bits", form_file("AIFF", {aiff_comm(1, 20, 44100.0), ssnd}), "17 to 24 bits"},
        {"no COMM", form_file("AIFF", {ssnd}), "no COMM chunk"},
        {"no SSND", form_file("AIFF", {comm}), "no SSND chunk"},
        {"0 channels", form_file("AIFF", {aiff_comm(0, 16, 44100.0), ssnd}), "invalid channel count 0"},
        {"-2 channels", form_file("AIFF", {aiff_comm(-2, 16, 44100.0), ssnd}), "invalid channel count -2"},
        {"rate 0", form_file("AIFF", {aiff_comm(1, 16, 0.0), ssnd}), "invalid sample rate 0"},
        {"rate 0.5", form_file("AIFF", {aiff_comm(1, 16, 0.5), ssnd}), "invalid sample rate"},
        {"rate -8000", form_file("AIFF", {aiff_comm(1, 16, -8000.0), ssnd}), "invalid sample rate"},
        {"rate 1e10", form_file("AIFF", {aiff_comm(1, 16, 1e10), ssnd}), "invalid sample rate"},
        {"rate NaN", form_file("AIFF", {aiff_comm(1, 16, std::nan("")), ssnd}), "invalid sample rate"},
        {"short COMM", form_file("AIFF", {short_comm, ssnd}), "COMM chunk is cut short"},
        {"short INST", form_file("AIFF", {comm, be_chunk("INST", Bytes(8)), ssnd}), "INST chunk is cut short"},
        {"MARK count", form_file("AIFF", {comm, be_chunk("MARK", big_mark), ssnd}), "too short for 1000 markers"},
        {"MARK negative", form_file("AIFF", {comm, be_chunk("MARK", {0x80, 0x00, 0, 0}), ssnd}),
         "too short for -32768 markers"},
        {"AIFC form", form_file("AIFC", {comm, ssnd}), "not of type AIFF"},
        {"SSND offset", form_file("AIFF", {comm, ssnd_offset_past_chunk}), "does not fit 32 bits"},
    };
    for (const auto& c : cases) {
        std::string path = write_temp("refused.aiff", c.file);
        EXPECT_FATAL(read_header_quietly(read_aiff_header, path), c.message) << c.what;
    }
    // The first word must be FORM.
    std::string path = write_temp("riff.aiff", riff_file({}));
    EXPECT_FATAL(read_header_quietly(read_aiff_header, path), "does not start with FORM");
}

TEST_F(Aiff, FormTypePeek)
{
    // The first word is the same for the three types, so is_form_id accepts them all and the type
    // at byte 8 has to decide.
    for (auto [type, want] : {std::pair{"AIFF", 1}, {"AIFC", 0}, {"WAVE", 0}}) {
        Bytes f = form_file(type, {});
        int fd = ::open(write_temp("peek", f).c_str(), O_RDONLY);
        uint32_t word;
        ASSERT_EQ(::read(fd, &word, 4), 4);
        EXPECT_EQ(is_form_id(word), 1);
        EXPECT_EQ(file_is_aiff(fd), want) << type;
        // The peek must put the position back, or a reader that starts after the first word would
        // begin in the wrong place.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4);
        ::close(fd);
    }
    // Six bytes end before the form type, so the check has to answer 0 and not compare bytes it
    // never read.
    int fd = ::open(write_temp("peek_short", {'F', 'O', 'R', 'M', 0, 0}).c_str(), O_RDONLY);
    ::lseek(fd, 4, SEEK_SET);
    EXPECT_EQ(file_is_aiff(fd), 0);
    ::close(fd);
}

TEST_F(Aiff, DamagedHeadersEndCleanly)
{
    // A stereo file with text, markers, a valid loop, peaks and data, so that damage can hit many
    // of the chunk kinds the reader handles.
    Bytes file = form_file("AIFF", {text_chunk("NAME", "nm"), aiff_comm(2, 16, 44100.0),
                                    mark_chunk({{1, 1}, {2, 3}}), inst_body(60, 0, 0, 1, 1, 2),
                                    peak_chunk({{0.5f, 1}, {2.0f, 2}}, true), ssnd_chunk(Bytes(16))});
    // 16 is the number of sample bytes that close the file.
    expect_reader_survives_damage(read_aiff_header, file, 16, "aiff");
}

}  // namespace
