// kernix: an impulse-response soundfile into a convolution analysis file,
// the Fourier transform of each channel zero-padded for linear convolution.
#pragma once

#include <cstdint>

#include "records.h"
#include "vectors.h"

constexpr int32_t CONVOLUTION_MAGIC = 666;
// The fixed fields, before the info bytes.
constexpr int32_t CONVOLUTION_FIXED_BYTES = 36;
constexpr int32_t CONVOLUTION_HEADER_BYTES = 40;
constexpr int32_t ANALYSIS_DATA_FORMAT = 36;

// The file's header as it lies on disk (host order); the info bytes follow
// the fixed fields, four of them in every file kernix writes.
struct ConvolutionHeader {
    int32_t magic;
    int32_t header_bytes;
    int32_t data_bytes;
    int32_t data_format;
    float sample_rate;
    int32_t source_channels;
    int32_t channel;  // 1 to 4, or ALL_CHANNELS
    int32_t impulse_frames;
    int32_t format_word;
    uint8_t info_bytes[4];
};
static_assert(sizeof(ConvolutionHeader) == CONVOLUTION_HEADER_BYTES);

extern const Complex* impulse_twiddles;

// Returns 0 after a complete run; every error ends the program.
int kernix_main(int argc, char** argv);
// Usage, option and input errors, and refused output names: the text, the
// usage, exit status 1.
[[noreturn]] void kernix_error(const char* text);

// 0, or -3 when no memory is available (nothing is stored then).
int convolution_alloc_header(ConvolutionHeader** header, int32_t data_bytes, int32_t data_format,
                             float sample_rate, int32_t source_channels, int32_t channel,
                             int32_t impulse_frames, int32_t format_word, int32_t info_count);

// Fetches, scales, transforms and writes the spectrum of each analysed
// channel; n is the transform size.
void write_impulse_spectra(SoundInput* input, const ConvolutionHeader* header, int32_t n,
                           int input_handle, int output_handle);

// A listing for inspection.
void dump_float_buffer(const float* buffer, int32_t count, const char* label);
