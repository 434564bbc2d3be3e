// Data windows, the table of display driver operations and the display
// settings through which a tool, the drivers and the PostScript writer meet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Sign pattern of the data plotted so far; decided at a window's first plot.
constexpr int16_t POLARITY_AUTO = 0;
constexpr int16_t POLARITY_NEGATIVE = 1;
constexpr int16_t POLARITY_POSITIVE = 2;
constexpr int16_t POLARITY_BIPOLAR = 3;

// 59 characters and the NUL.
constexpr size_t CAPTION_SIZE = 60;

struct DisplayWindow {
    int32_t window_id;
    const float* data;
    int32_t points;
    char caption[CAPTION_SIZE];
    int16_t wait_flag;
    int16_t polarity;
    float max_value;
    float min_value;
    float peak;
    float scale_peak;
    int32_t reserved;
};

using ReservedRecord = std::array<int32_t, 6>;

struct DisplayDriver {
    void (*reserved_hook)();
    int (*finish)();
    void (*reserved_setup)(ReservedRecord& record, int32_t a, int32_t b);
    void (*close_plot)(DisplayWindow& window);
    void (*create_plot)(DisplayWindow& window, const char* label);
    void (*render_plot)(DisplayWindow& window);
};

// The installed driver; the null driver until select_display_driver runs,
// so that no slot is ever empty.
extern DisplayDriver display_driver;
extern const DisplayDriver null_driver;

extern int display_enabled;
extern int text_plot_forced;
extern int eps_plot_enabled;
extern const char* eps_base_name;

// The null driver's operations; the character plot shares the last three.
void null_plot_op(DisplayWindow& window);
void null_plot_op(DisplayWindow& window, const char* label);
int finish_noop();
void reserved_hook_noop();
void reserved_setup_default(ReservedRecord& record, int32_t a, int32_t b);
