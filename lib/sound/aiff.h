// AIFF headers: reading, writing and completing at close.
#pragma once

#include <cstdint>

#include "records.h"

// Peeks at the form type after the first word; the position is kept.
int file_is_aiff(int fd);
int read_aiff_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input);
// Returns the header length.
int write_aiff_header(int fd, int sample_bytes, int channels, double rate);
// Returns the end of the file, where it leaves the position.
int update_aiff_header(int fd, int data_bytes, int verbose);
