// AIFF-C headers of 32-bit float samples: reading, writing, completing.
#pragma once

#include <cstdint>

#include "records.h"

constexpr uint32_t AIFC_VERSION = 0xA2805140;

int file_is_aifc(int fd);
int read_aifc_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input);
// Returns the header length.
int write_aifc_header(int fd, int sample_bytes, int channels, double rate);
// Returns the end of the data, where it leaves the position.
int update_aifc_header(int fd, int data_bytes, int verbose);
// values: overall peak, then one value per output channel (room for 9).
void fill_perf_peaks(float* values);
void set_aifc_float_format(int channels, int sample_bytes);
int is_aifc_form_id(uint32_t word);
