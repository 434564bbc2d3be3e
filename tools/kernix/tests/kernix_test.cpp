// End-to-end tests of kernix: the built program run on soundfiles the tests
// write, its convolution analysis files read back here and compared with a
// double-precision DFT of the samples.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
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

// What the error exit prints for message m.
std::string error_exit(const std::string& what) { return text(679, what.c_str()) + text(516); }

std::string command_line(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

struct RunOptions {
    bool database_from_environment = true;  // MVSTRNGS, since kernix refuses -j
    long file_limit = -1;                   // RLIMIT_FSIZE in bytes
    bool no_permissions = false;            // umask 0777, and not as root
    std::string ssdir{};                    // SSDIR, when not empty
};

class Kernix : public testing::Test {
protected:
    void SetUp() override { dir = scratch_dir("kernix_"); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    Outcome run(std::vector<std::string> args, const RunOptions& o = {}) const
    {
        ProgramRun p;
        p.argv = {MORVEL_BIN "/kernix"};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        if (o.database_from_environment)
            p.env.push_back(std::string("MVSTRNGS=") + MORVEL_DB);
        if (!o.ssdir.empty())
            p.env.push_back("SSDIR=" + o.ssdir);
        p.dir = dir.string();
        p.file_limit = o.file_limit;
        p.no_permissions = o.no_permissions;
        Outcome r = run_program(p);
        // The strings database's line comes before anything of kernix's.
        drop_first_line(r.err, "Using ");
        return r;
    }

    fs::path dir;
};

uint32_t le32_at(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

struct Convolution {
    int32_t magic, header_bytes, data_bytes, data_format;
    float sample_rate;
    int32_t source_channels, channel, impulse_frames, format_word;
    uint32_t info;
    std::vector<float> data;  // everything after the header
};

Convolution read_convolution(const Bytes& b)
{
    Convolution c{};
    if (b.size() < 40)
        return c;
    auto i32 = [&](size_t at) { return static_cast<int32_t>(le32_at(b, at)); };
    c.magic = i32(0);
    c.header_bytes = i32(4);
    c.data_bytes = i32(8);
    c.data_format = i32(12);
    uint32_t rate = le32_at(b, 16);
    std::memcpy(&c.sample_rate, &rate, 4);
    c.source_channels = i32(20);
    c.channel = i32(24);
    c.impulse_frames = i32(28);
    c.format_word = i32(32);
    c.info = le32_at(b, 36);
    for (size_t at = 40; at + 4 <= b.size(); at += 4) {
        uint32_t u = le32_at(b, at);
        float f;
        std::memcpy(&f, &u, 4);
        c.data.push_back(f);
    }
    return c;
}

// Bins 0..n/2 of the unnormalised forward DFT of x zero-padded to n, as
// re, im pairs.
std::vector<double> reference_spectrum(const std::vector<double>& x, size_t n)
{
    if (n == 1)
        return {x.empty() ? 0.0 : x[0], 0.0, 0.0};
    std::vector<double> out;
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (size_t t = 0; t < x.size(); ++t) {
            double a = -2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
            re += x[t] * std::cos(a);
            im += x[t] * std::sin(a);
        }
        out.push_back(re);
        out.push_back(im);
    }
    return out;
}

// A test signal on the 16-bit scale, frames * channels values interleaved.
std::vector<double> test_signal(size_t values, uint32_t seed = 7)
{
    std::vector<double> s;
    uint32_t state = seed;
    for (size_t i = 0; i < values; ++i) {
        state = state * 1664525u + 1013904223u;
        double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 4000.0;
        s.push_back(12000.0 * std::sin(0.05 * static_cast<double>(i)) + noise);
    }
    return s;
}

const Format WAV16{"WAV 16-bit", Container::wav, Encoding::int16};
const Format WAVFLOAT{"WAV 32-bit float", Container::wav, Encoding::float32};
const Format AIFF16{"AIFF 16-bit", Container::aiff, Encoding::int16};
const Format AIFF8{"AIFF 8-bit", Container::aiff, Encoding::int8};
const Format NATIVE_MULAW{"native mu-law", Container::native, Encoding::mulaw};

// The header and every spectrum block against the samples written, each
// format scaled from the 16-bit scale to +-1.0.
TEST_F(Kernix, WritesHeaderAndSpectraOfEveryAnalysedChannel)
{
    struct Case {
        const char* name;
        Format format;
        uint32_t rate;
        int channels;
        size_t file_frames;
        std::vector<std::string> options;
        int32_t channel_field;
        std::vector<int> analysed;  // 0-based channels, in block order
        size_t first_frame;         // of the section taken
        size_t frames;
        size_t n;
    };
    const std::vector<Case> cases = {
        {"mono 16-bit, 1000 frames", WAV16, 44100, 1, 1000, {}, 9, {0}, 0, 1000, 2048},
        {"1024 frames", WAV16, 8000, 1, 1024, {}, 9, {0}, 0, 1024, 2048},
        {"1025 frames", WAV16, 8000, 1, 1025, {}, 9, {0}, 0, 1025, 4096},
        {"two frames", WAV16, 8000, 1, 2, {}, 9, {0}, 0, 2, 4},
        {"one frame: no transform", WAV16, 8000, 1, 1, {}, 9, {0}, 0, 1, 1},
        {"stereo, every channel", AIFF16, 22050, 2, 300, {}, 9, {0, 1}, 0, 300, 1024},
        {"stereo, -c 2", WAV16, 22050, 2, 300, {"-c", "2"}, 2, {1}, 0, 300, 1024},
        {"four channels, -c3", WAV16, 8000, 4, 200, {"-c3"}, 3, {2}, 0, 200, 512},
        {"four channels, -c 3", WAV16, 8000, 4, 200, {"-c", "3"}, 3, {2}, 0, 200, 512},
        {"float", WAVFLOAT, 44100, 1, 500, {}, 9, {0}, 0, 500, 1024},
        {"8-bit", AIFF8, 8000, 1, 300, {}, 9, {0}, 0, 300, 1024},
        {"mu-law stereo", NATIVE_MULAW, 8000, 2, 100, {}, 9, {0, 1}, 0, 100, 256},
        {"-b and -d take a section", WAV16, 8000, 1, 1000, {"-b", "0.0625", "-d0.03125"}, 9, {0}, 500, 250, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Encoded e = encode(c.format, test_signal(c.file_frames * static_cast<size_t>(c.channels)));
        write_file(path("in.snd"), file_bytes(c.format, e.data, c.rate, c.channels));
        std::vector<std::string> args = c.options;
        args.push_back("in.snd");
        args.push_back("out.cv");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");

        Bytes bytes = read_file(path("out.cv"));
        Convolution cv = read_convolution(bytes);
        size_t k = c.analysed.size();
        EXPECT_EQ(cv.magic, 666);
        EXPECT_EQ(cv.header_bytes, 40);
        EXPECT_EQ(cv.data_bytes, static_cast<int32_t>((c.n + 2) * 4 * k));
        EXPECT_EQ(cv.data_format, 36);
        EXPECT_EQ(cv.sample_rate, static_cast<float>(c.rate));
        EXPECT_EQ(cv.source_channels, c.channels);
        EXPECT_EQ(cv.channel, c.channel_field);
        EXPECT_EQ(cv.impulse_frames, static_cast<int32_t>(c.frames));
        EXPECT_EQ(cv.format_word, 1);
        EXPECT_EQ(cv.info, 0u);
        ASSERT_EQ(bytes.size(), 40 + (c.n + 2) * 4 * k);

        for (size_t block = 0; block < k; ++block) {
            SCOPED_TRACE("block " + std::to_string(block));
            std::vector<double> x;
            double magnitude = 0.0;
            for (size_t t = 0; t < c.frames; ++t) {
                double v = e.expected[(c.first_frame + t) * static_cast<size_t>(c.channels) +
                                      static_cast<size_t>(c.analysed[block])];
                v = static_cast<double>(static_cast<float>(v) * (1.0f / 32768.0f));
                x.push_back(v);
                magnitude += std::fabs(v);
            }
            std::vector<double> want = reference_spectrum(x, c.n);
            // Float rounding grows with the sum of magnitudes and log2 n.
            double tolerance = 1e-6 * magnitude * (1.0 + std::log2(static_cast<double>(c.n)));
            for (size_t j = 0; j < c.n + 2; ++j) {
                double got = cv.data[block * (c.n + 2) + j];
                ASSERT_NEAR(got, want[j], tolerance) << "value " << j;
            }
            // The im of bins 0 and n/2 are exactly 0.
            EXPECT_EQ(cv.data[block * (c.n + 2) + 1], 0.0f);
            EXPECT_EQ(cv.data[block * (c.n + 2) + c.n + 1], 0.0f);
        }
    }
}

// A 0.5 impulse gives a flat spectrum of 0.5 however the file stores it:
// the level must not depend on the sample format (a float, 8-bit or 32-bit
// file once gave a kernel 32768 times louder than a 16-bit one). Mu-law
// holds only the nearest code, and a chunk format's float 1.0 arrives as
// 32767: each bin is what the file holds, on +-1.0.
TEST_F(Kernix, ImpulseLevelIsTheSameInEverySampleFormat)
{
    for (const Format& format : all_formats()) {
        SCOPED_TRACE(format.name);
        std::vector<double> impulse(100, 0.0);
        impulse[0] = 16384.0;
        Encoded e = encode(format, impulse);
        write_file(path("in.snd"), file_bytes(format, e.data, 8000));
        Outcome r = run({"in.snd", "out.cv"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Convolution cv = read_convolution(read_file(path("out.cv")));
        ASSERT_EQ(cv.data.size(), 258u);
        const double level = e.expected[0] / 32768.0;
        ASSERT_NEAR(level, 0.5, 0.025);
        EXPECT_NEAR(cv.data[0], level, 1e-6);
        double off_flat = 0.0;
        for (size_t j = 0; j < cv.data.size(); j += 2)
            off_flat = std::fmax(off_flat, std::fmax(std::fabs(cv.data[j] - level), std::fabs(cv.data[j + 1])));
        EXPECT_LT(off_flat, 1e-6);
    }
}

// -s reaches the input opening: it sets the rate of native-header and
// headerless input, and a value that does not scan leaves it at 0 (the
// file's own rate, or 44100 for headerless input). Headerless input has no
// frame count, so only its header is written.
TEST_F(Kernix, RateOptionReachesTheHeader)
{
    const Format NATIVE16{"native 16-bit", Container::native, Encoding::int16};
    const Format RAW16{"headerless 16-bit", Container::headerless, Encoding::int16};
    struct Case {
        Format format;
        std::vector<std::string> options;
        float rate;
    };
    const std::vector<Case> cases = {
        {NATIVE16, {"-s", "11025"}, 11025.0f},
        {NATIVE16, {"-s22050"}, 22050.0f},
        {NATIVE16, {"-size"}, 8000.0f},
        {RAW16, {"-s", "11025"}, 11025.0f},
        {RAW16, {"-size"}, 44100.0f},
        // A 32-bit float: the nearest one below 2^31, which is refused.
        {RAW16, {"-s", "2147483583"}, 2147483520.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.name + std::string(" ") + c.options[0]);
        fs::remove(path("out.cv"));
        Encoded e = encode(c.format, test_signal(100));
        write_file(path("in.snd"), file_bytes(c.format, e.data, 8000));
        std::vector<std::string> args = c.options;
        args.push_back("in.snd");
        args.push_back("out.cv");
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Convolution cv = read_convolution(read_file(path("out.cv")));
        EXPECT_EQ(cv.magic, 666);
        EXPECT_EQ(cv.sample_rate, c.rate);
    }
}

// Usage, option and file errors: message 679 with the reason, then the
// usage, on standard error; exit status 1 and no output file.
TEST_F(Kernix, UsageAndOptionErrorsUseTheErrorExit)
{
    Encoded e = encode(WAV16, test_signal(100));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000));
    // Announces 300 million frames: their transform size would not fit the
    // 32-bit data size.
    write_file(path("huge.wav"), file_bytes(WAV16, e.data, 8000, 1, 600000000));
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{}, text(939)},
        {{"-c", "5", "in.wav", "out.cv"}, text(656)},
        {{"-c", "0", "in.wav", "out.cv"}, text(656)},
        {{"-cx", "in.wav", "out.cv"}, text(656)},  // does not scan: stays 9
        {{"-c", "99999999999", "in.wav", "out.cv"}, text(656)},
        {{"-s", "-c", "1", "in.wav", "out.cv"}, text(1057)},
        {{"-b"}, text(1025)},
        {{"-d", "-b", "1"}, text(1030)},
        {{"in.wav", "out.cv", "third"}, text(876)},
        {{"-b", "0.5"}, text(876)},
        {{"in.wav"}, text(876)},
        {{"-x", "in.wav", "out.cv"}, text(1352)},
        {{"-", "in.wav", "out.cv"}, text(1352)},
        // Values the sound input refuses: the reason alone.
        {{"-b-1", "in.wav", "out.cv"}, text(1743, -1.0)},
        {{"-b", "nan", "in.wav", "out.cv"}, text(1743, NAN)},
        {{"-b1e40", "in.wav", "out.cv"}, text(1743, INFINITY)},
        {{"-d-1", "in.wav", "out.cv"}, text(1745, -1.0)},
        {{"-s-5", "in.wav", "out.cv"}, text(1746, -5.0)},
        {{"-s", "2147483584", "in.wav", "out.cv"}, text(1746, 2147483648.0)},  // rounds to 2^31
        {{"huge.wav", "out.cv"}, text(1651, 300000000)},
        // 2^31 frames or more: past the end of any file.
        {{"-b", "300000", "in.wav", "out.cv"}, text(2012, 300000.0, "in.wav")},
    };
    for (const Case& c : cases) {
        std::string line;
        for (auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        fs::remove(path("out.cv"));
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_exit(c.reason));
        EXPECT_EQ(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(path("out.cv")));
    }
}

// -j names the database (opened from it, without MVSTRNGS), then is refused.
TEST_F(Kernix, StringsDatabaseOptionIsRefusedAfterUse)
{
    Outcome r = run({"-j", MORVEL_DB, "in.wav", "out.cv"}, {.database_from_environment = false});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_exit(text(1352)));
}

// Errors inside the input opening end the program there.
TEST_F(Kernix, InputOpeningErrorsStopThere)
{
    Encoded e = encode(WAV16, test_signal(100));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-c", "2", "in.wav", "out.cv"}, text(1162, 2, "in.wav", 1)},
        {{"missing.wav", "out.cv"}, text(642, "missing.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(path("out.cv")));
    }
}

// A file shorter than its header announces: message 965 on standard output,
// and no output file.
TEST_F(Kernix, TooFewSamplesAreRefusedBeforeTheOutput)
{
    Encoded e = encode(WAV16, test_signal(100));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000, 1, 400));
    Outcome r = run({"in.wav", "out.cv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(text(965) + "\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(path("out.cv")));
}

// A header announcing far more data than the file holds sizes neither the
// transform nor its buffers: under a 500 MB limit (an address-space limit, or
// the sanitizer's allocation limit) the run still ends with message 965.
TEST_F(Kernix, AnnouncedDataBeyondTheFileTakesNoBuffers)
{
    Encoded e = encode(WAV16, test_signal(100));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000, 1, 0x07fffff0));
#if defined(__SANITIZE_ADDRESS__)
    const char* command = "exec " MORVEL_BIN "/kernix in.wav out.cv";
    const char* limit = "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=500";
#else
    const char* command = "ulimit -v 500000 && exec " MORVEL_BIN "/kernix in.wav out.cv";
    const char* limit = nullptr;
#endif
    ProgramRun p;
    p.argv = {"/bin/sh", "-c", command};
    p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS=", "ASAN_OPTIONS="});
    p.env.push_back("MVSTRNGS=" MORVEL_DB);
    if (limit)
        p.env.push_back(limit);
    p.dir = dir.string();
    Outcome r = run_program(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(text(965) + "\n"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(path("out.cv")));
}

// An input with nothing to analyse is said to hold no data (not "cannot
// allocate 0 bytes"), before any output is made.
TEST_F(Kernix, InputWithoutSamplesIsRefusedBeforeTheOutput)
{
    Encoded e = encode(WAV16, test_signal(1000));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000));
    write_file(path("empty.wav"), file_bytes(WAV16, {}, 8000));
    write_file(path("empty.raw"), {});
    struct Case {
        std::vector<std::string> args;
        const char* input;
    };
    const std::vector<Case> cases = {
        {{"empty.wav", "out.cv"}, "empty.wav"},
        {{"empty.raw", "out.cv"}, "empty.raw"},
        {{"-b", "1", "in.wav", "out.cv"}, "in.wav"},      // past the end
        {{"-b", "0.125", "in.wav", "out.cv"}, "in.wav"},  // exactly at the end
        {{"-d", "0.0001", "in.wav", "out.cv"}, "in.wav"}, // less than a frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_exit(text(1960, c.input)));
        EXPECT_FALSE(fs::exists(path("out.cv")));
    }
}

// An output that is the input, or the strings database the run opened, is
// refused before anything is written: the file stays byte for byte.
TEST_F(Kernix, OutputThatIsTheInputOrTheDatabaseIsRefused)
{
    Encoded e = encode(WAV16, test_signal(100));
    const Bytes impulse = file_bytes(WAV16, e.data, 8000);
    const Bytes database = read_file(MORVEL_DB);
    fs::create_directory(path("sounds"));
    write_file(path("in.wav"), impulse);
    write_file(path("sounds/deep.wav"), impulse);
    write_file(path("morvel.txt"), database);
    fs::create_symlink("in.wav", path("link.wav"));
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        std::string reason;
        const char* kept;  // the file that must stay as it was
        const Bytes& bytes;
    };
    const RunOptions under_ssdir{.ssdir = path("sounds")};
    const RunOptions database_here{.database_from_environment = false};
    const std::vector<Case> cases = {
        {{"in.wav", "in.wav"}, {}, text(1582, "in.wav"), "in.wav", impulse},
        {{"in.wav", "./in.wav"}, {}, text(1582, "./in.wav"), "in.wav", impulse},
        {{"link.wav", "in.wav"}, {}, text(1582, "in.wav"), "in.wav", impulse},
        {{"in.wav", "link.wav"}, {}, text(1582, "link.wav"), "in.wav", impulse},
        {{"deep.wav", "sounds/deep.wav"}, under_ssdir, text(1582, "sounds/deep.wav"),
         "sounds/deep.wav", impulse},
        {{"in.wav", "morvel.txt"}, database_here, text(1900, "morvel.txt"), "morvel.txt", database},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        Outcome r = run(c.args, c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_exit(c.reason));
        EXPECT_TRUE(read_file(path(c.kept)) == c.bytes);
    }
}

// A create or a write that the file system refuses is an error, for the
// header and for the spectra alike, not a complete run. The message says
// which file and why, without the usage.
TEST_F(Kernix, FailedCreatesAndWritesAreReported)
{
    Encoded e = encode(WAV16, test_signal(1000));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000));
    fs::create_directory(path("sub"));
    struct Case {
        std::string output;
        long limit;  // leaves room for the console files
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no/such/dir/out.cv", -1, text(632, "no/such/dir/out.cv", std::strerror(ENOENT))},
        {"sub", -1, text(632, "sub", std::strerror(EISDIR))},
        {"/dev/full", -1, text(630, "/dev/full", std::strerror(ENOSPC), "")},
        {"out.cv", 4000, text(1584, "out.cv", std::strerror(EFBIG), text(2101).c_str())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Outcome r = run({"in.wav", c.output}, {.file_limit = c.limit});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, text(679, c.reason.c_str()));
    }
}

// An output created without read and write permission for its owner gets
// them at the end.
TEST_F(Kernix, OutputGetsOwnerReadAndWrite)
{
    Encoded e = encode(WAV16, test_signal(100));
    write_file(path("in.wav"), file_bytes(WAV16, e.data, 8000));
    fs::permissions(dir, fs::perms::all);
    fs::permissions(path("in.wav"), fs::perms::all);
    Outcome r = run({"in.wav", "out.cv"}, {.no_permissions = true});
    if (!r.cannot_run.empty())
        GTEST_SKIP() << r.cannot_run;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat s;
    ASSERT_EQ(stat(path("out.cv").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(path("out.cv")).size(), 40u + 258 * 4);
}

} // namespace
