// PEAK chunk: writing (big-endian) and the reading steps the readers share.
#pragma once

#include <cstdint>

#include "records.h"

constexpr uint32_t PEAK_VERSION = 1;

// Writes a big-endian PEAK chunk for output_channels channels at the current
// position; returns its length, 8 * n + 16, or 0 when a write fails.
int write_aiff_peak_chunk(int fd, int verbose);
float float_from_big_endian(uint32_t word);

// The value written for channel i: channel_peaks[i] * 2^-15, clamped by
// default_sample_format.
float peak_value_to_write(int channel);

// Message numbers of one reader's PEAK checks.
struct PeakMessages {
    int size;     // size differs from 8 * channels + 8
    int order;    // PEAK before COMM
    int version;  // version is not 1
};

// The PEAK reading steps of the AIFF and AIFF-C readers: fd is at the
// version field, size is the chunk size from its header. Fills header's
// peak_time, peaks and has_peak, and input's peak_scale and peak_scaled.
void read_aiff_peak_chunk(int fd, const char* name, uint32_t size, bool comm_read,
                          SoundHeader* header, SoundInput* input, const PeakMessages& messages);

// Printing and rescale shared with the WAV reader: messages 1513, 1514 and
// 1516, has_peak, peak_scale. largest is the largest value read.
void report_peak_chunk(SoundHeader* header, SoundInput* input, int stored, float largest);
