// Block input: up to four channels of a soundfile read block by block into
// one float array per channel.
#pragma once

#include "records.h"

// Frames per block; below 32768. Nothing sets it, so every block is empty.
extern int block_length;

// Opens the input outside tool mode, or seeks an open one back to its begin
// time. Reports through input_status_hook only.
void begin_block_input(SoundInput* input);
// Fills outputs[0..k) (k = the request's output count: 1, 2 or 4) with the
// next block_length frames, zeros past the end of the data.
void read_input_block(SoundInput* input);
