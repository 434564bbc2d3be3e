// What a tool calls to show a data window once per frame.
#pragma once

#include <cstdint>

#include "window.h"

// Once, before any other call below.
void select_display_driver();
void prepare_plot_window(DisplayWindow& window, const float* data, int32_t points,
                         const char* caption, int16_t wait_flag, const char* label);
// The window must hold at least one value.
void plot_window(DisplayWindow& window);
void close_plot_window(DisplayWindow& window);
int finish_display();
