// PEAK chunk: writing and reading, in the byte order of the file that holds
// it (big-endian in AIFF and AIFF-C, little-endian in WAV).
#pragma once

#include <cstdint>

#include "records.h"

constexpr uint32_t PEAK_VERSION = 1;

// Writes a big-endian PEAK chunk for output_channels channels at the current
// position; returns its length, 8 * n + 16, or 0 when a write fails.
int write_aiff_peak_chunk(int fd, int verbose);
// The same chunk little-endian: 0, or 1 when a write fails.
int write_wav_peak_chunk(int fd, int verbose);
// The little-endian chunk a new WAV header holds until its update: time
// stamp 0 and every entry 0.0 at frame 0. Returns 0 when a write fails.
int write_blank_wav_peak_chunk(int fd);
float float_from_big_endian(uint32_t word);

// The value written for channel i: channel_peaks[i] * 2^-15, clamped by
// default_sample_format.
float peak_value_to_write(int channel);

// How one reader takes its PEAK chunk: byte order, its message numbers, and
// how a read cut short is told.
struct PeakMessages {
    int size;     // size differs from 8 * channels + 8
    int order;    // PEAK before COMM
    int version;  // version is not 1
    // WAV fields are read straight from the handle, with messages of their
    // own for a version, time stamp or entry cut short; the FORM readers go
    // through read_sound_bytes and name the chunk cut short.
    bool wav = false;
    int version_cut = 0;
    int stamp_cut = 0;
    const char* entry_cut = nullptr;
};

// The PEAK reading steps: fd is at the version field, size is the chunk
// size from its header. Fills header's peak_time, peaks and has_peak, and
// input's peak_scale and peak_scaled.
void read_peak_chunk(int fd, const char* name, uint32_t size, bool comm_read, SoundHeader* header,
                     SoundInput* input, const PeakMessages& messages);
