#include "block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "errors.h"
#include "open.h"
#include "sound_bytes.h"
#include "strings_database.h"

int block_length = 0;

namespace {

constexpr int BLOCK_LENGTH_LIMIT = 32767;
constexpr double FRAME_LIMIT = 2147483648.0;

// Data bytes of the last input begin_block_input opened (-1: not known),
// so that a rewind can let the chunk readers deliver its data again.
int64_t opened_data_bytes = -1;

int32_t saturate_to_int32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

int output_count_of(const SoundInput* input)
{
    return input->request && input->request->output_count ? *input->request->output_count : 0;
}

// One loop per format and output count: K samples of each frame go to the
// K output arrays, from element `at` on.
template <int K, typename Load>
void convert_run(SoundInput* input, int frames, int at, int sample_bytes, Load load)
{
    uint8_t* pos = input->read_pos;
    const int step = input->frame_size;
    for (int f = 0; f < frames; ++f) {
        for (int j = 0; j < K; ++j)
            input->outputs[j][at + f] = load(pos + j * sample_bytes);
        pos += step;
    }
    input->read_pos = pos;
}

// False when the frame cannot hold k samples (a record whose output count
// changed after it was opened): then nothing is converted.
template <typename Load>
bool convert_frames(SoundInput* input, int k, int frames, int at, int sample_bytes, Load load)
{
    if (k * sample_bytes > input->frame_size)
        return false;
    switch (k) {
    case 1: convert_run<1>(input, frames, at, sample_bytes, load); break;
    case 2: convert_run<2>(input, frames, at, sample_bytes, load); break;
    case 4: convert_run<4>(input, frames, at, sample_bytes, load); break;
    default: break;
    }
    return true;
}

// Samples are in host order here: read_sound_bytes swapped them.
bool convert(SoundInput* input, int k, int frames, int at, double float_scale)
{
    const bool chunk_format = input->file_type != FILE_TYPE_NATIVE;
    switch (input->format) {
    case SAMPLE_INT8:
        return convert_frames(input, k, frames, at, 1, [](const uint8_t* p) {
            return static_cast<float>(static_cast<int8_t>(*p) * 256);
        });
    case SAMPLE_MULAW:
        return convert_frames(input, k, frames, at, 1,
                       [](const uint8_t* p) { return static_cast<float>(MULAW_TABLE[*p]); });
    case SAMPLE_INT16:
        return convert_frames(input, k, frames, at, 2, [](const uint8_t* p) {
            int16_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(v);
        });
    case SAMPLE_INT32:
        return convert_frames(input, k, frames, at, 4, [chunk_format](const uint8_t* p) {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            // The chunk formats use the whole 32-bit range; native data is
            // on the 16-bit scale already.
            return chunk_format ? static_cast<float>(static_cast<double>(v) / 65536.0)
                                : static_cast<float>(v);
        });
    case SAMPLE_FLOAT32:
        return convert_frames(input, k, frames, at, 4, [chunk_format, float_scale](const uint8_t* p) {
            float v;
            std::memcpy(&v, p, sizeof v);
            return chunk_format ? static_cast<float>(static_cast<double>(v) * float_scale) : v;
        });
    case SAMPLE_UINT8:
        return convert_frames(input, k, frames, at, 1, [](const uint8_t* p) {
            return static_cast<float>(static_cast<int8_t>(*p ^ 0x80) * 256);
        });
    default:
        fatal_error_formatted(message_text(1207), sample_format_name(input->format));
    }
}

bool output_count_supported(int k)
{
    return k == 1 || k == 2 || k == 4;
}

void rewind_block_input(SoundInput* input)
{
    const float begin = input->begin_time ? *input->begin_time : 0.0f;
    const double skip_frames = std::trunc(static_cast<double>(input->sample_rate) * begin);
    if (!(skip_frames >= 0.0 && skip_frames < FRAME_LIMIT)) {
        format_error_text(message_text(1743), static_cast<double>(begin));
        input_status_hook(error_text);
        return;
    }
    const auto skip = static_cast<int64_t>(skip_frames);
    const int64_t skip_bytes = skip * input->frame_size;
    if (block_data_offset < 0 || !seek_to(input->block_fd, block_data_offset + skip_bytes)) {
        format_error_text(message_text(1208));
        input_status_hook(error_text);
        return;
    }
    // Data buffered from before the seek must not come first, and an input
    // that had reached its end must deliver again.
    input->read_pos = input->buffer.data();
    input->buffer_end = input->buffer.data();
    input->at_end = 0;
    if (opened_data_bytes > 0) {
        input->bytes_left = saturate_to_int32(std::max<int64_t>(0, opened_data_bytes - skip_bytes));
        const int64_t frames = input->frame_size > 0 ? opened_data_bytes / input->frame_size : 0;
        input->frames_left = saturate_to_int32(frames - skip);
    } else {
        input->bytes_left = -1;
        input->frames_left = -1;
    }
}

} // namespace

void begin_block_input(SoundInput* input)
{
    if (input->block_fd != 0) {
        rewind_block_input(input);
        return;
    }
    input->channel = ALL_CHANNELS;
    input->tool_mode = 0;
    int fd = open_sound_input(input);
    if (fd < 0) {
        input_status_hook(error_text);
        return;
    }
    opened_data_bytes = input_header.data_size > 0 ? input_header.data_size : -1;
    input->block_fd = fd;
    input_status_hook(reinterpret_cast<const char*>(&input->status_word));
}

void read_input_block(SoundInput* input)
{
    double float_scale = 32767.0;
    if (input->peak_scaled)
        float_scale *= input->peak_scale;
    if (!input->buffer_end || !input->read_pos || input->frame_size <= 0) {
        input_status_hook(message_text(1210));
        return;
    }
    const int k = output_count_of(input);
    if (!output_count_supported(k))
        return;
    const int length = std::clamp(block_length, 0, BLOCK_LENGTH_LIMIT);
    // An empty block reads nothing beyond what the buffer holds.
    if (length == 0)
        return;
    const int frame_size = input->frame_size;
    int stored = 0;

    while (!input->at_end) {
        const ptrdiff_t buffered = input->buffer_end - input->read_pos;
        const int whole = buffered > 0 ? static_cast<int>(buffered / frame_size) : 0;
        const int frames = std::min(whole, length - stored);
        if (frames > 0) {
            if (!convert(input, k, frames, stored, float_scale))
                return;
            stored += frames;
        }
        if (input->buffer_end - input->read_pos >= frame_size)
            return;
        // The buffer is used up, so that the end of the data shows in at_end
        // as soon as a block reaches it. What is left is less than a frame:
        // only the end of the data leaves a part of one, and it is no frame.
        int got = read_sound_bytes(input->block_fd, input->buffer.data(), SOUND_READ_SIZE, input);
        if (got <= 0) {
            input->at_end = 1;
            break;
        }
        input->read_pos = input->buffer.data();
        input->buffer_end = input->buffer.data() + got;
        if (stored == length)
            return;
    }

    for (int j = 0; j < k; ++j)
        std::fill(input->outputs[j] + stored, input->outputs[j] + length, 0.0f);
}
