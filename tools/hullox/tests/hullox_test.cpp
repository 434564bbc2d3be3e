// End-to-end tests of hullox: the built program run on soundfiles the tests
// write, its envelope text compared with one worked out here from the
// samples written, or with the bytes it is known to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sound_files.h"
#include "test_support.h"

namespace {

using namespace sound_files;
namespace fs = std::filesystem;

using namespace test_support;

const auto* database = testing::AddGlobalTestEnvironment(new TestDatabase);

const std::string USAGE = "Usage:\thullox [-flags] soundfile\nLegal flags are:\n"
                          "-o fnam\tsound output filename\n-w time\tSize of window\n"
                          "flag defaults: hullox -onewenv\n";

class Hullox : public testing::Test {
protected:
    void SetUp() override { dir = scratch_dir("hullox_"); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // The database comes through MVSTRNGS: hullox refuses -j as a flag.
    Outcome run(std::vector<std::string> args, bool database_from_environment = true,
                std::vector<std::string> variables = {}) const
    {
        ProgramRun p;
        p.argv = {MORVEL_BIN "/hullox"};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.insert(p.env.end(), variables.begin(), variables.end());
        if (database_from_environment)
            p.env.push_back(std::string("MVSTRNGS=") + MORVEL_DB);
        p.dir = dir.string();
        Outcome r = run_program(p);
        drop_first_line(r.err, "Using ");
        return r;
    }

    fs::path dir;
};

std::string line(double time, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f\t%.3f\n", time, value);
    return buffer;
}

// The envelope of interleaved samples (16-bit scale): windows of w frames,
// the loudest sample of any channel, the first one on a tie, the positive
// one when both signs are as loud; positions count frames.
std::string envelope_of(const std::vector<double>& samples, uint32_t rate, int channels, size_t w)
{
    std::string text = line(0.0, 0.0);
    size_t per_window = w * static_cast<size_t>(channels);
    double period = static_cast<double>(1.0f / static_cast<float>(rate));
    for (size_t start = 0; start < samples.size(); start += per_window) {
        double hi = 0.0, lo = 0.0;
        size_t hi_at = 0, lo_at = 0;
        for (size_t i = start; i < samples.size() && i < start + per_window; ++i) {
            if (samples[i] > hi)
                hi = samples[i], hi_at = i - start;
            if (samples[i] < lo)
                lo = samples[i], lo_at = i - start;
        }
        bool negative = -lo > hi;
        size_t at = (negative ? lo_at : hi_at) / static_cast<size_t>(channels);
        text += line(static_cast<double>(start / static_cast<size_t>(channels)) / rate +
                         static_cast<double>(at) * period,
                     (negative ? -lo : hi) / 32767.0);
    }
    return text;
}

std::vector<double> test_signal(size_t values, uint32_t seed = 3)
{
    std::vector<double> s;
    uint32_t state = seed;
    for (size_t i = 0; i < values; ++i) {
        state = state * 1664525u + 1013904223u;
        double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 3000.0;
        double swell = 20000.0 * std::sin(0.0003 * static_cast<double>(i));
        s.push_back(swell * std::sin(0.02 * static_cast<double>(i)) + noise);
    }
    return s;
}

const Format WAV16{"WAV 16-bit", Container::wav, Encoding::int16};

TEST_F(Hullox, WritesTheEnvelopeOfEachWindow)
{
    struct Case {
        const char* name;
        Format format;
        uint32_t rate;
        int channels;
        size_t frames;
        std::vector<std::string> flags;
        size_t window;  // frames
        const char* envelope;
        size_t lines;  // 0: not checked
    };
    const std::vector<Case> cases = {
        {"one second at 44100", WAV16, 44100, 1, 44100, {}, 11025, "newenv", 5},
        // Half a sample dropped from each window.
        {"22050: a partial last window", WAV16, 22050, 1, 22050, {}, 5512, "newenv", 6},
        {"-w 0.1 -o env.txt", WAV16, 8000, 1, 5000, {"-w", "0.1", "-o", "env.txt"}, 800, "env.txt", 0},
        {"-w0.1 -oenv.txt", WAV16, 8000, 1, 5000, {"-w0.1", "-oenv.txt"}, 800, "env.txt", 0},
        {"a value takes the rest", WAV16, 8000, 1, 5000, {"-w0.05oenv.txt", "-"}, 400, "newenv", 0},
        {"stereo: frames per window", WAV16, 8000, 2, 3000, {"-w", "0.05"}, 400, "newenv", 0},
        {"AIFF 8-bit", {"AIFF 8-bit", Container::aiff, Encoding::int8}, 11025, 1, 4000, {}, 2756, "newenv", 0},
        {"WAV float", {"WAV float", Container::wav, Encoding::float32}, 8000, 1, 4000, {"-w.1"}, 800, "newenv", 0},
        {"native mu-law", {"native mu-law", Container::native, Encoding::mulaw}, 8000, 1, 4000, {}, 2000, "newenv", 0},
        {"windows of one sample", WAV16, 22050, 1, 2000, {"-w", "0.0000454"}, 1, "newenv", 2001},
        // The window is no larger than the file, whatever rate the header gives.
        {"a rate of 2 GHz", WAV16, 2000000000u, 2, 3000, {"-w", "1"}, 2000000000, "newenv", 2},
        // The samples of -w as written, where its float falls just short of
        // a whole number of them and windows were a sample short.
        {"-w 0.01 at 44100", WAV16, 44100, 1, 3 * 441, {"-w", "0.01"}, 441, "newenv", 4},
        {"-w 0.01 at 48000", WAV16, 48000, 1, 3 * 480, {"-w", "0.01"}, 480, "newenv", 4},
        {"-w 0.29 at 44100", WAV16, 44100, 1, 2 * 12789, {"-w", "0.29"}, 12789, "newenv", 3},
        {"-w 0.7 at 8000, 4 channels", WAV16, 8000, 4, 2 * 5600, {"-w", "0.7"}, 5600, "newenv", 3},
        {"one sample as written, none as a float", WAV16, 22050, 1, 2000, {"-w", "0.0000453514739229025"}, 1,
         "newenv", 2001},
        // A decimal just short of a whole number of samples stays short.
        {"-w 0.0099999999 at 44100", WAV16, 44100, 1, 3 * 441, {"-w", "0.0099999999"}, 440, "newenv", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("newenv"));
        fs::remove(path("env.txt"));
        Encoded e = encode(c.format, test_signal(c.frames * static_cast<size_t>(c.channels)));
        write_file(path("in.snd"), file_bytes(c.format, e.data, c.rate, c.channels));
        std::vector<std::string> args = c.flags;
        args.push_back("in.snd");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        char report[100];
        std::snprintf(report, sizeof report, "enveloping %zu sample frames (%3.1f secs)\n", c.frames,
                      static_cast<double>(static_cast<float>(c.frames) / static_cast<float>(c.rate)));
        EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
        std::string got = read_text(path(c.envelope));
        EXPECT_EQ(got, envelope_of(e.expected, c.rate, c.channels, c.window));
        if (c.lines) {
            EXPECT_EQ(static_cast<size_t>(std::count(got.begin(), got.end(), '\n')), c.lines);
        }
    }
}

// Each time is that of the peak sample: windows hold the whole frames of
// rate x window, and times that counted whole window lengths ran ahead of
// the sound by the fraction dropped from each window.
TEST_F(Hullox, TimesAreThoseOfThePeakSamples)
{
    struct Case {
        const char* name;
        uint32_t rate;
        int channels;
        std::vector<std::string> flags;
        size_t frames;
        size_t click;      // the frame of the only sound, a full-scale sample
        const char* time;  // of its window's line
    };
    const std::vector<Case> cases = {
        {"-w 0.0101 at 44100: 445 frames a window", 44100, 1, {"-w", "0.0101"}, 50 * 44100 + 100, 50 * 44100, "50.000"},
        {"the last frame of 1.798 s at -w 0.03", 44100, 1, {"-w", "0.03"}, 79292, 79291, "1.798"},
        {"22050 at 0.25 s: 5512 frames a window", 22050, 1, {}, 11 * 22050, 10 * 22050, "10.000"},
        {"stereo, the second channel", 44100, 2, {"-w0.01"}, 6 * 44100, 5 * 44100, "5.000"},
        // 0.0505 s exactly; k x the float window + position would be 0.051.
        {"a half-thousandth at -w 0.05, 48000", 48000, 1, {"-w", "0.05"}, 4800, 2424, "0.050"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("newenv"));
        std::vector<double> samples(c.frames * static_cast<size_t>(c.channels), 0.0);
        samples[c.click * static_cast<size_t>(c.channels) + static_cast<size_t>(c.channels) - 1] = 32767.0;
        write_file(path("in.wav"), file_bytes(WAV16, encode(WAV16, samples).data, c.rate, c.channels));
        std::vector<std::string> args = c.flags;
        args.push_back("in.wav");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string got = read_text(path("newenv"));
        EXPECT_NE(got.find(std::string("\n") + c.time + "\t1.000\n"), std::string::npos) << got.substr(0, 400);
        // No time runs past the end of the sound.
        const size_t last = got.rfind('\n', got.size() - 2) + 1;
        EXPECT_LE(std::stod(got.substr(last)), static_cast<double>(c.frames) / c.rate + 0.0005) << got.substr(last);
    }
}

// Windows of a whole number of samples keep their envelopes: peaks at many
// positions, among them times of an exact half-thousandth (frame 24 at 48000
// is 0.0005 s). Where a float holds the window exactly (0.25 s, 0.5 s) these
// are the times written before they were counted in frames, to the bit.
TEST_F(Hullox, WholeSampleWindowsKeepTheTimesTheyHad)
{
    struct Case {
        const char* name;
        uint32_t rate;
        int channels;
        std::vector<std::string> flags;
        size_t window;   // frames
        size_t windows;
        size_t half;     // frames of a half-thousandth of a second; 0: none
        const char* envelope;
    };
    const std::vector<Case> cases = {
        {"48000, 0.25 s", 48000, 1, {}, 12000, 40, 24,
         "0.000\t0.000\n" "0.000\t0.031\n" "0.500\t0.052\n" "0.500\t0.073\n" "0.861\t0.095\n"
         "1.248\t0.116\n" "1.435\t0.137\n" "1.621\t0.159\n" "1.759\t0.180\n" "2.245\t0.201\n"
         "2.333\t0.223\n" "2.619\t0.244\n" "2.907\t0.266\n" "3.243\t0.287\n" "3.481\t0.308\n"
         "3.617\t0.330\n" "3.805\t0.351\n" "4.240\t0.372\n" "4.379\t0.394\n" "4.614\t0.415\n"
         "4.953\t0.436\n" "5.238\t0.458\n" "5.277\t0.479\n" "5.612\t0.501\n" "5.851\t0.522\n"
         "6.235\t0.543\n" "6.425\t0.565\n" "6.609\t0.586\n" "6.999\t0.607\n" "7.233\t0.629\n"
         "7.323\t0.650\n" "7.607\t0.671\n" "7.897\t0.693\n" "8.231\t0.714\n" "8.471\t0.735\n"
         "8.604\t0.757\n" "8.795\t0.778\n" "9.228\t0.800\n" "9.369\t0.821\n" "9.602\t0.842\n"
         "9.999\t0.864\n"},
        {"44100 stereo, 0.25 s", 44100, 2, {}, 11025, 20, 0,
         "0.000\t0.000\n" "0.000\t0.031\n" "0.500\t0.052\n" "0.500\t0.073\n" "0.952\t0.095\n"
         "1.019\t0.116\n" "1.337\t0.137\n" "1.654\t0.159\n" "1.972\t0.180\n" "2.039\t0.201\n"
         "2.356\t0.223\n" "2.674\t0.244\n" "2.991\t0.266\n" "3.058\t0.287\n" "3.376\t0.308\n"
         "3.693\t0.330\n" "3.761\t0.351\n" "4.078\t0.372\n" "4.395\t0.394\n" "4.713\t0.415\n"
         "4.780\t0.436\n"},
        {"8000, -w 0.5", 8000, 1, {"-w", "0.5"}, 4000, 30, 4,
         "0.000\t0.000\n" "0.000\t0.031\n" "1.000\t0.052\n" "1.000\t0.073\n" "1.612\t0.095\n"
         "2.486\t0.116\n" "2.686\t0.137\n" "3.228\t0.159\n" "3.760\t0.180\n" "4.471\t0.201\n"
         "4.834\t0.223\n" "5.214\t0.244\n" "5.908\t0.266\n" "6.457\t0.287\n" "6.982\t0.308\n"
         "7.199\t0.330\n" "7.556\t0.351\n" "8.442\t0.372\n" "8.630\t0.394\n" "9.185\t0.415\n"
         "9.704\t0.436\n" "10.428\t0.458\n" "10.778\t0.479\n" "11.170\t0.501\n" "11.852\t0.522\n"
         "12.413\t0.543\n" "12.926\t0.565\n" "13.156\t0.586\n" "14.000\t0.607\n" "14.399\t0.629\n"
         "15.000\t0.650\n"},
        {"44100, -w 0.1", 44100, 1, {"-w", "0.1"}, 4410, 20, 0,
         "0.000\t0.000\n" "0.000\t0.031\n" "0.200\t0.052\n" "0.200\t0.073\n" "0.302\t0.095\n"
         "0.469\t0.116\n" "0.537\t0.137\n" "0.604\t0.159\n" "0.772\t0.180\n" "0.839\t0.201\n"
         "0.906\t0.223\n" "1.074\t0.244\n" "1.141\t0.266\n" "1.208\t0.287\n" "1.376\t0.308\n"
         "1.443\t0.330\n" "1.511\t0.351\n" "1.678\t0.372\n" "1.745\t0.394\n" "1.813\t0.415\n"
         "1.980\t0.436\n"},
        {"22050 stereo, -w 0.2", 22050, 2, {"-w", "0.2"}, 4410, 20, 0,
         "0.000\t0.000\n" "0.000\t0.031\n" "0.400\t0.052\n" "0.400\t0.073\n" "0.604\t0.095\n"
         "0.939\t0.116\n" "1.074\t0.137\n" "1.208\t0.159\n" "1.543\t0.180\n" "1.678\t0.201\n"
         "1.813\t0.223\n" "2.147\t0.244\n" "2.282\t0.266\n" "2.417\t0.287\n" "2.752\t0.308\n"
         "2.886\t0.330\n" "3.021\t0.351\n" "3.356\t0.372\n" "3.491\t0.394\n" "3.625\t0.415\n"
         "3.960\t0.436\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("newenv"));
        const size_t ch = static_cast<size_t>(c.channels);
        std::vector<double> samples(c.window * c.windows * ch, 0.0);
        for (size_t k = 0; k < c.windows; ++k) {
            // The ends of a window, then odd multiples of a half-thousandth
            // and positions spread over the window.
            const size_t ends[] = {0, c.window - 1, 1};
            size_t at = (k * 2971) % c.window;
            if (k < 3)
                at = ends[k];
            else if (c.half && k == c.windows - 1)
                at = c.window - c.half;
            else if (c.half && k % 2 == 1)
                at = c.half * (2 * ((k * 37) % (c.window / (2 * c.half))) + 1);
            const double value = (k % 3 == 0 ? -1.0 : 1.0) * static_cast<double>(1000 + 700 * k);
            samples[(k * c.window + at) * ch + k % ch] = value;
        }
        write_file(path("in.wav"), file_bytes(WAV16, encode(WAV16, samples).data, c.rate, c.channels));
        std::vector<std::string> args = c.flags;
        args.push_back("in.wav");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_text(path("newenv")), c.envelope);
    }
}

// A window shorter than one sample gives no window at all: refused before
// the envelope file is made.
TEST_F(Hullox, RefusesWindowsShorterThanOneSample)
{
    struct Case {
        std::vector<std::string> flags;
        uint32_t rate;
        float seconds;
    };
    const std::vector<Case> cases = {
        {{"-w", "0"}, 8000, 0.0f},
        {{"-w-1"}, 8000, -1.0f},
        {{"-w", "0.00001"}, 22050, 0.00001f},
        {{"-w", "0.0000453"}, 22050, 0.0000453f},
        {{"-w0.0001"}, 8000, 0.0001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.back());
        write_file(path("in.wav"), file_bytes(WAV16, encode(WAV16, test_signal(2000)).data, c.rate));
        std::vector<std::string> args = c.flags;
        args.push_back("in.wav");
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(text(2001, static_cast<double>(c.seconds), static_cast<int>(c.rate)) + "\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(path("newenv")));
    }
}

// The peak rules on windows of 8 samples (1000 frames per second, -w 0.008).
TEST_F(Hullox, PeakRules)
{
    const std::vector<double> samples = {
        0, 0, 0, 0, 0, 0, 0, 0,                // silent: its start and 0
        0, 100, 0, -100, 0, 0, 0, 0,           // equal magnitudes: the positive one
        -5, -20, -300, -7, -300, -1, -2, -3,   // all negative: the first most negative
        10, 500, 3, 500, 2, 1, 0, 0,           // equal largest: the first
        0, 0, 0, 0, 0, -32768, 0, 0,           // full-scale negative: 1.000
        1, 2, 3,                               // a last window of 3 samples
    };
    write_file(path("in.wav"), file_bytes(WAV16, encode(WAV16, samples).data, 1000));
    ASSERT_EQ(run({"-w", "0.008", "in.wav"}).status, 0);
    EXPECT_EQ(read_text(path("newenv")), "0.000\t0.000\n"
                                     "0.000\t0.000\n"
                                     "0.009\t0.003\n"
                                     "0.018\t0.009\n"
                                     "0.025\t0.015\n"
                                     "0.037\t1.000\n"
                                     "0.042\t0.000\n");
}

enum class Signal { noise, silence, negative, ties };

// The test signal, silent, all negative, or quiet with equal peaks in
// different read blocks of windows of 8000 samples: two equal positives, a
// negative then an equal positive, two equal negatives.
std::vector<double> signal_of(Signal kind, size_t values)
{
    std::vector<double> s = test_signal(values);
    switch (kind) {
    case Signal::noise:
        break;
    case Signal::silence:
        std::fill(s.begin(), s.end(), 0.0);
        break;
    case Signal::negative:
        for (double& v : s)
            v = -std::fabs(v);
        break;
    case Signal::ties:
        for (double& v : s)
            v *= 0.1;
        for (auto [at, v] : {std::pair{100, 20000.0}, {5000, 20000.0}, {8100, -20000.0},
                             {14000, 20000.0}, {16010, -20000.0}, {19000, -20000.0}})
            s[static_cast<size_t>(at)] = v;
        break;
    }
    return s;
}

// Envelope bytes as the program wrote them when it scanned each window in
// one buffer: windows longer than a read block, partial last windows, every
// sample format, several channels, ties.
TEST_F(Hullox, WindowsLongerThanAReadBlockKeepTheirBytes)
{
    struct Case {
        const char* name;
        Format format;
        uint32_t rate;
        int channels;
        size_t frames;
        std::vector<std::string> flags;
        Signal signal;
        const char* envelope;
    };
    const std::vector<Case> cases = {
        {"WAV 16-bit mono, 1 s windows, partial last", WAV16, 8000, 1, 20000, {"-w", "1"}, Signal::noise,
         "0.000\t0.000\n" "0.658\t0.656\n" "1.993\t0.650\n" "2.032\t0.645\n"},
        {"WAV 16-bit stereo at 44100", WAV16, 44100, 2, 30000, {}, Signal::noise,
         "0.000\t0.000\n" "0.060\t0.656\n" "0.297\t0.655\n" "0.535\t0.653\n"},
        {"AIFF 16-bit, 3 channels, 5512.5 frames a window", {"AIFF 16-bit", Container::aiff, Encoding::int16},
         22050, 3, 20000, {}, Signal::noise,
         "0.000\t0.000\n" "0.080\t0.656\n" "0.395\t0.655\n" "0.714\t0.653\n"
         "0.870\t0.650\n"},
        {"AIFF-C float, 5 channels", {"AIFF-C float", Container::aifc, Encoding::float32}, 8000, 5, 9000,
         {"-w", "0.3"}, Signal::noise,
         "0.000\t0.000\n" "0.132\t0.656\n" "0.399\t0.650\n" "0.654\t0.655\n"
         "0.921\t0.651\n"},
        {"WAV 32-bit integer stereo", {"WAV 32-bit", Container::wav, Encoding::int32}, 16000, 2, 12345,
         {"-w", "0.5"}, Signal::noise,
         "0.000\t0.000\n" "0.164\t0.656\n" "0.508\t0.645\n"},
        {"WAV 8-bit unsigned", {"WAV 8-bit", Container::wav, Encoding::uint8}, 11025, 1, 30000, {"-w", "1"},
         Signal::noise,
         "0.000\t0.000\n" "0.477\t0.656\n" "1.418\t0.648\n" "2.372\t0.656\n"},
        {"native mu-law, 4 channels", {"native mu-law", Container::native, Encoding::mulaw}, 8000, 4, 7000,
         {"-w", "0.7"}, Signal::noise,
         "0.000\t0.000\n" "0.164\t0.668\n" "0.817\t0.668\n"},
        {"native float at 48000", {"native float", Container::native, Encoding::float32}, 48000, 1, 50000,
         {"-w", "0.2"}, Signal::noise,
         "0.000\t0.000\n" "0.110\t0.656\n" "0.332\t0.650\n" "0.545\t0.655\n"
         "0.767\t0.651\n" "0.983\t0.653\n" "1.003\t0.621\n"},
        {"native 16-bit, window longer than the file", {"native 16-bit", Container::native, Encoding::int16},
         8000, 2, 10000, {"-w", "100000"}, Signal::noise,
         "0.000\t0.000\n" "0.329\t0.656\n"},
        {"AIFF 8-bit, windows of 7 samples", {"AIFF 8-bit", Container::aiff, Encoding::int8}, 1000, 1, 100,
         {"-w", "0.007"}, Signal::noise,
         "0.000\t0.000\n" "0.002\t0.031\n" "0.008\t0.039\n" "0.015\t0.039\n"
         "0.027\t0.039\n" "0.029\t0.047\n" "0.039\t0.039\n" "0.044\t0.039\n"
         "0.053\t0.039\n" "0.058\t0.055\n" "0.063\t0.047\n" "0.070\t0.039\n"
         "0.078\t0.055\n" "0.088\t0.063\n" "0.095\t0.055\n" "0.098\t0.016\n"},
        {"silence", WAV16, 8000, 2, 20000, {"-w", "0.6"}, Signal::silence,
         "0.000\t0.000\n" "0.000\t0.000\n" "0.600\t0.000\n" "1.200\t0.000\n"
         "1.800\t0.000\n" "2.400\t0.000\n"},
        {"negative peaks", WAV16, 8000, 1, 20000, {"-w", "1"}, Signal::negative,
         "0.000\t0.000\n" "0.658\t0.656\n" "1.993\t0.650\n" "2.032\t0.645\n"},
        {"ties in different blocks", WAV16, 8000, 1, 20000, {"-w", "1"}, Signal::ties,
         "0.000\t0.000\n" "0.013\t0.610\n" "1.750\t0.610\n" "2.001\t0.610\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("newenv"));
        Encoded e = encode(c.format, signal_of(c.signal, c.frames * static_cast<size_t>(c.channels)));
        write_file(path("in.snd"), file_bytes(c.format, e.data, c.rate, c.channels));
        std::vector<std::string> args = c.flags;
        args.push_back("in.snd");
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_text(path("newenv")), c.envelope);
    }
}

// A pipe has no length to take the window's size from: its windows are as
// long as those of the same sound in a file.
TEST_F(Hullox, ReadsWholeWindowsFromAPipe)
{
    const Format native{"native 16-bit", Container::native, Encoding::int16};
    write_file(path("in.snd"), file_bytes(native, encode(native, test_signal(4000)).data, 8000));
    ASSERT_EQ(run({"in.snd"}).status, 0);
    const std::string from_file = read_text(path("newenv"));
    ASSERT_EQ(std::count(from_file.begin(), from_file.end(), '\n'), 3) << from_file;
    fs::remove(path("newenv"));
    ProgramRun p;
    p.argv = {"/bin/sh", "-c", "cat in.snd | exec " MORVEL_BIN "/hullox /dev/stdin"};
    p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
    p.env.push_back(std::string("MVSTRNGS=") + MORVEL_DB);
    p.dir = dir.string();
    Outcome r = run_program(p);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string from_pipe = read_text(path("newenv"));
    ASSERT_EQ(std::count(from_pipe.begin(), from_pipe.end(), '\n'), 3);
    EXPECT_EQ(from_pipe, from_file);
}

TEST_F(Hullox, UsageAndFlagErrors)
{
    write_file(path("in.wav"), file_bytes(WAV16, encode(WAV16, test_signal(1000)).data, 8000));
    write_file(path("raw.snd"), encode(WAV16, test_signal(1000)).data);
    const std::string missing = path("missing.wav");
    struct Case {
        std::vector<std::string> args;
        std::string out;  // a part of standard output
        std::string err;  // all of standard error
    };
    const std::vector<Case> cases = {
        {{}, "", "Insufficient arguments\n" + USAGE},
        {{"-w", "0.5"}, "", "Insufficient arguments\n" + USAGE},
        {{"in.wav", "in.wav"}, "", "too many arguments\n" + USAGE},
        {{"-x", "in.wav"}, "", "unknown flag -x\n" + USAGE},
        {{"-j", MORVEL_DB, "in.wav"}, "", "unknown flag -j\n" + USAGE},
        {{"in.wav", "-o"}, "no outfilename\n", ""},
        {{"-o", "-w", "1", "in.wav"}, "no outfilename\n", ""},
        {{"in.wav", "-w"}, "No window size\n", ""},
        {{missing}, "", missing + ": error while opening " + missing + ": No such file or directory\n"},
        {{"-o", "no/dir/env", "in.wav"}, "hullox: cannot create the envelope file no/dir/env: No such file or directory\n", ""},
        {{"-o", ".", "in.wav"}, "hullox: cannot create the envelope file .: Is a directory\n", ""},
        {{"-o", "/dev/full", "in.wav"}, "hullox: cannot write the envelope file /dev/full: No space left on device\n", ""},
        {{"raw.snd"}, "", ""},  // headerless: refused while opening
    };
    for (const Case& c : cases) {
        std::string shown;
        for (auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(fs::exists(path("newenv")));
    }
}

// A window of no finite length gives times of "-nan" or "inf" (0 x inf for
// the first window): refused before anything is written. Any finite window
// gives finite times, however much longer than the file it is.
TEST_F(Hullox, RefusesWindowsOfNoFiniteLength)
{
    write_file(path("in.wav"), file_bytes(WAV16, encode(WAV16, test_signal(3000)).data, 8000));
    struct Case {
        std::vector<std::string> flags;
        const char* value;  // as the message shows it; none: accepted
    };
    const std::vector<Case> cases = {
        {{"-w", "inf"}, "inf"},
        {{"-wINFINITY"}, "INFINITY"},
        {{"-w-inf"}, "-inf"},
        {{"-w", "nan"}, "nan"},
        {{"-w-nan"}, "-nan"},
        {{"-w", "1e39"}, "1e39"},      // beyond the float range
        {{"-w", "3.5e38"}, "3.5e38"},  // rounds to infinity as a float
        {{"-w", "1e400"}, "1e400"},    // beyond the double range
        {{"-w", "3.4e38"}, nullptr},
        {{"-w", "1e30"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.back());
        fs::remove(path("newenv"));
        std::vector<std::string> args = c.flags;
        args.push_back("in.wav");
        Outcome r = run(args);
        if (c.value) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, text(1581, 'w', c.value) + "\n");
            EXPECT_FALSE(fs::exists(path("newenv")));
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            std::string got = read_text(path("newenv"));
            EXPECT_EQ(got.rfind("0.000\t0.000\n", 0), 0u) << got;
            EXPECT_EQ(got.find_first_of("ni"), std::string::npos) << got;
            EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
        }
    }
}

// An envelope written over the file being read empties it and reads its own
// text back as samples; over the strings database it leaves "? ? ?" for
// every later run.
TEST_F(Hullox, RefusesAnEnvelopeOverItsInputOrTheStringsDatabase)
{
    const Bytes sound = file_bytes(WAV16, encode(WAV16, test_signal(3000)).data, 8000);
    const Bytes strings = read_file(MORVEL_DB);
    fs::create_directory(path("sounds"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* kept;     // the file that must stay as it was
        int message;          // with the envelope name as given
        const char* refused;  // that name
        bool database_here;   // morvel.txt found in the run's folder
    };
    const std::vector<Case> cases = {
        {"-o IN IN", {"-o", "in.wav", "in.wav"}, "in.wav", 1582, "in.wav", false},
        {"-o ./IN IN", {"-o./in.wav", "in.wav"}, "in.wav", 1582, "./in.wav", false},
        {"-o LINK IN", {"-o", "link.wav", "in.wav"}, "in.wav", 1582, "link.wav", false},
        {"-o IN LINK", {"-o", "in.wav", "link.wav"}, "in.wav", 1582, "in.wav", false},
        {"an input named newenv, no -o", {"newenv"}, "newenv", 1582, "newenv", false},
        {"the input as found under SSDIR", {"-o", "sounds/deep.wav", "deep.wav"}, "sounds/deep.wav", 1582,
         "sounds/deep.wav", false},
        {"-o morvel.txt", {"-o", "morvel.txt", "in.wav"}, "morvel.txt", 1900, "morvel.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"in.wav", "newenv", "sounds/deep.wav"})
            write_file(path(name), sound);
        fs::remove(path("link.wav"));
        fs::create_symlink("in.wav", path("link.wav"));
        fs::remove(path("morvel.txt"));
        if (c.database_here)
            write_file(path("morvel.txt"), strings);
        Outcome r = run(c.args, !c.database_here, {"SSDIR=" + path("sounds")});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(text(c.message, c.refused) + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(read_file(path(c.kept)) == (c.database_here ? strings : sound)) << c.kept << " changed";
    }
}

// An input name is taken up to the platform's path limit, and one beyond it
// is refused as too long, not as a file that cannot be opened.
TEST_F(Hullox, OpensNamesAsLongAsAPathMayBe)
{
    const std::string longest = deep_path(dir.string(), PATH_MAX - 1);
    write_file(longest, file_bytes(WAV16, encode(WAV16, test_signal(4000)).data, 8000));
    Outcome r = run({longest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(path("newenv")));

    const std::string beyond = longest + "x";
    r = run({"-o", "other", beyond});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(text(1902, ("..." + beyond.substr(beyond.size() - 100)).c_str())), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(path("other")));
}

} // namespace
