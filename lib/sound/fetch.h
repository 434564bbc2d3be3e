// Sample fetching: the next samples of an open input as floats on the scale
// of 16-bit integers.
#pragma once

#include "records.h"

// Delivers count samples (every channel interleaved, or when the file has
// several channels and input->channel is 1 to 4, that channel of count
// frames). Entries past the samples delivered are 0.0. Returns the number
// delivered, or -1 (output untouched) for a format it cannot convert.
int fetch_samples(int fd, float* output, int count, SoundInput* input);

// Whether what is left of the file from the read position could deliver
// frames frames (the last of them may be short): a header that announces
// more than the file holds must not pass for the data it announces.
bool sound_file_can_hold(const SoundInput* input, int fd, int32_t frames);
