// WAV headers: reading, writing and completing at close, and the
// little-endian byte-order operations.
#pragma once

#include <cstdint>

#include "records.h"

uint16_t to_little_endian_16(uint16_t value);
uint32_t to_little_endian_32(uint32_t value);
uint16_t from_little_endian_16(uint16_t value);
uint32_t from_little_endian_32(uint32_t value);
float swap_float_le(uint32_t word);
float float_from_little_endian(uint32_t word);

int is_riff_id(uint32_t word);
int read_wav_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                    SoundInput* input);
// Returns the header length (the position of the first sample byte).
int write_wav_header(int fd, int sample_bytes, int channels, double rate);
// Returns the position it goes back to, the end of the data.
int update_wav_header(int fd, int data_bytes, int verbose);
