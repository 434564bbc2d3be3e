// The character-plot driver: each window as 21 rows of 80 characters on
// standard output, copied to the log file.
#pragma once

#include "window.h"

constexpr int TEXT_PLOT_ROWS = 21;
constexpr int TEXT_PLOT_COLUMNS = 80;

extern const DisplayDriver text_plot_driver;
// Row-major, row 0 (values near the negated peak) first; shared by all
// windows and allocated by the first text_create_plot.
extern char* text_plot_grid;

void text_create_plot(DisplayWindow& window, const char* label);
void text_close_plot(DisplayWindow& window);
void text_render_plot(DisplayWindow& window);
