// End-to-end tests of spekto: the built program run on soundfiles the tests
// write, its analysis files read back by a parser of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "format.h"
#include "sound_files.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using namespace sound_files;
namespace fs = std::filesystem;

using namespace test_support;

const auto* database = testing::AddGlobalTestEnvironment(new TestDatabase);

struct RunOptions {
    std::vector<std::string> env;  // NAME=value added to a clean environment
    long file_limit = -1;          // RLIMIT_FSIZE in bytes
    bool with_database = true;     // put -j MORVEL_DB in front
    bool stdout_pipe = false;      // standard output a pipe, beyond file_limit
};

// A directory of its own for each test; the program runs in it.
class Spekto : public testing::Test {
protected:
    void SetUp() override { dir = scratch_dir("spekto_"); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    Outcome run(std::vector<std::string> args, const RunOptions& o = {}) const
    {
        ProgramRun p;
        p.argv = {MORVEL_BIN "/spekto"};
        if (o.with_database) {
            p.argv.push_back("-j");
            p.argv.push_back(MORVEL_DB);
        }
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.env = environment_without({"DISPLAY=", "SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.insert(p.env.end(), o.env.begin(), o.env.end());
        p.dir = dir.string();
        p.file_limit = o.file_limit;
        p.stdout_pipe = o.stdout_pipe;
        Outcome r = run_program(p);
        drop_first_line(r.err, "Using ");
        return r;
    }

    fs::path dir;
};

// The analysis file as this test reads it.
struct Analysis {
    int32_t magic, ByteOffset, DataSize, dFormat;
    float Rate;
    int32_t Channels, FrameSize, FrameInc, BSize, frameFormat;
    float MinFreq, MaxFreq;
    int32_t LogLin;
    uint32_t info;
    size_t length = 0;
    std::vector<std::vector<float>> frames;  // amplitude, frequency, ...
};

uint32_t le32_at(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

Analysis read_analysis(const std::string& file)
{
    Bytes b = read_file(file);
    Analysis a{};
    a.length = b.size();
    if (b.size() < 56)
        return a;
    auto i32 = [&](size_t at) { return static_cast<int32_t>(le32_at(b, at)); };
    auto f32 = [&](size_t at) {
        uint32_t u = le32_at(b, at);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    a.magic = i32(0);
    a.ByteOffset = i32(4);
    a.DataSize = i32(8);
    a.dFormat = i32(12);
    a.Rate = f32(16);
    a.Channels = i32(20);
    a.FrameSize = i32(24);
    a.FrameInc = i32(28);
    a.BSize = i32(32);
    a.frameFormat = i32(36);
    a.MinFreq = f32(40);
    a.MaxFreq = f32(44);
    a.LogLin = i32(48);
    a.info = le32_at(b, 52);
    if (a.BSize <= 0)
        return a;
    for (size_t at = 56; at + static_cast<size_t>(a.BSize) <= b.size(); at += static_cast<size_t>(a.BSize)) {
        std::vector<float> frame(static_cast<size_t>(a.BSize) / 4);
        for (size_t k = 0; k < frame.size(); ++k)
            frame[k] = f32(at + 4 * k);
        a.frames.push_back(frame);
    }
    return a;
}

// A test signal on the 16-bit scale: two partials and some noise.
std::vector<double> test_signal(size_t length, uint32_t rate, uint32_t seed = 1)
{
    std::vector<double> s(length);
    uint32_t x = seed;
    for (size_t t = 0; t < length; ++t) {
        x = x * 1664525u + 1013904223u;
        double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 2000.0;
        double time = static_cast<double>(t) / rate;
        s[t] = 12000.0 * std::sin(2 * M_PI * 440.0 * time) +
               6000.0 * std::sin(2 * M_PI * 1234.5 * time + 0.3) + noise;
    }
    return s;
}

std::vector<double> sine(size_t length, double cycles_per_sample, double amplitude = 16000.0)
{
    std::vector<double> s(length);
    for (size_t t = 0; t < length; ++t)
        s[t] = amplitude * std::sin(2 * M_PI * cycles_per_sample * static_cast<double>(t) + 0.7);
    return s;
}

// Double-precision radix-2 transform, independent of the spectral library.
void reference_fft(std::vector<std::complex<double>>& x)
{
    size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> w = std::polar(1.0, -2 * M_PI * static_cast<double>(k) / static_cast<double>(len));
                std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
    }
}

// Bin amplitudes of frame h: periodic Hann window, frame centred on sample
// h x hop, N/2 zeros in front of the first sample, samples scaled by 2^-15.
std::vector<double> reference_amplitudes(const std::vector<double>& s, size_t n, size_t hop, size_t h)
{
    std::vector<std::complex<double>> x(n);
    for (size_t t = 0; t < n; ++t) {
        long at = static_cast<long>(h * hop + t) - static_cast<long>(n / 2);
        double v = at >= 0 && at < static_cast<long>(s.size()) ? s[static_cast<size_t>(at)] : 0.0;
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(t) / static_cast<double>(n));
        x[t] = v * w / 32768.0;
    }
    reference_fft(x);
    std::vector<double> a(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        a[k] = std::abs(x[k]);
    return a;
}

// Every bin of every frame within 1e-5 of the frame's peak.
void expect_matches_reference(const Analysis& a, const std::vector<double>& s, const std::string& what)
{
    size_t n = static_cast<size_t>(a.FrameSize), hop = static_cast<size_t>(a.FrameInc);
    ASSERT_FALSE(a.frames.empty()) << what;
    for (size_t h = 0; h < a.frames.size(); ++h) {
        std::vector<double> ref = reference_amplitudes(s, n, hop, h);
        double peak = *std::max_element(ref.begin(), ref.end());
        double worst = 0.0;
        size_t worst_bin = 0;
        for (size_t k = 0; k <= n / 2; ++k) {
            double e = std::fabs(a.frames[h][2 * k] - ref[k]);
            if (e > worst) {
                worst = e;
                worst_bin = k;
            }
        }
        ASSERT_LE(worst, 1e-5 * std::max(peak, 1e-30)) << what << ": frame " << h << " bin " << worst_bin;
    }
}

void write_sound(const std::string& file, const Format& f, const std::vector<double>& signal,
                 uint32_t rate, std::vector<double>* expected = nullptr)
{
    Encoded e = encode(f, signal);
    write_file(file, file_bytes(f, e.data, rate));
    if (expected)
        *expected = e.expected;
}

const Format wav16{"WAV 16-bit", Container::wav, Encoding::int16};

std::string usage_error(const std::string& message)
{
    return "spekto error: " + message + "\n" + text(518);
}

// An output that cannot be made or written: the message alone.
std::string output_error(const std::string& message) { return "spekto error: " + message + "\n"; }

TEST_F(Spekto, OptionErrorsStopWithTheirMessageAndStatusOne)
{
    write_sound(path("in.wav"), wav16, test_signal(4000, 8000), 8000);
    fs::create_directories(path("sub"));
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the whole of standard error
        bool with_database = true;
    };
    const std::string in = "in.wav", out = "out.pv";
    const Case cases[] = {
        {{}, usage_error(text(939)), false},
        {{"-n"}, usage_error(text(1032))},
        {{"-n", "-w", "4", in, out}, usage_error(text(1032))},
        {{"-n", "1000", in, out}, usage_error(text(1143))},
        {{"-n", "8", in, out}, usage_error(text(777, 16, 65536))},
        {{"-n131072", in, out}, usage_error(text(777, 16, 65536))},
        {{"-n", "abc", in, out}, usage_error(text(777, 16, 65536))},
        {{"-h"}, usage_error(text(1037))},
        {{"-w"}, usage_error(text(1067))},
        {{"-c"}, usage_error(text(1026))},
        // An analysis takes one channel: 9 (all of them) is refused with
        // the other values outside 1 to 4.
        {{"-c", "9", in, out}, usage_error(text(1950, 9))},
        {{"-c5", in, out}, usage_error(text(1950, 5))},
        {{"-c", "0", in, out}, usage_error(text(1950, 0))},
        {{"-b", "-1", in, out}, usage_error(text(1025))},
        // Written behind the letter the value is taken; the sound input then
        // refuses a negative begin time, and duration.
        {{"-b-1", in, out}, usage_error(text(1743, -1.0))},
        {{"-d-1", in, out}, usage_error(text(1745, -1.0))},
        {{"-d"}, usage_error(text(1030))},
        {{"-s"}, usage_error(text(1057))},
        {{"-G"}, usage_error(text(1040))},
        {{"-V"}, usage_error(text(1053))},
        {{"--"}, usage_error(text(1044))},
        {{"-x", in, out}, usage_error(text(1352))},
        {{"-", in, out}, usage_error(text(1352))},
        {{in}, usage_error(text(876))},
        {{in, out, "-g"}, usage_error(text(876))},
        {{"-w", "4", "-h", "64", in, out}, usage_error(text(1141))},
        {{"-h", "4294967360", in, out}, usage_error(text(1581, 'h', "4294967360"))},
        // Beyond 32 bits is outside the bounds too, not cut to 16 bits' worth.
        {{"-n-99999999999", in, out}, usage_error(text(777, 16, 65536))},
        {{"-n", "4294967312", in, out}, usage_error(text(777, 16, 65536))},
        {{"-w", "4294967300", in, out}, usage_error(text(1581, 'w', "4294967300"))},
        {{"-s", "1e40", in, out}, usage_error(text(1581, 's', "1e40"))},
        {{"-s-8000", in, out}, usage_error(text(1581, 's', "-8000"))},
        {{"-s", "2147483584", in, out}, usage_error(text(1581, 's', "2147483584"))},  // rounds to 2^31
        {{"-b", "inf", in, out}, usage_error(text(1581, 'b', "inf"))},
        // 2^31 frames or more: past the end of any file.
        {{"-b", "300000", in, out}, usage_error(text(2012, 300000.0, "in.wav"))},
        {{"/no/such/in.wav", out}, usage_error(text(2010, "/no/such/in.wav", std::strerror(ENOENT)))},
        {{"-w", "17", in, out}, text(1142, 17)},
        {{"-h", "200", in, out}, text(1142, 1)},
        {{"-w", "1", in, out}, text(1142, 1)},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        Outcome r = run(c.args, {.env = {}, .with_database = c.with_database});
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out.find("out of range"), std::string::npos) << shown << r.out;
        EXPECT_FALSE(fs::exists(path(out))) << shown;
    }

    // The database option, as one element or two, is skipped.
    Outcome r;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-j" MORVEL_DB, in, out}, {"-j", MORVEL_DB, "-jx", in, out}}) {
        r = run(args, {.env = {}, .with_database = false});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(path(out)));
        fs::remove(path(out));
    }
    r = run({"missing.wav", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(text(642, "missing.wav")), std::string::npos) << r.out;

    // A header announcing more frames than the 32-bit DataSize can count.
    Encoded e = encode(wav16, test_signal(4000, 8000));
    write_file(path("huge.wav"), file_bytes(wav16, e.data, 8000, 1, 80000000));
    r = run({"-n", "65536", "-w", "16", "huge.wav", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage_error(text(1583, (40000000 - 32768) / 4096)));
    EXPECT_FALSE(fs::exists(path(out)));
}

TEST_F(Spekto, FrameSizeAndOverlapRules)
{
    struct Case {
        uint32_t rate;
        std::vector<std::string> options;
        int32_t size, increment;
    };
    const Case cases[] = {
        {44100, {}, 1024, 256},
        {48000, {}, 1024, 256},
        {22050, {}, 512, 128},
        {8000, {}, 256, 64},
        {849, {}, 16, 4},
        {96000, {}, 2048, 512},
        {44100, {"-h", "300"}, 1024, 300},
        {44100, {"-w", "8"}, 1024, 128},
        {44100, {"-w16"}, 1024, 64},
        {44100, {"-w", "2"}, 1024, 512},
        {8000, {"-n", "4096", "-w", "8"}, 4096, 512},
        {8000, {"-n16"}, 16, 4},
        {8000, {"-n", "65536"}, 65536, 16384},
        // A value that does not scan leaves the setting as it was.
        {8000, {"-n", "512", "-n", "x"}, 512, 128},
        {44100, {"-w", "abc"}, 1024, 256},
        {44100, {"-w", "8", "-w", "abc"}, 1024, 128},
        {44100, {"-h", "abc"}, 1024, 256},
        {44100, {"-c", "x"}, 1024, 256},
    };
    for (const Case& c : cases) {
        write_sound(path("in.wav"), wav16, test_signal(40000, c.rate), c.rate);
        std::vector<std::string> args = c.options;
        args.push_back("in.wav");
        args.push_back("out.pv");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << c.rate << r.err << r.out;
        EXPECT_NE(r.out.find(std::to_string(c.size) + " infrsize, " + std::to_string(c.increment) +
                             " infrInc\n"),
                  std::string::npos)
            << c.rate << "\n" << r.out;
        Analysis a = read_analysis(path("out.pv"));
        EXPECT_EQ(a.FrameSize, c.size) << c.rate;
        EXPECT_EQ(a.FrameInc, c.increment) << c.rate;
        EXPECT_EQ(a.BSize, (c.size / 2 + 1) * 8) << c.rate;
    }
}

// N = 256 and hop 64 at 8 kHz: the planned count is (length - 128) / 64.
TEST_F(Spekto, FrameCountDataSizeAndFileLength)
{
    struct Case {
        size_t length;       // samples in the file
        uint32_t announced;  // data bytes the header claims (0: the real size)
        int status;
        int frames;          // -1: no output file
        std::string progress;
    };
    const Case cases[] = {
        {63, 0, 1, -1, ""},     // planned -1: input too short
        // Planned 0, but the data holds less than the first read takes.
        {100, 0, 1, -1, ""},
        {127, 0, 1, -1, ""},
        {128, 0, 0, 1, "0 0\n"}, // planned 0 still gives one frame
        {191, 0, 0, 1, "0 0\n"},
        {192, 0, 0, 1, "0 0\n"},
        {1000, 0, 0, 13, "0 12\n"},
        {2944, 0, 0, 44, "0 20 40 43\n"},
        {3008, 0, 0, 45, "0 20 40 44\n"},
        // A file cut short after its header: the frames go on while reads
        // deliver anything, one more follows, and DataSize tells the truth.
        {1000, 16000, 0, 16, "0 15\n"},
        // Cut short before the first read is whole: refused before any file.
        {100, 16000, 1, -1, ""},
    };
    const int32_t bsize = 129 * 8;
    for (const Case& c : cases) {
        std::string what = std::to_string(c.length) + "/" + std::to_string(c.announced);
        Encoded e = encode(wav16, test_signal(c.length, 8000));
        write_file(path("in.wav"), file_bytes(wav16, e.data, 8000, 1, c.announced));
        fs::remove(path("out.pv"));
        Outcome r = run({"in.wav", "out.pv"});
        EXPECT_EQ(r.status, c.status) << what << r.err << r.out;
        if (c.frames < 0) {
            EXPECT_FALSE(fs::exists(path("out.pv"))) << what;
            // A fatal stop: one line on standard output, no usage.
            EXPECT_EQ(r.err, "") << what;
            EXPECT_TRUE(r.out.ends_with("\n" + text(943) + "\n")) << what << "\n" << r.out;
            continue;
        }
        Analysis a = read_analysis(path("out.pv"));
        EXPECT_EQ(static_cast<int>(a.frames.size()), c.frames) << what;
        EXPECT_EQ(a.DataSize, c.frames * bsize) << what;
        EXPECT_EQ(a.length, 56u + static_cast<size_t>(c.frames) * bsize) << what;
        EXPECT_NE(r.out.find(text(776) + c.progress), std::string::npos) << what << r.out;
        EXPECT_NE(r.out.find(text(46, c.frames)), std::string::npos) << what;
        bool ran_out = c.announced != 0;
        EXPECT_EQ(r.out.find(text(575)) != std::string::npos, ran_out) << what;
        // The last frame's number, then the early end, then the count.
        if (ran_out) {
            EXPECT_NE(r.out.find(c.progress + text(575) + text(46, c.frames)), std::string::npos)
                << what << r.out;
        }
    }
}

TEST_F(Spekto, HeaderFieldsOfAStereoInput)
{
    std::vector<double> left = test_signal(3000, 22050, 1), right = sine(3000, 0.05);
    std::vector<double> both;
    for (size_t t = 0; t < left.size(); ++t) {
        both.push_back(left[t]);
        both.push_back(right[t]);
    }
    Encoded e = encode(wav16, both);
    write_file(path("in.wav"), file_bytes(wav16, e.data, 22050, 2));
    std::vector<double> second;
    for (size_t t = 1; t < e.expected.size(); t += 2)
        second.push_back(e.expected[t]);
    Outcome r = run({"-c", "2", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    Analysis a = read_analysis(path("out.pv"));
    int32_t planned = (3000 - 256) / 128;
    EXPECT_EQ(a.magic, 517730);
    EXPECT_EQ(a.ByteOffset, 56);
    EXPECT_EQ(a.DataSize, planned * 2056);
    EXPECT_EQ(a.dFormat, 36);
    EXPECT_EQ(a.Rate, 22050.0f);
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.FrameSize, 512);
    EXPECT_EQ(a.FrameInc, 128);
    EXPECT_EQ(a.BSize, 2056);
    EXPECT_EQ(a.frameFormat, 7);
    EXPECT_EQ(a.MinFreq, 0.0f);
    EXPECT_EQ(a.MaxFreq, 11025.0f);
    EXPECT_EQ(a.LogLin, 1);
    EXPECT_EQ(a.info, 0u);
    EXPECT_EQ(a.length, 56u + static_cast<size_t>(planned) * 2056);
    // The second channel was analysed.
    expect_matches_reference(a, second, "channel 2");
}

TEST_F(Spekto, AmplitudesMatchAReferenceTransformInEveryFormat)
{
    std::vector<double> signal = test_signal(2000, 8000);
    for (const Format& f : all_formats()) {
        std::vector<double> expected;
        write_sound(path("in.snd"), f, signal, 8000, &expected);
        std::vector<std::string> args;
        if (f.container == Container::headerless)
            args = {"-s", "8000"};
        args.push_back("in.snd");
        args.push_back("out.pv");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << f.name << r.err << r.out;
        Analysis a = read_analysis(path("out.pv"));
        EXPECT_EQ(a.Rate, 8000.0f) << f.name;
        EXPECT_EQ(static_cast<int>(a.frames.size()), (2000 - 128) / 64) << f.name;
        expect_matches_reference(a, expected, f.name);
    }
    // The smallest and largest frame sizes and a large overlap.
    for (const char* n : {"16", "1024", "65536"}) {
        std::vector<double> expected;
        write_sound(path("in.wav"), wav16, test_signal(70000, 8000), 8000, &expected);
        Outcome r = run({"-n", n, "-w", "8", "in.wav", "out.pv"});
        ASSERT_EQ(r.status, 0) << n << r.err;
        expect_matches_reference(read_analysis(path("out.pv")), expected, n);
    }
}

TEST_F(Spekto, SteadySineGivesItsFrequencyInItsMainLobe)
{
    const size_t length = 4000, n = 256, hop = 64;
    for (double bin : {20.0, 20.3, 57.75}) {
        double frequency = bin * 8000.0 / n;
        write_sound(path("in.wav"), wav16, sine(length, bin / n), 8000);
        Outcome r = run({"in.wav", "out.pv"});
        ASSERT_EQ(r.status, 0) << r.err;
        Analysis a = read_analysis(path("out.pv"));
        ASSERT_EQ(a.FrameSize, 256);
        int checked = 0;
        for (size_t h = 0; h < a.frames.size(); ++h) {
            // This window and the one before it wholly inside the sound.
            if (h * hop < n / 2 + hop || h * hop + n / 2 > length)
                continue;
            for (int k = static_cast<int>(std::ceil(bin - 1.5)); k <= static_cast<int>(bin + 1.5); ++k) {
                EXPECT_NEAR(a.frames[h][2 * static_cast<size_t>(k) + 1], frequency, 0.01)
                    << "bin " << k << " frame " << h << " of a sine at " << frequency;
                ++checked;
            }
        }
        EXPECT_GT(checked, 100);
    }
}

TEST_F(Spekto, BeginTimeAndDuration)
{
    std::vector<double> expected;
    write_sound(path("in.wav"), wav16, test_signal(4000, 8000), 8000, &expected);
    Outcome r = run({"-b", "0.05", "-d", "0.1", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    Analysis a = read_analysis(path("out.pv"));
    // 0.1 s are 800 samples: (800 - 128) / 64 frames, from sample 400 on,
    // the frames after the duration still seeing the samples behind it.
    EXPECT_EQ(a.frames.size(), 10u);
    EXPECT_NE(r.out.find(text(45, 10)), std::string::npos) << r.out;
    expected.erase(expected.begin(), expected.begin() + 400);
    expect_matches_reference(a, expected, "begin 0.05 s");

    // A duration ending less than one hop behind N/2: one frame.
    r = run({"-d", "0.02", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    a = read_analysis(path("out.pv"));
    EXPECT_EQ(a.frames.size(), 1u);
    EXPECT_EQ(a.DataSize, 1032);

    // A begin past the end leaves no frame: a fatal stop before any file.
    fs::remove(path("out.pv"));
    r = run({"-b", "1", "in.wav", "out.pv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("\n" + text(943) + "\n")) << r.out;
    EXPECT_FALSE(fs::exists(path("out.pv")));
}

std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(s.substr(at, nl - at));
    return lines;
}

TEST_F(Spekto, VerboseListingAndLogFile)
{
    write_sound(path("in.wav"), wav16, test_signal(448, 8000), 8000);
    const std::string header =
        "Size=5 Format=36 Rate=8000 Channels=1\nFrameSize=256 FrameInc=64 MinFreq=0 "
        "MaxFreq=4000\nLogLin=1\n\n";

    Outcome r = run({"-v", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(text(776)), std::string::npos);
    Analysis a = read_analysis(path("out.pv"));
    std::vector<std::string> lines = lines_of(r.out.substr(at + header.size()));
    ASSERT_GE(lines.size(), 5u);
    for (size_t h = 0; h < 5; ++h) {
        std::string expected = text(284, static_cast<int>(h)) + ":";
        for (size_t k = 0; k < 256; ++k)
            expected += format_string("%7.2f ", static_cast<double>(a.frames[h][k]));
        EXPECT_EQ(lines[h], expected) << h;
    }
    EXPECT_EQ(lines[5], text(46, 5).substr(0, text(46, 5).size() - 1));

    r = run({"-V", "list.txt", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(text(538, "list.txt")), std::string::npos);
    EXPECT_EQ(r.out.find("Size="), std::string::npos);
    EXPECT_EQ(r.out.find(text(776)), std::string::npos);
    std::string listing = read_text(path("list.txt"));
    EXPECT_EQ(listing.rfind(header, 0), 0u) << listing;
    EXPECT_EQ(lines_of(listing).size(), 4u + 5u);

    r = run({"--", "log.txt", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string log = read_text(path("log.txt"));
    // Everything printed after the options, standard output and error in
    // call order; the database line came before and is not in it.
    EXPECT_EQ(log, r.out);
    EXPECT_NE(log.find("256 infrsize, 64 infrInc\n" + text(45, 5)), std::string::npos) << log;
    EXPECT_NE(log.find(text(776) + "0 4\n" + text(46, 5)), std::string::npos) << log;

    // A second log replaces the first, which stays empty.
    r = run({"--", "first.txt", "--second.txt", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(path("first.txt")), "");
    EXPECT_EQ(read_text(path("second.txt")), r.out);

    // The log also receives what goes to standard error.
    r = run({"--log.txt", "-w", "1", "in.wav", "out.pv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_text(path("log.txt")), r.out + text(1142, 1));
}

TEST_F(Spekto, DisplayFallsBackToTheCharacterPlot)
{
    write_sound(path("in.wav"), wav16, test_signal(448, 8000), 8000);
    Outcome r = run({"-g", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find(format_string(message_text(820), message_text(1078))), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(text(776)), std::string::npos);
    EXPECT_EQ(read_analysis(path("out.pv")).frames.size(), 5u);
    // One plot per frame, each shown with its frame number as its caption,
    // between the choice of the driver and the frame count.
    size_t at = r.out.find(message_text(1078)), end = r.out.find(text(46, 5));
    for (int h = 0; h < 5; ++h) {
        at = r.out.find("\n" + std::to_string(h), at);
        EXPECT_LT(at, end) << "plot of frame " << h << "\n" << r.out;
    }

    // The rest of an element behind a letter without a value is ignored.
    r = run({"-gx", "in.wav", "out.pv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(message_text(1078)), std::string::npos) << r.out;

    r = run({"in.wav", "out.pv"});
    EXPECT_NE(r.out.find(text(705)), std::string::npos);
}

// No output may be the input, the strings database or another output of the
// run: each refused before any file is made or emptied.
TEST_F(Spekto, NeverWritesOverItsInputTheDatabaseOrAnotherOutput)
{
    write_sound(path("in.wav"), wav16, test_signal(2000, 8000), 8000);
    fs::create_hard_link(path("in.wav"), path("link.wav"));
    fs::create_directories(path("ss"));
    fs::copy_file(path("in.wav"), path("ss/found.wav"));
    write_text(path("old.pv"), "an earlier analysis");
    fs::create_symlink("old.pv", path("ln.pv"));
    // Links to files not made yet.
    fs::create_symlink("out.pv", path("lst"));
    fs::create_symlink("log.txt", path("dl"));
    fs::create_symlink("../out.pv", path("ss/up"));
    // The database found in the folder the program runs in, and one named by -j.
    fs::copy_file(MORVEL_DB, path("morvel.txt"));
    fs::create_directories(path("db"));
    fs::copy_file(MORVEL_DB, path("db/strings.txt"));
    std::vector<std::pair<std::string, Bytes>> kept;
    for (const char* name : {"in.wav", "ss/found.wav", "old.pv", "morvel.txt", "db/strings.txt"})
        kept.push_back({name, read_file(path(name))});

    struct Case {
        std::vector<std::string> args;
        int message;
        std::string named;
        bool database_here = false;  // no -j: the database is ./morvel.txt
    };
    const Case cases[] = {
        {{"in.wav", "in.wav"}, 1582, "in.wav"},
        {{"in.wav", "link.wav"}, 1582, "link.wav"},
        {{"\"in.wav\"", "./in.wav"}, 1582, "./in.wav"},
        {{"-V", "in.wav", "in.wav", "out.pv"}, 1582, "in.wav"},
        {{"--", "link.wav", "in.wav", "out.pv"}, 1582, "link.wav"},
        {{"found.wav", "ss/found.wav"}, 1582, "ss/found.wav"},
        // The listing or the log over the analysis file or over each other,
        // the later name refused, whether or not the file exists yet.
        {{"-V", "out.pv", "in.wav", "out.pv"}, 1901, "out.pv"},
        {{"--", "out.pv", "in.wav", "./out.pv"}, 1901, "./out.pv"},
        {{"-V", "list.txt", "--", "list.txt", "in.wav", "out.pv"}, 1901, "list.txt"},
        {{"--./list.txt", "-Vlist.txt", "in.wav", "out.pv"}, 1901, "list.txt"},
        {{"-V", "old.pv", "in.wav", "./old.pv"}, 1901, "./old.pv"},
        {{"--", "ln.pv", "-V", "old.pv", "in.wav", "out.pv"}, 1901, "old.pv"},
        {{"-V", "list.txt", "-V", "list.txt", "in.wav", "out.pv"}, 1901, "list.txt"},
        // A dangling link is a name of the file creating it would make.
        {{"-V", "lst", "in.wav", "out.pv"}, 1901, "out.pv"},
        {{"--", "dl", "-V", "log.txt", "in.wav", "out.pv"}, 1901, "log.txt"},
        {{"-V", "ss/up", "in.wav", "lst"}, 1901, "lst"},
        // The strings database as each kind of output.
        {{"in.wav", "morvel.txt"}, 1900, "morvel.txt", true},
        {{"-V", "./morvel.txt", "in.wav", "out.pv"}, 1900, "./morvel.txt", true},
        {{"--", "morvel.txt", "in.wav", "out.pv"}, 1900, "morvel.txt", true},
        {{"-j", "db/strings.txt", "in.wav", "db/strings.txt"}, 1900, "db/strings.txt", true},
        {{"-jdb/strings.txt", "--", "db/../db/strings.txt", "in.wav", "out.pv"}, 1900,
         "db/../db/strings.txt", true},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args, {.env = {"SSDIR=" + path("ss")}, .with_database = !c.database_here});
        EXPECT_EQ(r.status, 1) << c.named;
        EXPECT_EQ(r.err, usage_error(text(c.message, c.named.c_str()))) << c.named;
        for (const auto& [name, bytes] : kept)
            EXPECT_EQ(read_file(path(name)), bytes) << c.named << ": " << name;
        for (const char* made : {"out.pv", "list.txt", "log.txt"})
            EXPECT_FALSE(fs::exists(path(made))) << c.named << ": " << made;
    }
    // Outputs that are three different files are all written.
    Outcome r = run({"-V", "list.txt", "--", "log.txt", "in.wav", "out.pv"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* made : {"out.pv", "list.txt", "log.txt"})
        EXPECT_GT(fs::file_size(path(made)), 0u) << made;
}

// A file that cannot be created is named with the system's reason, without
// the usage, before the analysis file is made.
TEST_F(Spekto, CreateFailuresNameTheFileAndTheReason)
{
    write_sound(path("in.wav"), wav16, test_signal(4000, 8000), 8000);
    fs::create_directories(path("sub"));
    fs::create_symlink("loop2", path("loop1"));
    fs::create_symlink("loop1", path("loop2"));
    struct Case {
        std::vector<std::string> args;
        int message;
        std::string named;
        int reason;
    };
    const Case cases[] = {
        {{"-V", "sub/none/list.txt", "in.wav", "out.pv"}, 273, "sub/none/list.txt", ENOENT},
        {{"-V", "sub", "in.wav", "out.pv"}, 273, "sub", EISDIR},
        {{"-V", "loop1", "in.wav", "out.pv"}, 273, "loop1", ELOOP},
        {{"--", "sub/none/log.txt", "in.wav", "out.pv"}, 1990, "sub/none/log.txt", ENOENT},
        {{"--loop1", "in.wav", "out.pv"}, 1990, "loop1", ELOOP},
        {{"-V", "list.txt", "--", "sub", "in.wav", "out.pv"}, 1990, "sub", EISDIR},
        {{"in.wav", "sub/none/out.pv"}, 632, "sub/none/out.pv", ENOENT},
        {{"in.wav", "sub"}, 632, "sub", EISDIR},
        {{"in.wav", "loop1"}, 632, "loop1", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, output_error(text(c.message, c.named.c_str(), std::strerror(c.reason))));
        EXPECT_FALSE(fs::exists(path("out.pv")));
        // The listing and the log are made before the input is opened.
        if (c.message != 632) {
            EXPECT_EQ(r.out.find("WAV"), std::string::npos) << r.out;
        }
    }
}

TEST_F(Spekto, AFullDiskIsAnErrorNotATruncatedSuccess)
{
    write_sound(path("in.wav"), wav16, test_signal(2000, 8000), 8000);
    if (access("/dev/full", W_OK) == 0) {
        Outcome r = run({"in.wav", "/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, output_error(text(630, "/dev/full", std::strerror(ENOSPC), "")));
    }
    // Room for the header and two frames and a half. The failure ends the
    // progress line before its message.
    Outcome r = run({"in.wav", "out.pv"}, {.env = {}, .file_limit = 56 + 2 * 1032 + 500});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(text(776) + "0 20 \n" + text(1584, "out.pv", std::strerror(EFBIG), text(2101).c_str()) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(text(46, 29)), std::string::npos);
}

// The listing and the log are checked as the analysis file is: a write that
// fails, at once or on a full disk, ends the run with status 1.
TEST_F(Spekto, ListingOrLogCutShortIsAnError)
{
    // Five frames of N = 256: 5216 bytes of analysis, twice that of listing.
    write_sound(path("in.wav"), wav16, test_signal(448, 8000), 8000);
    struct Case {
        std::vector<std::string> args;
        int message;
        std::string named;
        int reason;
        std::string fate;  // what became of the file
        long file_limit = -1;
    };
    const bool have_full = access("/dev/full", W_OK) == 0;
    const Case cases[] = {
        {{"-V", "/dev/full", "in.wav", "out.pv"}, 1951, "/dev/full", ENOSPC, ""},
        {{"--", "/dev/full", "in.wav", "out.pv"}, 1952, "/dev/full", ENOSPC, ""},
        {{"-V", "list.txt", "in.wav", "out.pv"}, 1951, "list.txt", EFBIG, text(2101), 8000},
        // 110 character plots make a log of 6 KB; the analysis goes to a
        // device, which no size limit stops. The log is kept.
        {{"-g", "-n", "16", "--", "log.txt", "in.wav", "/dev/null"}, 1952, "log.txt", EFBIG, text(2104), 2000},
    };
    for (const Case& c : cases) {
        if (!have_full && c.file_limit < 0)
            continue;
        Outcome r = run(c.args, {.env = {}, .file_limit = c.file_limit, .stdout_pipe = true});
        EXPECT_EQ(r.status, 1) << c.named << "\n" << r.out;
        const std::string said = text(c.message, c.named.c_str(), std::strerror(c.reason), c.fate.c_str());
        EXPECT_NE(r.out.find("\n" + said + "\n"), std::string::npos) << c.named << "\n" << r.out;
    }
}

TEST_F(Spekto, ShippedExampleIsTheGeneratorsOutputAndAnalyses)
{
    std::string shipped = MORVEL_SOURCE "/examples/chord.wav";
    int status = std::system((std::string(MORVEL_BIN "/make_example ") + path("chord.wav")).c_str());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(path("chord.wav")), read_file(shipped));
    Outcome r = run({shipped, "chord.pv"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    Analysis a = read_analysis(path("chord.pv"));
    EXPECT_GT(a.frames.size(), 10u);
    EXPECT_EQ(a.DataSize, static_cast<int32_t>(a.frames.size()) * a.BSize);
}

} // namespace
