// hullox's memory and speed against its window length: whole runs of the
// program on one file, each window length a case, with the peak memory of
// the run (ru_maxrss of the child) and the sound bytes enveloped per second.
// The peak must stay the same from a window of 10 ms to one longer than the
// file.
//
// Without arguments: Google Benchmarks of runs on a 64 MB 16-bit stereo WAV
// (about 6 minutes at 48 kHz) for -w 0.01, 1, 100 and 100000; the counter
// "peak_KB" is the largest peak of the runs.
//
// Helper modes for bench/hullox_bench.sh:
//   --write-sound FILE MEGABYTES   a 48 kHz 16-bit stereo WAV test file
//   --measure COMMAND...           runs COMMAND; prints seconds and peak KB
//
// hullox is looked for beside the bench folder (BUILD/bin/hullox) unless
// HULLOX names it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_wav.h"

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint32_t CHANNELS = 2;
constexpr double BENCH_MEGABYTES = 64.0;

std::string hullox_path;
std::string work_dir;

// A swelling tone with noise, written a block at a time so that the helper
// itself stays small: its memory is in every child's peak until exec.
int write_sound(const char* name, double megabytes)
{
    const uint64_t frames = static_cast<uint64_t>(megabytes * 1048576.0) / (2 * CHANNELS);
    std::vector<uint8_t> b = bench_wav::header(frames, CHANNELS, RATE);
    FILE* out = std::fopen(name, "wb");
    if (!out)
        return 1;
    std::fwrite(b.data(), 1, b.size(), out);
    uint32_t x = 1;
    constexpr uint64_t BLOCK = 1 << 16;
    for (uint64_t at = 0; at < frames; at += BLOCK) {
        b.clear();
        for (uint64_t f = at; f < std::min(frames, at + BLOCK); ++f) {
            const double t = static_cast<double>(f) / RATE;
            const double swell = 12000.0 * (1.0 + std::sin(2 * M_PI * 0.2 * t));
            for (uint32_t c = 0; c < CHANNELS; ++c) {
                x = x * 1664525u + 1013904223u;
                const double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 2000.0;
                const double v = std::clamp(swell * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + noise,
                                            -32768.0, 32767.0);
                bench_wav::put16(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v))));
            }
        }
        std::fwrite(b.data(), 1, b.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

struct RunResult {
    int status = 1;
    double seconds = 0.0;
    long peak_kb = 0;
};

// Runs a program with its console output discarded.
RunResult run_child(char** command)
{
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return r;
}

int measure(char** command)
{
    const RunResult r = run_child(command);
    std::printf("%.3f %ld\n", r.seconds, r.peak_kb);
    return r.status;
}

const std::string& bench_sound()
{
    static std::string name;
    if (name.empty()) {
        name = work_dir + "/in.wav";
        if (write_sound(name.c_str(), BENCH_MEGABYTES) != 0)
            name.clear();
    }
    return name;
}

const char* const WINDOWS[] = {"0.01", "1", "100", "100000"};

void BM_hullox_run(benchmark::State& state)
{
    const std::string& sound = bench_sound();
    if (sound.empty()) {
        state.SkipWithError("cannot write the bench sound");
        return;
    }
    std::string window = WINDOWS[state.range(0)];
    std::string envelope = work_dir + "/envelope";
    std::string program = hullox_path, w = "-w", o = "-o", in = sound;
    char* command[] = {program.data(), w.data(), window.data(), o.data(),
                       envelope.data(), in.data(), nullptr};
    long peak = 0;
    for (auto _ : state) {
        const RunResult r = run_child(command);
        if (r.status != 0) {
            state.SkipWithError(("hullox failed: " + hullox_path).c_str());
            return;
        }
        peak = std::max(peak, r.peak_kb);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(BENCH_MEGABYTES * 1048576.0));
    state.counters["peak_KB"] = static_cast<double>(peak);
    state.SetLabel("-w " + window);
}
BENCHMARK(BM_hullox_run)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string beside_bench(const char* argv0)
{
    std::string self = argv0;
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/../bin/hullox";
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--write-sound" && argc == 4)
        return write_sound(argv[2], std::atof(argv[3]));
    if (mode == "--measure" && argc > 2)
        return measure(argv + 2);
    const char* named = std::getenv("HULLOX");
    hullox_path = named && *named ? named : beside_bench(argv[0]);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hullox_bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "hullox_bench: cannot make a work folder\n");
        return 1;
    }
    work_dir = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove((work_dir + "/in.wav").c_str());
    std::remove((work_dir + "/envelope").c_str());
    rmdir(work_dir.c_str());
    return 0;
}
