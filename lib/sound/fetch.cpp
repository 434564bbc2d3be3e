#include "fetch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

// One sample in host order (read_sound_bytes has swapped it), as a value
// whose conversion to float or double is exact.
template <int Format>
struct Sample;

template <>
struct Sample<SAMPLE_INT8> {
    static constexpr int size = 1;
    static int load(const uint8_t* p) { return static_cast<int8_t>(*p); }
};

template <>
struct Sample<SAMPLE_MULAW> {
    static constexpr int size = 1;
    static int load(const uint8_t* p) { return MULAW_TABLE[*p]; }
};

template <>
struct Sample<SAMPLE_INT16> {
    static constexpr int size = 2;
    static int load(const uint8_t* p)
    {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

template <>
struct Sample<SAMPLE_INT32> {
    static constexpr int size = 4;
    static int32_t load(const uint8_t* p)
    {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

template <>
struct Sample<SAMPLE_FLOAT32> {
    static constexpr int size = 4;
    static float load(const uint8_t* p)
    {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

// 128 is silence: inverting the top bit makes the byte a signed value.
template <>
struct Sample<SAMPLE_UINT8> {
    static constexpr int size = 1;
    static int load(const uint8_t* p) { return static_cast<int8_t>(*p ^ 0x80); }
};

using RunRoutine = void (*)(const uint8_t* source, ptrdiff_t n, ptrdiff_t stride, float* out,
                            double scale);

constexpr ptrdiff_t BLOCK = 8;

// The product is formed in double and narrowed once.
template <typename Value>
float convert_one(Value value, double scale)
{
    return static_cast<float>(static_cast<double>(value) * scale);
}

// Converts n samples stride bytes apart; with a scale of 1.0 the narrowing
// alone gives the same float as the product. Runs go in blocks of fixed
// length, which the compiler vectorises without a cost model that would
// refuse a loop of unknown length. Frame 1 packs samples, 2 takes every
// other one (one channel of a stereo file, the common case), 0 takes the
// stride given.
template <int Format, int Frame>
void convert_run(const uint8_t* __restrict source, ptrdiff_t n, ptrdiff_t stride,
                 float* __restrict out, double scale)
{
    using S = Sample<Format>;
    const ptrdiff_t step = Frame ? Frame * S::size : stride;
    ptrdiff_t i = 0;
    if constexpr (Frame == 1) {
        if (scale == 1.0) {
            for (; i + BLOCK <= n; i += BLOCK)
                for (ptrdiff_t j = 0; j < BLOCK; ++j)
                    out[i + j] = static_cast<float>(S::load(source + (i + j) * step));
        } else {
            for (; i + BLOCK <= n; i += BLOCK)
                for (ptrdiff_t j = 0; j < BLOCK; ++j)
                    out[i + j] = convert_one(S::load(source + (i + j) * step), scale);
        }
    } else if constexpr (Frame == 2) {
        // Both channels of a block convert as one packed run, and every
        // other result is kept. The block's last sample read belongs to the
        // next frame, so the loop stops one frame before the run's end.
        float both[2 * BLOCK];
        for (; i + BLOCK < n; i += BLOCK) {
            const uint8_t* block = source + i * step;
            if (scale == 1.0)
                for (ptrdiff_t k = 0; k < 2 * BLOCK; ++k)
                    both[k] = static_cast<float>(S::load(block + k * S::size));
            else
                for (ptrdiff_t k = 0; k < 2 * BLOCK; ++k)
                    both[k] = convert_one(S::load(block + k * S::size), scale);
            for (ptrdiff_t j = 0; j < BLOCK; ++j)
                out[i + j] = both[2 * j];
        }
    }
    for (; i < n; ++i)
        out[i] = scale == 1.0 ? static_cast<float>(S::load(source + i * step))
                              : convert_one(S::load(source + i * step), scale);
}

struct Conversion {
    int size;
    RunRoutine packed;
    RunRoutine stereo;
    RunRoutine strided;
};

template <int Format>
constexpr Conversion conversion_of()
{
    return {Sample<Format>::size, convert_run<Format, 1>, convert_run<Format, 2>,
            convert_run<Format, 0>};
}

// The factor every sample of the call is multiplied by.
double sample_scale(const SoundInput* input)
{
    const bool instrument_gain = input->instrument && input->instrument->gain > 0.0f;
    const double gain = instrument_gain ? input->instrument->gain : 1.0;
    // A PEAK rescale gives way to an instrument gain; the two never combine.
    double float_scale = 32767.0;
    if (input->peak_scaled && !instrument_gain)
        float_scale *= input->peak_scale;
    // Chunk formats hold 32-bit data at full scale; native data is taken to
    // be on the 16-bit scale already.
    const bool chunk_format = input->file_type >= FILE_TYPE_AIFF && input->file_type <= FILE_TYPE_AIFC;
    switch (input->format) {
    case SAMPLE_INT8: return 256.0 * gain;
    case SAMPLE_INT32: return chunk_format ? gain / 65536.0 : gain;
    case SAMPLE_FLOAT32: return chunk_format ? float_scale * gain : gain;
    case SAMPLE_UINT8: return 256.0;
    default: return gain;
    }
}

bool choose_conversion(int format, Conversion* conversion)
{
    switch (format) {
    case SAMPLE_INT8: *conversion = conversion_of<SAMPLE_INT8>(); return true;
    case SAMPLE_MULAW: *conversion = conversion_of<SAMPLE_MULAW>(); return true;
    case SAMPLE_INT16: *conversion = conversion_of<SAMPLE_INT16>(); return true;
    case SAMPLE_INT32: *conversion = conversion_of<SAMPLE_INT32>(); return true;
    case SAMPLE_FLOAT32: *conversion = conversion_of<SAMPLE_FLOAT32>(); return true;
    case SAMPLE_UINT8: *conversion = conversion_of<SAMPLE_UINT8>(); return true;
    default: return false;
    }
}

} // namespace

int fetch_samples(int fd, float* output, int count, SoundInput* input)
{
    Conversion conversion;
    if (!choose_conversion(input->format, &conversion)) {
        print_stdout(message_text(648), sample_format_name(input->format));
        return -1;
    }
    if (count <= 0)
        return 0;
    const double scale = sample_scale(input);
    const ptrdiff_t size = conversion.size;
    uint8_t* const buffer = input->buffer.data();
    uint8_t* pos = input->read_pos;
    uint8_t* end = input->buffer_end;

    // Refills once fewer bytes than a sample are left: a partial sample can
    // only be the end of the data, and is dropped rather than completed from
    // stale bytes.
    auto exhausted = [&]() {
        if (pos && end && end - pos >= size)
            return false;
        int got = read_sound_bytes(fd, buffer, SOUND_READ_SIZE, input);
        if (got <= 0)
            return true;
        pos = buffer;
        end = buffer + got;
        return false;
    };

    ptrdiff_t delivered = 0;
    const int channels = input->file_channels;
    if (channels <= 1 || input->channel == ALL_CHANNELS) {
        while (delivered < count && !exhausted()) {
            ptrdiff_t n = std::min<ptrdiff_t>((end - pos) / size, count - delivered);
            conversion.packed(pos, n, size, output + delivered, scale);
            pos += n * size;
            delivered += n;
        }
    } else {
        // One channel: count whole frames are scanned and the sample at
        // position channel of each is delivered. A channel beyond the file's
        // is never met, as with a position counter.
        const ptrdiff_t frame = size * channels;
        const int wanted = input->channel - 1;
        const bool delivers = wanted >= 0 && wanted < channels;
        const RunRoutine run = channels == 2 ? conversion.stereo : conversion.strided;
        int64_t remaining = static_cast<int64_t>(count) * channels;
        int phase = 0;
        while (remaining > 0 && !exhausted()) {
            if (phase == 0 && end - pos >= frame) {
                ptrdiff_t frames = std::min<int64_t>((end - pos) / frame, remaining / channels);
                if (delivers)
                    run(pos + wanted * size, frames, frame, output + delivered, scale);
                pos += frames * frame;
                delivered += delivers ? frames : 0;
                remaining -= static_cast<int64_t>(frames) * channels;
                continue;
            }
            // A frame split by the end of the buffer goes sample by sample.
            if (phase == wanted) {
                conversion.packed(pos, 1, size, output + delivered, scale);
                ++delivered;
            }
            pos += size;
            phase = phase + 1 == channels ? 0 : phase + 1;
            --remaining;
        }
    }

    input->read_pos = pos;
    input->buffer_end = end;
    std::fill(output + delivered, output + count, 0.0f);
    return static_cast<int>(delivered);
}

bool sound_file_can_hold(const SoundInput* input, int fd, int32_t frames)
{
    struct stat status;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (frames <= 0 || input->frame_size <= 0 || at < 0 || fstat(fd, &status) != 0)
        return true;
    const int64_t buffered = input->buffer_end > input->read_pos ? input->buffer_end - input->read_pos : 0;
    // One byte of the last frame counts: a single channel needs no more.
    return int64_t{frames - 1} * input->frame_size < buffered + (status.st_size - at);
}
