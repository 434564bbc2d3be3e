// Files written by sox and libsndfile read here, and files written here read
// by them, with equal sample values. Skipped where the tools are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "aifc.h"
#include "aiff.h"
#include "format_fixtures.h"
#include "native.h"
#include "wav.h"

namespace {

// The shell's own lookup answers through its exit status, so 0 means the tool is on the PATH. The
// name is pasted in unquoted and must be a single plain word.
bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns the wait status from std::system, not the tool's exit code, so callers compare it with 0
// and nothing else. The redirection is appended to the text and so binds to the last command in
// it. Paths must be quoted by the caller.
int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Collects standard output and standard error together, since the checks search the text for error
// words as well as values. The exit status is dropped, and a pipe that cannot be opened gives an
// empty string, which then fails the caller's searches.
std::string output_of(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        size_t n;
        // Reads to end of file before closing the pipe, so a tool with much to say is never cut
        // off by a full or closed pipe.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Picks the reader from the file's content, not its extension. A container starts with a 4-byte
// id, a 4-byte size and a 4-byte type, so the type stands at byte 8. Whatever is neither RIFF nor
// AIFC, a short or empty file included, goes to the AIFF reader.
HeaderReader reader_for(const std::string& path)
{
    Bytes b = read_file(path);
    // The length test comes first because id_at reads four bytes without checking bounds.
    if (b.size() >= 12 && id_at(b, 0) == "RIFF")
        return read_wav_header;
    if (b.size() >= 12 && id_at(b, 8) == "AIFC")
        return read_aifc_header;
    return read_aiff_header;
}

// Samples on the scale of ±1.0, from the data the header reader located.
std::vector<double> decode(const Bytes& file, const SoundHeader& h)
{
    std::vector<double> out;
    // WAV data is little-endian; every other file type is decoded as big-endian.
    const bool big = h.file_type != FILE_TYPE_WAV;
    // Runs over whole samples and drops a trailing part: 5 data bytes of 2-byte samples give 2
    // values. The sum is widened to 64 bits so that a large offset plus size cannot overflow. The
    // sample size must be above zero for the loop to advance, and the file must really hold the
    // bytes the header describes, as the indexing below is unchecked.
    for (int64_t at = h.data_offset; at + h.sample_size <= int64_t{h.data_offset} + h.data_size;
         at += h.sample_size) {
        auto p = static_cast<size_t>(at);
        uint32_t u = 0;
        // Gathers the sample from its most significant byte down, so one shift serves both orders.
        // For the little-endian bytes 34 12 (hex), k = 0 takes the second byte shifted by 8 and k
        // = 1 the first unshifted, giving 0x1234.
        for (int k = 0; k < h.sample_size; ++k)
            u |= uint32_t{file[p + static_cast<size_t>(big ? k : h.sample_size - 1 - k)]}
                 << (8 * (h.sample_size - 1 - k));
        switch (h.format) {
        // Narrowing to the signed type of the sample's width restores the sign: 0x80 becomes -128
        // and so -1.0. The divisor is the size of the negative full scale, here and in the wider
        // integer cases.
        case SAMPLE_INT8: out.push_back(static_cast<int8_t>(u) / 128.0); break;
        // Unsigned 8-bit samples are centred on 128: 128 gives 0.0, 0 gives -1.0 and 255 gives
        // 127/128.
        case SAMPLE_UINT8: out.push_back((static_cast<int>(u) - 128) / 128.0); break;
        case SAMPLE_INT16: out.push_back(static_cast<int16_t>(u) / 32768.0); break;
        case SAMPLE_INT32: out.push_back(static_cast<int32_t>(u) / 2147483648.0); break;
        // The gathered bits already are the float, so they are copied and not converted as a
        // number.
        case SAMPLE_FLOAT32: {
            float f;
            std::memcpy(&f, &u, 4);
            out.push_back(f);
            break;
        }
        // Records a failure without stopping, and adds no value, so the sample counts will differ
        // later too.
        default: ADD_FAILURE() << "format " << h.format;
        }
    }
    return out;
}

// sox's own reading of a file, as little-endian float32 on the scale of ±1.0.
std::vector<double> sox_samples(const std::string& path)
{
    std::string raw = path + ".raw";
    // The output encoding and byte order are stated in full because a raw file has no header to
    // tell them. A failed run is recorded and the function goes on; a missing raw file then reads
    // as empty, which expect_same_samples also reports.
    EXPECT_EQ(run("sox '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "'"), 0) << path;
    Bytes b = read_file(raw);
    std::vector<double> out;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        float f;
        uint32_t u = le32_at(b, i);
        std::memcpy(&f, &u, 4);
        out.push_back(f);
    }
    return out;
}

// libsndfile's own reading of a file, converted to headerless little-endian
// data of the same encoding, so that no value is rescaled on the way.
std::vector<double> sndfile_samples(const std::string& path, int format, int sample_size)
{
    // Any format not named here is taken as 32-bit float, so the caller must pass one of the five
    // formats that decode knows.
    const char* encoding = format == SAMPLE_INT8    ? "-pcms8"
                           : format == SAMPLE_UINT8 ? "-pcmu8"
                           : format == SAMPLE_INT16 ? "-pcm16"
                           : format == SAMPLE_INT32 ? "-pcm32"
                                                    : "-float32";
    // A suffix of its own keeps this file apart from the one sox_samples writes for the same path.
    std::string raw = path + ".sf.raw";
    EXPECT_EQ(run(std::string("sndfile-convert -endian=little ") + encoding + " '" + path + "' '" + raw + "'"), 0)
        << path;
    Bytes b = read_file(raw);
    // A made-up header lets decode read the raw data: the offset stays 0, so the whole file counts
    // as samples, and the WAV type is there just to choose the byte order.
    SoundHeader h{};
    h.file_type = FILE_TYPE_WAV;  // little-endian
    h.format = format;
    h.sample_size = sample_size;
    h.data_size = static_cast<int32_t>(b.size());
    return decode(b, h);
}

// The size check must come before the loop, which indexes both vectors by the length of the first.
// Two empty vectors would otherwise agree perfectly, so emptiness is a failure too. A failed
// assertion returns from this function and not from the calling test, which carries on.
void expect_same_samples(const std::vector<double>& here, const std::vector<double>& there, const std::string& what)
{
    ASSERT_EQ(here.size(), there.size()) << what;
    ASSERT_FALSE(here.empty()) << what;
    double worst = 0;
    for (size_t i = 0; i < here.size(); ++i)
        worst = std::max(worst, std::fabs(here[i] - there[i]));
    // One step of a 16-bit sample is 1/32768, about 3e-5, so a value off by one step fails.
    // Rounding a 32-bit integer sample to float32 is off by at most about 3e-8 and passes.
    EXPECT_LT(worst, 1e-6) << what;
}

// Each test here makes its files with sox, so a missing sox skips the test before its body runs.
// Tests that need a further tool check for it themselves.
class Interop : public testing::Test {
protected:
    void SetUp() override
    {
        open_test_database();
        if (!have("sox"))
            GTEST_SKIP() << "sox is not installed";
    }
    // Runs after skipped tests as well, and puts the output globals back to zero so that one
    // test's settings do not reach the next.
    void TearDown() override { set_output({0, 0, 0, 0, 0.0f, 0}); }
};

TEST_F(Interop, FilesWrittenBySoxAreReadWithTheirValues)
{
    struct Case {
        const char* name;
        const char* options;
        int format, channels, rate;
    };
    const Case cases[] = {
        {"s8.aiff", "-r 8000 -c 1 -e signed -b 8", SAMPLE_INT8, 1, 8000},
        {"s16.aiff", "-r 44100 -c 2 -e signed -b 16", SAMPLE_INT16, 2, 44100},
        {"s32.aiff", "-r 48000 -c 1 -e signed -b 32", SAMPLE_INT32, 1, 48000},
        {"f32.aifc", "-r 22050 -c 2 -e floating-point -b 32", SAMPLE_FLOAT32, 2, 22050},
        {"u8.wav", "-r 8000 -c 1 -e unsigned -b 8", SAMPLE_UINT8, 1, 8000},
        {"s16.wav", "-r 44100 -c 2 -e signed -b 16", SAMPLE_INT16, 2, 44100},
        {"s16x4.wav", "-r 32000 -c 4 -e signed -b 16", SAMPLE_INT16, 4, 32000},
        {"s32.wav", "-r 96000 -c 1 -e signed -b 32", SAMPLE_INT32, 1, 96000},
        {"f32.wav", "-r 11025 -c 2 -e floating-point -b 32", SAMPLE_FLOAT32, 2, 11025},
    };
    for (const auto& c : cases) {
        std::string path = temp_path(std::string("sox_") + c.name);
        // The two tones differ so that neighbouring channels of a stereo file are unequal, and a
        // reading that starts one sample off would show. The length of 0.05 seconds gives 2205
        // frames at 44100.
        ASSERT_EQ(run(std::string("sox -n ") + c.options + " '" + path + "' synth 0.05 sine 300 sine 1000 gain -1"), 0)
            << c.name;
        ReadResult r = read_header_file(reader_for(path), path);
        EXPECT_EQ(r.header.format, c.format) << c.name;
        EXPECT_EQ(r.header.channels, c.channels) << c.name;
        EXPECT_EQ(r.header.sample_rate, c.rate) << c.name;
        // The reader has to leave the file at the first sample byte, where reading the sound would
        // begin.
        EXPECT_EQ(r.position, r.header.data_offset) << c.name;
        expect_same_samples(decode(read_file(path), r.header), sox_samples(path), c.name);
    }
}

TEST_F(Interop, FilesWrittenByLibsndfileAreReadWithTheirValues)
{
    if (!have("sndfile-convert"))
        GTEST_SKIP() << "sndfile-convert is not installed";
    std::string source = temp_path("sf_source.wav");
    // One 16-bit stereo source at 44100 feeds every conversion, which is why the channel count and
    // rate below are constants and not fields of the table.
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 '" + source + "' synth 0.05 sine 440 gain -3"), 0);
    struct Case {
        const char* name;
        const char* option;
        int format;
        bool peak;
    };
    const Case cases[] = {
        {"sf16.aiff", "-pcm16", SAMPLE_INT16, false},
        {"sf32.aiff", "-pcm32", SAMPLE_INT32, false},
        {"sff.aiff", "-float32", SAMPLE_FLOAT32, true},
        {"sff.wav", "-float32", SAMPLE_FLOAT32, true},
        {"sf8.wav", "-pcmu8", SAMPLE_UINT8, false},
        {"sf8.aiff", "-pcms8", SAMPLE_INT8, false},
        {"sf32.wav", "-pcm32", SAMPLE_INT32, false},
    };
    for (const auto& c : cases) {
        std::string path = temp_path(c.name);
        ASSERT_EQ(run(std::string("sndfile-convert ") + c.option + " '" + source + "' '" + path + "'"), 0) << c.name;
        ReadResult r = read_header_file(reader_for(path), path);
        EXPECT_EQ(r.header.format, c.format) << c.name;
        EXPECT_EQ(r.header.channels, 2) << c.name;
        EXPECT_EQ(r.header.sample_rate, 44100) << c.name;
        // The float files are expected to carry a peak chunk and the integer files none. The
        // reader's own output is added to the message to help explain a mismatch.
        EXPECT_EQ(r.header.has_peak, c.peak ? 1 : 0) << c.name << r.out;
        // Both sides read the converted file, not the source, so what an 8-bit conversion loses
        // does not count as a difference.
        expect_same_samples(decode(read_file(path), r.header), sox_samples(path), c.name);
    }
}

TEST_F(Interop, WavMetadataChunksOfLibsndfileAreWalkedPast)
{
    if (!have("sndfile-metadata-set"))
        GTEST_SKIP() << "sndfile-metadata-set is not installed";
    std::string source = temp_path("md_source.wav"), path = temp_path("md.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 '" + source + "' synth 0.05 sine 440 gain -3"), 0);
    ASSERT_EQ(run("sndfile-metadata-set --bext-description 'a take' --str-title 'odd title' '" + source + "' '" +
                  path + "'"),
              0);
    ReadResult r = read_header_file(read_wav_header, path);
    // A plain PCM header is 12 bytes of RIFF and WAVE, 24 of the fmt chunk and 8 of the data
    // chunk's id and size, 44 in all. A larger offset proves that extra bytes stand before the
    // samples, so the reader did have to pass them.
    EXPECT_GT(r.header.data_offset, 44);
    EXPECT_EQ(r.header.format, SAMPLE_INT16);
    expect_same_samples(decode(read_file(path), r.header), sox_samples(path), "md.wav");
}

TEST_F(Interop, FormatsTheseReadersDoNotSupportAreRefused)
{
    struct Case {
        const char* name;
        const char* options;
        // Used as a regular expression that may match anywhere in the output, so it needs only the
        // telling part of the message.
        const char* message;
    };
    const Case cases[] = {
        {"s24.aiff", "-e signed -b 24", "17 to 24 bits"},
        {"s24.wav", "-e signed -b 24", "with 24 bits per sample"},
        {"ulaw.wav", "-e mu-law", "tag 7 with 8 bits"},
        {"adpcm.wav", "-e ima-adpcm", "tag 17 with 4 bits"},
        {"f64.wav", "-e floating-point -b 64", "tag 3 with 64 bits"},
        {"s16.aifc", "-e signed -b 16", "only 32-bit floats"},
    };
    for (const auto& c : cases) {
        std::string path = temp_path(std::string("refused_") + c.name);
        ASSERT_EQ(run(std::string("sox -n -r 8000 -c 1 ") + c.options + " '" + path + "' synth 0.01 sine 440"), 0)
            << c.name;
        // The reader is chosen and run inside the child process. Passing takes exit status 1 and
        // the message; a reader that accepts the file returns, which fails the test, and a file
        // that cannot be opened exits with 2.
        EXPECT_FATAL(read_header_quietly(reader_for(path), path), c.message) << c.name;
    }
}

// Header recognition as opening does it, in a death-test child.
void recognise_quietly(const std::string& path)
{
    // The exit status tells the outcomes apart: 2 for a file that cannot be opened, 0 when
    // recognition returns and so did not refuse the file. Neither is the 1 that EXPECT_FATAL
    // wants. The descriptor is left for the process exit to close.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::exit(2);
    auto input = std::make_unique<SoundInput>();
    read_sound_header(fd, path.c_str(), input.get());
    std::exit(0);
}

// Every container that sox or libsndfile writes with a fixed signature at the
// start of the file, written by the tool itself: refused by its kind, never
// read as headerless samples. A case whose tool or format is missing here is
// skipped.
TEST_F(Interop, ForeignContainersAreRefusedNotReadAsSamples)
{
    // Without this tool just its own rows are skipped; the sox rows still run.
    const bool sndfile = have("sndfile-convert");
    std::string source = temp_path("foreign_source.wav");
    ASSERT_EQ(run("sox -n -r 8000 -c 1 -b 16 '" + source + "' synth 0.05 sine 440"), 0);
    enum Tool { SOX, SNDFILE };
    struct Case {
        Tool tool;
        const char* name;     // libsndfile takes the type from the extension
        const char* options;  // sox: type and encoding; libsndfile: encoding
        // The name expected between the parentheses of the refusal. It goes into a regular
        // expression unescaped, so it must hold no special characters.
        const char* kind;
    };
    const Case cases[] = {
        {SOX, "s.8svx", "-t 8svx", "IFF"},
        {SOX, "s.maud", "-t maud", "IFF"},
        {SOX, "s.au", "-t au -B", "AU"},
        {SOX, "sl.au", "-t au -L", "AU"},
        {SOX, "s.caf", "-t caf", "CAF"},
        {SOX, "s.flac", "-t flac", "FLAC"},
        {SOX, "s.ogg", "-t vorbis", "Ogg"},
        {SOX, "s.w64", "-t w64", "W64"},
        {SOX, "s.sph", "-t sph", "NIST SPHERE"},
        {SOX, "s.voc", "-t voc", "VOC"},
        {SOX, "sb.ircam", "-t ircam -B", "IRCAM"},
        {SOX, "s.paf", "-t paf", "PAF"},
        {SOX, "s.fap", "-t fap", "PAF"},
        {SOX, "s.avr", "-t avr", "AVR"},
        {SOX, "s.mat5", "-t mat5", "MAT5"},
        {SOX, "s.pvf", "-t pvf", "PVF"},
        {SOX, "s.xi", "-t xi", "XI"},
        {SOX, "s.wve", "-t wve", "Psion WVE"},
        {SOX, "s.prc", "-t prc", "Psion PRC"},
        {SOX, "s.amr", "-t amr-nb", "AMR"},
        {SOX, "s.awb", "-t amr-wb -r 16000", "AMR"},
        {SOX, "sl.sox", "-t sox -L", "SoX"},
        {SOX, "sb.sox", "-t sox -B", "SoX"},
        {SOX, "s.smp", "-t smp", "SampleVision"},
        {SOX, "s.sndt", "-t sndt", "Sndtool"},
        {SOX, "s.txw", "-t txw", "TX-16W"},
        {SOX, "s.wv", "-t wv", "WavPack"},
        {SOX, "s.dat", "-t dat", "DAT text"},
        {SNDFILE, "f.svx", "", "IFF"},
        {SNDFILE, "fb.wav", "-endian=big", "RIFX"},
        {SNDFILE, "f.rf64", "", "RF64"},
        {SNDFILE, "fb.au", "-endian=big", "AU"},
        {SNDFILE, "fl.au", "-endian=little", "AU"},
        {SNDFILE, "f.caf", "", "CAF"},
        {SNDFILE, "f.flac", "", "FLAC"},
        {SNDFILE, "f.ogg", "-vorbis", "Ogg"},
        {SNDFILE, "f.opus", "-opus", "Ogg"},
        {SNDFILE, "f.w64", "", "W64"},
        {SNDFILE, "f.nist", "", "NIST SPHERE"},
        {SNDFILE, "f.voc", "", "VOC"},
        {SNDFILE, "fl.ircam", "-endian=little", "IRCAM"},
        {SNDFILE, "fb.ircam", "-endian=big", "IRCAM"},
        {SNDFILE, "fl.paf", "-endian=little", "PAF"},
        {SNDFILE, "fb.paf", "-endian=big", "PAF"},
        {SNDFILE, "f.avr", "", "AVR"},
        {SNDFILE, "f.mat5", "", "MAT5"},
        {SNDFILE, "f.pvf", "", "PVF"},
        {SNDFILE, "f.xi", "", "XI"},
        {SNDFILE, "f.wve", "-alaw", "Psion WVE"},
    };
    std::string skipped;
    for (const auto& c : cases) {
        std::string path = temp_path(std::string("foreign_") + c.name);
        std::string command;
        if (c.tool == SOX) {
            // The row's options follow the common ones so that they can override them: s.awb asks
            // for a rate of 16000 in place of 8000.
            command = std::string("sox -n -r 8000 -c 1 ") + c.options + " '" + path + "' synth 0.05 sine 440";
        } else {
            if (!sndfile) {
                skipped += std::string(" ") + c.name;
                continue;
            }
            command = std::string("sndfile-convert ") + c.options + " '" + source + "' '" + path + "'";
        }
        // A tool built without a format fails here, which is noted as a skip and not as a test
        // failure.
        if (run(command) != 0) {
            skipped += std::string(" ") + c.name;
            continue;
        }
        // The parentheses are escaped to match literally. The path is not, and its dots match
        // themselves among other characters. Requiring the path shows that the message names the
        // file it refused.
        EXPECT_FATAL(recognise_quietly(path), path + ": soundfiles of this kind \\(" + c.kind + "\\) are not supported")
            << c.name;
    }
    if (!skipped.empty())
        std::printf("not written here, so not tried:%s\n", skipped.c_str());
}

// Known sample values in the byte order of the file type.
Bytes sample_bytes(int format, bool big, int count, std::vector<double>* values)
{
    // Appends count samples, counted over all channels, and the value each one should read back
    // as. That value is taken from the rounded integer, not from the sine, so rounding causes no
    // mismatch. For 8 bits and i = 1, v is about 0.2893, which rounds to 37 of 127, and 37/128 is
    // recorded. The factor 0.8 keeps clear of clipping.
    Bytes b;
    for (int i = 0; i < count; ++i) {
        double v = std::sin(i * 0.37) * 0.8;
        uint32_t u = 0;
        int size = 0;
        switch (format) {
        case SAMPLE_INT8: u = static_cast<uint8_t>(static_cast<int8_t>(std::lround(v * 127))), size = 1;
            values->push_back(static_cast<int8_t>(u) / 128.0); break;
        case SAMPLE_UINT8: u = static_cast<uint32_t>(std::lround(v * 127) + 128), size = 1;
            values->push_back((static_cast<int>(u) - 128) / 128.0); break;
        case SAMPLE_INT16: u = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), size = 2;
            values->push_back(static_cast<int16_t>(u) / 32768.0); break;
        case SAMPLE_INT32: u = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 2147483647.0))), size = 4;
            values->push_back(static_cast<int32_t>(u) / 2147483648.0); break;
        case SAMPLE_FLOAT32: u = bits_of(static_cast<float>(v)), size = 4;
            values->push_back(static_cast<float>(v)); break;
        }
        for (int k = 0; k < size; ++k) {
            // For two bytes the shifts run 8, 0 in big-endian order and 0, 8 in little-endian
            // order.
            int shift = big ? 8 * (size - 1 - k) : 8 * k;
            b.push_back(static_cast<uint8_t>(u >> shift));
        }
    }
    return b;
}

TEST_F(Interop, FilesWrittenHereAreReadBySoxAndLibsndfile)
{
    struct Case {
        const char* name;
        int file_type, format, sample_size, channels;
        float rate;
        int peak_wanted;
    };
    const Case cases[] = {
        {"here8.aiff", FILE_TYPE_AIFF, SAMPLE_INT8, 1, 1, 8000.0f, 0},
        {"here16.aiff", FILE_TYPE_AIFF, SAMPLE_INT16, 2, 2, 44100.0f, 0},
        {"here16p.aiff", FILE_TYPE_AIFF, SAMPLE_INT16, 2, 2, 44100.0f, 1},
        {"here32.aiff", FILE_TYPE_AIFF, SAMPLE_INT32, 4, 1, 48000.0f, 0},
        {"heref.aifc", FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 2, 22050.0f, 0},
        {"heref1.aifc", FILE_TYPE_AIFC, SAMPLE_FLOAT32, 4, 1, 96000.0f, 0},
        {"here8.wav", FILE_TYPE_WAV, SAMPLE_UINT8, 1, 1, 8000.0f, 0},
        {"here16.wav", FILE_TYPE_WAV, SAMPLE_INT16, 2, 2, 44100.0f, 0},
        {"here16p.wav", FILE_TYPE_WAV, SAMPLE_INT16, 2, 2, 44100.0f, 1},
        {"here32.wav", FILE_TYPE_WAV, SAMPLE_INT32, 4, 2, 32000.0f, 0},
        {"heref.wav", FILE_TYPE_WAV, SAMPLE_FLOAT32, 4, 1, 11025.0f, 0},
        {"herefp.wav", FILE_TYPE_WAV, SAMPLE_FLOAT32, 4, 2, 11025.0f, 1},
    };
    const bool sndfile = have("sndfile-info");
    for (const auto& c : cases) {
        // The header calls below take neither the format nor the peak setting as arguments, so
        // these globals must be set before them. This also clears the channel peaks left by the
        // previous case.
        set_output({c.file_type, c.format, c.sample_size, c.channels, c.rate, c.peak_wanted});
        std::string path = temp_path(c.name);
        int fd = open_output(path);
        // An odd count gives the 8-bit mono files 301 data bytes, an odd chunk body, while 16-bit
        // stereo gives 1204.
        const int frames = 301;
        std::vector<double> values;
        Bytes data = sample_bytes(c.format, c.file_type != FILE_TYPE_WAV, frames * c.channels, &values);
        // The header goes first, ahead of the samples and before their size is passed on; the
        // update call after the data supplies it.
        switch (c.file_type) {
        case FILE_TYPE_AIFF: write_aiff_header(fd, c.sample_size, c.channels, c.rate); break;
        case FILE_TYPE_AIFC: write_aifc_header(fd, c.sample_size, c.channels, c.rate); break;
        default: write_wav_header(fd, c.sample_size, c.channels, c.rate); break;
        }
        ASSERT_TRUE(write_all(fd, data.data(), data.size()));
        switch (c.file_type) {
        // The length is passed in bytes, not in frames or samples, and the file must still be
        // open.
        case FILE_TYPE_AIFF: update_aiff_header(fd, static_cast<int>(data.size()), 0); break;
        case FILE_TYPE_AIFC: update_aifc_header(fd, static_cast<int>(data.size()), 0); break;
        default: update_wav_header(fd, static_cast<int>(data.size()), 0); break;
        }
        ::close(fd);

        std::string info = output_of("soxi '" + path + "'");
        // The searches include the padding that soxi puts before the colon, so they depend on its
        // exact layout.
        EXPECT_NE(info.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : " + std::to_string(static_cast<int>(c.rate))), std::string::npos)
            << info;
        EXPECT_NE(info.find(std::to_string(frames) + " samples"), std::string::npos) << info;
        expect_same_samples(values, sox_samples(path), c.name);

        // And read back here.
        ReadResult r = read_header_file(reader_for(path), path);
        EXPECT_EQ(r.header.format, c.format) << c.name;
        EXPECT_EQ(r.header.channels, c.channels) << c.name;
        EXPECT_EQ(r.header.sample_rate, static_cast<int>(c.rate)) << c.name;
        // Compared with the values generated above and not with sox's reading, so an error shared
        // by the writer and the reader here is left for the sox comparison to catch.
        expect_same_samples(values, decode(read_file(path), r.header), c.name);

        if (sndfile) {
            std::string sf = output_of("sndfile-info '" + path + "'");
            EXPECT_NE(sf.find("Sample Rate : " + std::to_string(static_cast<int>(c.rate))), std::string::npos) << sf;
            EXPECT_NE(sf.find("Frames      : " + std::to_string(frames)), std::string::npos) << sf;
            EXPECT_NE(sf.find("Channels    : " + std::to_string(c.channels)), std::string::npos) << sf;
            // Leaves out the first letter to match both "Error" and "error".
            EXPECT_EQ(sf.find("rror"), std::string::npos) << sf;
            expect_same_samples(values, sndfile_samples(path, c.format, c.sample_size), c.name);
        }
    }
}

}  // namespace
