// Records, codes and program-wide settings of the soundfile library.
#pragma once

#include <array>
#include <cstdint>

// Sample-format codes: 256 + n.
constexpr int32_t SAMPLE_INT8 = 257;
constexpr int32_t SAMPLE_BYTE_UNSUPPORTED = 258;
constexpr int32_t SAMPLE_MULAW = 259;
constexpr int32_t SAMPLE_INT16 = 260;
constexpr int32_t SAMPLE_INT32 = 261;
constexpr int32_t SAMPLE_FLOAT32 = 262;
constexpr int32_t SAMPLE_UINT8 = 263;
constexpr int32_t SAMPLE_3_BYTE = 264;
constexpr int32_t SAMPLE_8_BYTE = 265;
// The bit a format request of n gets added.
constexpr int32_t SAMPLE_FORMAT_BIT = 256;

// Bytes per sample, indexed by the code's low four bits.
extern const std::array<int32_t, 8> FORMAT_SIZES;

// File-type codes.
constexpr int32_t FILE_TYPE_NATIVE = 0;
constexpr int32_t FILE_TYPE_AIFF = 1;
constexpr int32_t FILE_TYPE_WAV = 2;
constexpr int32_t FILE_TYPE_AIFC = 3;

// file_number points at this when the input is named by its request.
constexpr float NO_FILE_NUMBER = 1048575.0f;
constexpr int16_t ALL_CHANNELS = 9;
constexpr int MAX_PEAK_CHANNELS = 256;

// Each fill of SoundInput::buffer reads at most SOUND_READ_SIZE bytes; the
// extra room holds a partial sample left at the end of the data.
constexpr int SOUND_READ_SIZE = 4096;
constexpr int SOUND_BUFFER_ROOM = 4100;

// G.711 mu-law expansion of each 8-bit code to a 16-bit linear value.
extern const std::array<int16_t, 256> MULAW_TABLE;

struct InputRequest {
    const char* name;       // as given, maybe quoted; null: default_input_names[0]
    int16_t* output_count;  // requested output channels: 0, 1, 2, 4, 6 or 8
};
extern InputRequest input_request;

struct PeakEntry {
    float value;        // peak magnitude, 1.0 = full scale
    uint32_t position;  // sample frame of the peak
};

struct InstrumentInfo {
    float base_frequency;
    float gain;  // linear; applied by fetching when above 0
    int16_t sustain_mode;
    int16_t release_mode;
    int32_t sustain_begin;
    int32_t sustain_end;
    int32_t release_begin;
    int32_t release_end;
    float perf_peak;
    std::array<float, 8> perf_channel_peaks;
};

struct SoundHeader {
    int32_t sample_rate;
    int32_t channels;
    int32_t sample_size;
    int32_t format;
    int32_t data_offset;  // negative: position not available
    int32_t file_type;
    InstrumentInfo* instrument;
    int32_t data_size;
    int32_t first_word_read;  // 1: headerless, first_word belongs to the data
    uint32_t first_word;      // the first four bytes, in file order
    uint32_t peak_time;
    int32_t reader_flag;
    std::array<PeakEntry, MAX_PEAK_CHANNELS> peaks;
    int32_t has_peak;
};
// Filled by read_sound_header; overwritten by every open.
extern SoundHeader input_header;

using ByteSwapRoutine = void (*)(uint8_t* buffer, int count);

struct SoundInput {
    InputRequest* request;
    std::array<float*, 4> outputs;
    float* file_number;
    float* begin_time;
    float* format_request;
    int16_t format;
    int16_t channel;
    int16_t file_channels;
    int16_t frame_size;
    int16_t file_type;
    int16_t tool_mode;
    int16_t at_end;
    int32_t sample_rate;
    int32_t bytes_left;
    int32_t frames_left;
    int32_t frames_to_read;
    InstrumentInfo* instrument;
    ByteSwapRoutine byte_swap;
    int32_t status_word;
    int block_fd;
    uint8_t* read_pos;
    uint8_t* buffer_end;
    std::array<uint8_t, SOUND_BUFFER_ROOM> buffer;
    float peak_scale;
    int32_t peak_scaled;
};

// Output settings, read by the header writers.
extern int output_file_type;
extern int output_format;
extern int output_sample_size;
extern int output_channels;
extern float system_sample_rate;
extern int peak_chunk_wanted;
extern int default_sample_format;
extern std::array<float, MAX_PEAK_CHANNELS> channel_peaks;
extern std::array<float, MAX_PEAK_CHANNELS> channel_peaks_b;
extern std::array<float, MAX_PEAK_CHANNELS> channel_peaks_c;
extern std::array<uint32_t, MAX_PEAK_CHANNELS> channel_peak_frames;

// Name of a format (codes 257 to 263); ends the program for any other code.
const char* sample_format_name(int code);
// Bytes per sample of a format; ends the program for codes above 265.
int sample_format_size(int code);
// In-place byte swap of the whole 16- or 32-bit samples of count bytes.
void swap_samples_16(uint8_t* buffer, int count);
void swap_samples_32(uint8_t* buffer, int count);
