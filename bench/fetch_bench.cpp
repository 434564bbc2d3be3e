// fetch_samples throughput: samples delivered per second from a stereo file
// in the page cache, for one channel and for both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fetch.h"
#include "records.h"

namespace {

// Times fetch_samples on a pseudo-random stereo file per sample format, written on first use and
// read block by block until it runs out and is rewound. The SoundInput carries the reading state
// between calls, so the file offset, bytes_left and the two buffer pointers are reset together.
// One more case sets those pointers around bytes filled in memory, with no file behind them.
constexpr int FRAMES = 1 << 20;
constexpr int CHANNELS = 2;
constexpr int HEADER = 1024;  // skipped by a seek: the header is not read here
constexpr int COUNT = 1024;

// The fixed seed gives the same bytes in every run, and the format number in the name keeps the
// files apart.
std::string make_file(int format)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/fetch_bench_" + std::to_string(format);
    const size_t size = format == SAMPLE_INT16 ? 2 : format == SAMPLE_FLOAT32 ? 4 : 1;
    std::vector<uint8_t> bytes(HEADER + size * FRAMES * CHANNELS);
    uint32_t seed = 12345;
    for (size_t i = HEADER; i < bytes.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(seed >> 24);
    }
    if (format == SAMPLE_FLOAT32) {
        // Big-endian floats within +-1, as an AIFF-C file holds them.
        for (size_t i = HEADER; i < bytes.size(); i += 4) {
            // The first byte of each four picks the value and is read before the inner loop
            // overwrites it: 0x80 is -128 and gives -1.0, bits 0xBF800000, stored as BF 80 00 00.
            // Random bits used directly could be NaN or infinite.
            float v = static_cast<float>(static_cast<int8_t>(bytes[i])) / 128.0f;
            uint32_t w;
            std::memcpy(&w, &v, 4);
            for (int b = 0; b < 4; ++b)
                bytes[i + b] = static_cast<uint8_t>(w >> (24 - 8 * b));
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

void rewind_input(int fd, SoundInput* input, int32_t data_size)
{
    lseek(fd, HEADER, SEEK_SET);
    input->bytes_left = data_size;
    // Equal pointers mean no unread bytes, so samples buffered before the seek are not delivered
    // after it.
    input->read_pos = input->buffer.data();
    input->buffer_end = input->buffer.data();
}

// format: the sample format; the float file is read as AIFF-C (swapped and
// scaled on the way), the others as native data.
void fetch(benchmark::State& state, int format)
{
    // Google Benchmark may call this function several times per case while it settles the
    // iteration count; the static paths make each file be written once per process.
    static std::string paths[3];
    const int slot = format == SAMPLE_INT16 ? 0 : format == SAMPLE_FLOAT32 ? 1 : 2;
    if (paths[slot].empty())
        paths[slot] = make_file(format);
    int fd = open(paths[slot].c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open the bench file");
        return;
    }
    SoundInput* input = new SoundInput{};
    input->format = static_cast<int16_t>(format);
    input->file_channels = CHANNELS;
    input->channel = static_cast<int16_t>(state.range(0));
    const int size = format == SAMPLE_INT16 ? 2 : format == SAMPLE_FLOAT32 ? 4 : 1;
    input->frame_size = static_cast<int16_t>(size * CHANNELS);
    if (format == SAMPLE_FLOAT32) {
        input->file_type = FILE_TYPE_AIFC;
        input->byte_swap = swap_samples_32;
    }
    const int32_t data_size = size * FRAMES * CHANNELS;
    rewind_input(fd, input, data_size);

    std::vector<float> out(COUNT);
    int64_t delivered = 0;
    for (auto _ : state) {
        int n = fetch_samples(fd, out.data(), COUNT, input);
        // A short count is taken as the end of the data. A pass over both channels is 2097152
        // samples, or 2048 full blocks, so rewinds are rare, though they are timed.
        if (n < COUNT)
            rewind_input(fd, input, data_size);
        delivered += n;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(delivered);
    state.SetLabel(state.range(0) == ALL_CHANNELS ? "all channels" : "one channel of two");
    close(fd);
    delete input;
}

void BM_FetchInt16(benchmark::State& state) { fetch(state, SAMPLE_INT16); }
void BM_FetchFloat32Aifc(benchmark::State& state) { fetch(state, SAMPLE_FLOAT32); }
void BM_FetchMulaw(benchmark::State& state) { fetch(state, SAMPLE_MULAW); }

// The conversion alone: one buffer of 16-bit stereo frames, converted again
// and again without a read.
void BM_ConvertInt16InBuffer(benchmark::State& state)
{
    SoundInput* input = new SoundInput{};
    input->format = SAMPLE_INT16;
    input->file_channels = CHANNELS;
    input->channel = static_cast<int16_t>(state.range(0));
    for (int i = 0; i < SOUND_READ_SIZE; ++i)
        input->buffer[i] = static_cast<uint8_t>(i * 37);
    // Exactly what the buffer holds: 2 bytes per sample for all channels, a 4-byte frame per
    // sample for one. A larger count would need data from descriptor -1.
    const int count = state.range(0) == ALL_CHANNELS ? SOUND_READ_SIZE / 2 : SOUND_READ_SIZE / 4;
    std::vector<float> out(count);
    for (auto _ : state) {
        input->read_pos = input->buffer.data();
        input->buffer_end = input->buffer.data() + SOUND_READ_SIZE;
        benchmark::DoNotOptimize(fetch_samples(-1, out.data(), count, input));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel(state.range(0) == ALL_CHANNELS ? "all channels" : "one channel of two");
    delete input;
}

BENCHMARK(BM_FetchInt16)->Arg(ALL_CHANNELS)->Arg(2);
BENCHMARK(BM_FetchFloat32Aifc)->Arg(ALL_CHANNELS)->Arg(2);
BENCHMARK(BM_FetchMulaw)->Arg(ALL_CHANNELS)->Arg(2);
BENCHMARK(BM_ConvertInt16InBuffer)->Arg(ALL_CHANNELS)->Arg(2);

} // namespace

BENCHMARK_MAIN();
