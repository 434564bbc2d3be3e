// Speed of the spectral library on spekto's road: the real transform alone,
// and one whole analysis frame (window, transform, polar form, phase advance,
// frequency). With FFTW present its single-precision real transform of the
// same size is timed too, and the ratios to it are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fft.h"
#include "polar.h"
#include "twiddle.h"
#include "vectors.h"
#include "windows.h"

#ifdef HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

// A few partials and some noise, on the +-1 scale spekto gives its frames.
std::vector<float> test_signal(int32_t n)
{
    // Seeding with n gives a size the same signal in every benchmark. Its peak is at most 0.5 +
    // 0.25 + 0.01 = 0.76.
    std::mt19937 generator(static_cast<uint32_t>(n));
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> x(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; t++)
        x[t] = static_cast<float>(0.5 * std::sin(0.05 * t) + 0.25 * std::sin(0.31 * t + 1.0)) + noise(generator);
    return x;
}

// The samples go in as n complex numbers with zero imaginary parts. The twiddle table is fetched
// before the loop and so is not timed; the copy that restores the input is.
void real_fft_strided_bench(benchmark::State& state)
{
    auto n = static_cast<int32_t>(state.range(0));
    std::vector<float> x = test_signal(n);
    std::vector<Complex> input(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; t++)
        input[t] = {x[t], 0.0f};
    std::vector<Complex> buffer(input);
    const Complex* table = get_twiddle_table(nullptr, n);
    for (auto _ : state) {
        // The transform works in place: every round starts from the samples.
        std::memcpy(buffer.data(), input.data(), input.size() * sizeof(Complex));
        real_fft_strided(buffer.data(), n, 1, table);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

// One frame as spekto's analysis loop makes it.
void analysis_frame_bench(benchmark::State& state)
{
    auto n = static_cast<int32_t>(state.range(0));
    // The spectrum of a real signal is symmetric, so bins 0 to n / 2 carry all of it: 513 for n =
    // 1024.
    int32_t bins = n / 2 + 1;
    std::vector<float> samples = test_signal(n);
    // Two floats per sample: the windowed reals fill the first half, and expand_to_complex then
    // needs room for n complex values in the same block.
    float* work = alloc_zeroed_floats(2 * n);
    float* previous = alloc_zeroed_floats(n);
    float* window = make_half_window(n, 1.0f, 1);
    const Complex* table = get_twiddle_table(nullptr, n);
    auto hop = static_cast<float>(n / 4);
    for (auto _ : state) {
        std::memcpy(work, samples.data(), static_cast<size_t>(n) * sizeof(float));
        apply_half_window(work, window, n);
        expand_to_complex(work, n);
        auto* frame = reinterpret_cast<Complex*>(work);
        real_fft_strided(frame, n, 1, table);
        cartesian_to_polar(frame, bins);
        // Works on the polar form made just before. previous lives outside the loop, so it passes
        // from one round to the next.
        phase_advance(frame, bins, previous);
        advance_to_frequency(frame, bins, hop, 44100.0f);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
}

// The steps of a frame one by one, to show where its time goes.
void polar_bench(benchmark::State& state)
{
    auto n = static_cast<int32_t>(state.range(0));
    int32_t bins = n / 2 + 1;
    std::vector<Complex> spectrum(static_cast<size_t>(n));
    std::vector<float> x = test_signal(n);
    for (int32_t t = 0; t < n; t++)
        spectrum[t] = {x[t], 0.0f};
    real_fft_strided(spectrum.data(), n, 1, get_twiddle_table(nullptr, n));
    std::vector<Complex> buffer(spectrum);
    for (auto _ : state) {
        // The conversion overwrites its input, so the bins are restored each round; the rest of
        // the buffer is not converted and needs no copy.
        std::memcpy(buffer.data(), spectrum.data(), static_cast<size_t>(bins) * sizeof(Complex));
        cartesian_to_polar(buffer.data(), bins);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

// Times the last two steps of a frame on made-up polar values: magnitude 1 and three times the
// test signal as phase, at most 3 * 0.76 = 2.28 in size and so within +-pi. The frame is refilled
// each round, inside the timed loop, because the steps work in place.
void frequency_bench(benchmark::State& state)
{
    auto n = static_cast<int32_t>(state.range(0));
    int32_t bins = n / 2 + 1;
    std::vector<float> phases = test_signal(2 * bins);
    std::vector<Complex> frame(static_cast<size_t>(bins));
    std::vector<float> previous(static_cast<size_t>(bins), 0.0f);
    for (auto _ : state) {
        for (int32_t i = 0; i < bins; i++)
            frame[i] = {1.0f, 3.0f * phases[i]};
        phase_advance(frame.data(), bins, previous.data());
        advance_to_frequency(frame.data(), bins, static_cast<float>(n / 4), 44100.0f);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

#ifdef HAVE_FFTW3F
void fftw_real_bench(benchmark::State& state)
{
    auto n = static_cast<int32_t>(state.range(0));
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    // Planning with FFTW_MEASURE overwrites both arrays, so the samples are copied in afterwards.
    // An out-of-place r2c transform keeps its input, so this loop needs no copy.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::vector<float> x = test_signal(n);
    std::memcpy(in, x.data(), x.size() * sizeof(float));
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
#endif

// print_ratios finds results by these sizes, so its own list has to change with this one.
void sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {256, 1024, 4096, 65536})
        b->Arg(n);
}

BENCHMARK(real_fft_strided_bench)->Apply(sizes);
BENCHMARK(analysis_frame_bench)->Apply(sizes);
BENCHMARK(polar_bench)->Apply(sizes);
BENCHMARK(frequency_bench)->Apply(sizes);
#ifdef HAVE_FFTW3F
BENCHMARK(fftw_real_bench)->Apply(sizes);
#endif

// The console report, keeping each run's time for the ratios (the median
// when runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // With repetitions the individual runs are passed over and the median aggregate is
            // kept, so each benchmark name ends up with one time.
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The adjusted time is per iteration in the run's own unit: 1.5 microseconds becomes
            // 1.5 / 1e6 * 1e9 = 1500 nanoseconds.
            if ((single || median) && !run.error_occurred)
                nanoseconds[run.run_name.str()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit)
                                                  * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

#ifdef HAVE_FFTW3F
void print_ratios(const RatioReporter& reporter)
{
    std::printf("\nratio to FFTW's single-precision real transform (1 = as fast):\n");
    for (int n : {256, 1024, 4096, 65536}) {
        std::string size = "/" + std::to_string(n);
        auto fftw = reporter.nanoseconds.find("fftw_real_bench" + size);
        // A filter on the command line can leave a benchmark out; its lines are then dropped.
        if (fftw == reporter.nanoseconds.end())
            continue;
        for (const char* name : {"real_fft_strided_bench", "analysis_frame_bench"}) {
            // 3000 ns against 1500 ns prints 2.00. The analysis frame is held against FFTW's
            // transform alone, so its ratio also contains the window and phase steps.
            auto ours = reporter.nanoseconds.find(name + size);
            if (ours != reporter.nanoseconds.end())
                std::printf("  N = %5d  %-24s %6.2f\n", n, name, ours->second / fftw->second);
        }
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left over is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
#ifdef HAVE_FFTW3F
    print_ratios(reporter);
#endif
    return 0;
}
