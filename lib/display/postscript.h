// The PostScript plot writer: every plotted window as a page of one file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "window.h"

// Printed on every page; spekto's own names.
extern const char* score_file_name;
extern const char* orch_file_name;

constexpr size_t EPS_PATH_SIZE = 128;
constexpr size_t EPS_DATE_SIZE = 32;
constexpr size_t AXIS_LABEL_SIZE = 32;

extern int eps_open_tried;
extern int eps_open;
extern int eps_page_count;
extern FILE* eps_file;
extern char eps_date[EPS_DATE_SIZE];

// Opens the file and writes its header on the first call only.
void open_eps_plot(DisplayWindow& window, const char* label);
void write_eps_page(DisplayWindow& window);
int close_eps_plot();
// Rounds both limits outward; the texts need AXIS_LABEL_SIZE characters.
void round_axis_limits(float* min, float* max, char* min_text, char* max_text);
void write_eps_axes(const char* x_start, const char* x_end, const char* y_min, const char* y_max);
