// spekto's speed against a pipeline of the same steps on FFTW's
// single-precision real transform.
//
// Without arguments: Google Benchmarks of one analysis frame (window, real
// FFT, polar form, phase advance, frequency) at N = 1024 with overlap 4 and
// N = 4096 with overlap 8; the counter "realtime" is how many times faster
// than real time a 48 kHz input is analysed.
//
// Helper modes for bench/spekto_bench.sh:
//   --write-sound FILE SECONDS          a 48 kHz 16-bit mono WAV test file
//   --fftw-pipeline IN OUT N OVERLAP    the FFTW pipeline, file to file
//   --measure COMMAND...                runs COMMAND; prints seconds and peak KB
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_wav.h"
#include "fft.h"
#include "polar.h"
#include "twiddle.h"
#include "vectors.h"
#include "windows.h"

#ifdef HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

// Times one analysis frame two ways, with the spectral library and with FFTW, on the same
// synthetic samples and sizes, so that the two "realtime" counters can be compared. Each frame
// struct owns its buffers and keeps the phases of its last run, which makes consecutive runs
// depend on each other. The FFTW frame also serves a file-to-file mode that slides its sample
// buffer along a WAV file. main picks a helper mode from the first argument and otherwise runs the
// benchmarks.
constexpr uint32_t RATE = 48000;
// Exactly 1 / 32768, which brings 16-bit samples into +-1: 16384 becomes 0.5.
constexpr float SAMPLE_SCALE = 3.0517578125e-05f;
// The length of what bench_wav::header builds. fftw_pipeline skips it unread, so its input must
// have this layout.
constexpr size_t WAV_HEADER = 44;

std::vector<float> test_samples(size_t count, uint64_t start = 0)
{
    std::vector<float> s(count);
    // The noise is reseeded from start, so it depends on how a sound is cut into blocks, while the
    // sines run on across block edges because t counts from the sound's beginning. The sum stays
    // within 9000 + 5000 + 750 = 14750, so write_sound needs no clamp.
    uint32_t x = static_cast<uint32_t>(start * 2654435761u + 1);
    for (size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(start + i) / RATE;
        x = x * 1664525u + 1013904223u;
        double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 1500.0;
        s[i] = static_cast<float>(9000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                  5000.0 * std::sin(2 * M_PI * 3150.0 * t) + noise);
    }
    return s;
}

// Written a block at a time, so that the helper itself stays small.
int write_sound(const char* name, double seconds)
{
    uint64_t frames = static_cast<uint64_t>(seconds * RATE);
    std::vector<uint8_t> b = bench_wav::header(frames, 1, RATE);
    FILE* out = std::fopen(name, "wb");
    if (!out)
        return 1;
    std::fwrite(b.data(), 1, b.size(), out);
    constexpr uint64_t BLOCK = 1 << 16;
    for (uint64_t at = 0; at < frames; at += BLOCK) {
        std::vector<float> s = test_samples(std::min(BLOCK, frames - at), at);
        b.clear();
        for (float v : s)
            bench_wav::put16(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v))));
        std::fwrite(b.data(), 1, b.size(), out);
    }
    // Buffered data may reach the disk only here, so a failed close counts as a failed write.
    return std::fclose(out) == 0 ? 0 : 1;
}

// wait4 gives the resource usage of this one child. The command's output is not redirected, so the
// figures share stdout with it; its exit status is passed on, or 1 if a signal ended it.
int measure(char** command)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command);
        // Reached only when exec fails. _exit keeps the child from flushing its copy of the
        // parent's stdio buffers.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The same wrap into [-pi, pi] as the library's phase rule.
inline double wrap(double d)
{
    // k counts half turns, cut towards zero, and an odd k moves away from zero to make whole
    // turns. For d = 4, k = 1 becomes 2 and the result is 4 - 2 pi = -2.28; d = 3 gives k = 0 and
    // stays.
    long k = static_cast<long>(d * (1.0 / M_PI));
    if (k & 1)
        k += k > 0 ? 1 : -1;
    return d - static_cast<double>(k) * M_PI;
}

// One analysis frame with the spectral library, as spekto computes it.
struct LibraryFrame {
    int32_t n, hop;
    float* samples;
    float* work;
    float* previous;
    float* window;
    const Complex* table;

    LibraryFrame(int32_t size, int32_t overlap)
        : n(size), hop(size / overlap), samples(alloc_zeroed_floats(2 * size)),
          work(alloc_zeroed_floats(2 * size)), previous(alloc_zeroed_floats(size)),
          window(make_half_window(size, 1.0f, 1)), table(get_twiddle_table(nullptr, size))
    {
        std::vector<float> s = test_samples(static_cast<size_t>(size));
        for (int32_t i = 0; i < size; ++i)
            samples[i] = s[static_cast<size_t>(i)] * SAMPLE_SCALE;
    }

    void run()
    {
        auto* frame = reinterpret_cast<Complex*>(work);
        // The steps below work in place, so work is refilled from the untouched samples on every
        // run.
        std::memcpy(work, samples, static_cast<size_t>(n) * sizeof(float));
        apply_half_window(work, window, n);
        expand_to_complex(work, n);
        real_fft_strided(frame, n, 1, table);
        cartesian_to_polar(frame, n / 2 + 1);
        phase_advance(frame, n / 2 + 1, previous);
        advance_to_frequency(frame, n / 2 + 1, static_cast<float>(hop), static_cast<float>(RATE));
    }
};

void BM_spekto_frame(benchmark::State& state)
{
    LibraryFrame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.work);
        benchmark::ClobberMemory();
    }
    // Each frame stands for hop / RATE seconds of sound, and the flag multiplies by the iterations
    // and divides by the time taken. With hop 256 that is 5.33 ms, so a frame taking 5.33
    // microseconds shows 1000.
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(f.hop) / RATE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_spekto_frame)->Args({1024, 4})->Args({4096, 8});

#ifdef HAVE_FFTW3F
// The same steps on FFTW: periodic Hann window, r2c transform, magnitude
// and phase in double precision, wrapped phase advance, frequency.
struct FftwFrame {
    // bins must stay declared before the vectors, whose initialisers use it.
    int n, hop, bins;
    std::vector<float> samples, window, input, previous, out;
    fftwf_complex* spectrum;
    fftwf_plan plan;

    FftwFrame(int size, int overlap)
        : n(size), hop(size / overlap), bins(size / 2 + 1), samples(static_cast<size_t>(size)),
          window(static_cast<size_t>(size)), input(static_cast<size_t>(size)),
          previous(static_cast<size_t>(bins)), out(static_cast<size_t>(2 * bins))
    {
        spectrum = fftwf_alloc_complex(static_cast<size_t>(bins));
        // The plan keeps the addresses of input and spectrum, so input must not be resized.
        // Planning may overwrite it, which does no harm as run() fills it first.
        plan = fftwf_plan_dft_r2c_1d(n, input.data(), spectrum, FFTW_MEASURE);
        for (int t = 0; t < n; ++t)
            window[static_cast<size_t>(t)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * t / n));
        std::vector<float> s = test_samples(static_cast<size_t>(size));
        for (int i = 0; i < n; ++i)
            samples[static_cast<size_t>(i)] = s[static_cast<size_t>(i)] * SAMPLE_SCALE;
    }

    void run()
    {
        for (int t = 0; t < n; ++t)
            input[static_cast<size_t>(t)] = samples[static_cast<size_t>(t)] * window[static_cast<size_t>(t)];
        fftwf_execute(plan);
        // Hz per radian of phase advance over one hop: about 29.84 for hop 256.
        const double to_hz = static_cast<double>(RATE) / (2 * M_PI * hop);
        const double expected = 2 * M_PI * hop / n;
        for (int k = 0; k < bins; ++k) {
            double re = spectrum[k][0], im = spectrum[k][1];
            double phase = std::atan2(im, re);
            double advance = wrap(phase - previous[static_cast<size_t>(k)]);
            previous[static_cast<size_t>(k)] = static_cast<float>(phase);
            // Bin k's centre frequency alone would advance by expected * k, and the wrapped rest
            // is the offset from it. With n = 1024 and hop 256, a 440 Hz tone in bin 9 (centre
            // 421.875 Hz) deviates by 0.607 radians, or 18.125 Hz.
            double deviation = wrap(advance - expected * k);
            out[static_cast<size_t>(2 * k)] = static_cast<float>(std::hypot(re, im));
            out[static_cast<size_t>(2 * k + 1)] =
                static_cast<float>(deviation * to_hz + static_cast<double>(RATE) * k / n);
        }
    }
};

void BM_fftw_frame(benchmark::State& state)
{
    FftwFrame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(f.hop) / RATE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_fftw_frame)->Args({1024, 4})->Args({4096, 8});

// File to file, as spekto runs: 16-bit mono WAV in, one frame per hop out.
int fftw_pipeline(const char* in_name, const char* out_name, int n, int overlap)
{
    FILE* in = std::fopen(in_name, "rb");
    FILE* out = std::fopen(out_name, "wb");
    if (!in || !out)
        return 1;
    std::fseek(in, WAV_HEADER, SEEK_SET);
    FftwFrame f(n, overlap);
    // Clears the test samples the constructor put there, so the half before the sound starts is
    // silent.
    std::fill(f.samples.begin(), f.samples.end(), 0.0f);
    std::vector<int16_t> block(static_cast<size_t>(n));
    auto fetch = [&](float* to, int count) {
        size_t got = std::fread(block.data(), 2, static_cast<size_t>(count), in);
        for (size_t i = 0; i < static_cast<size_t>(count); ++i)
            to[i] = i < got ? block[i] * SAMPLE_SCALE : 0.0f;
        return got;
    };
    uint8_t header[56] = {};
    std::fwrite(header, 1, sizeof header, out);
    // The first sample lands in the middle of the first frame.
    size_t got = fetch(f.samples.data() + n / 2, n / 2);
    // A partly filled read still gives a frame, padded with zeros; an empty one ends the loop.
    // With n = 1024 and hop 256, 1000 samples are read as 512, 256, 232 and 0, which makes 3
    // frames.
    while (got > 0) {
        f.run();
        std::fwrite(f.out.data(), sizeof(float), f.out.size(), out);
        // Source and target overlap when hop is below n / 2, hence memmove.
        std::memmove(f.samples.data(), f.samples.data() + f.hop,
                     static_cast<size_t>(n - f.hop) * sizeof(float));
        got = fetch(f.samples.data() + n - f.hop, f.hop);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // Helper modes are handled before Initialize sees the arguments. A mode with the wrong number
    // of arguments falls through to the benchmarks.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--write-sound" && argc == 4)
        return write_sound(argv[2], std::atof(argv[3]));
    if (mode == "--measure" && argc > 2)
        return measure(argv + 2);
    if (mode == "--fftw-pipeline" && argc == 6) {
#ifdef HAVE_FFTW3F
        return fftw_pipeline(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
#else
        std::fprintf(stderr, "spekto_bench: built without FFTW\n");
        return 2;
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
