// The analysis frame loop: window, real FFT, polar form, phase advance and
// frequency for every hop of the input, one frame of AnalysisBin records
// appended to the analysis file per hop.
#pragma once

#include <cstdint>

#include "records.h"
#include "window.h"

// The data window through which every frame is plotted.
extern DisplayWindow spectrum_window;

// Returns the number of frames written; at least one.
int32_t analyse_frames(SoundInput* input, int input_handle, int output_handle,
                       int32_t planned_frames);

// The label, then count values, one line on verbose_file.
void print_frame_values(const float* values, int32_t count, const char* label);
