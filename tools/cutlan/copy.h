// The sound work of cutlan: opening the whole input and copying a section
// of its sample frames, as raw bytes, into the output soundfile.
#pragma once

constexpr int COPY_BLOCK_FRAMES = 4096;
constexpr int COPY_BUFFER_BYTES = 16384;

// Opens the whole input into input_sound and reports its length; returns
// its handle or a negative value.
int open_whole_sound(const char* name);
// Copies sample_count frames from start_sample on, then completes the
// output header for the bytes copied. The output header must be written.
void copy_section(int input, int output);
