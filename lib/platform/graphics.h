// A small graphics library for the graphic display: one 640 x 480 screen of
// 16 colours held as an in-memory picture. When the build found Xlib and an X
// display can be opened, the graphics mode is a fixed-size window showing the
// picture; key reads stay on standard input.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct VideoConfig {
    int16_t x_pixels;
    int16_t y_pixels;
    int16_t text_columns;
    int16_t text_rows;
    int16_t colours;
    int16_t bits_per_pixel;
    int16_t pages;
    int16_t mode;
    int16_t adapter;
    int16_t monitor;
    int16_t memory;
};

// Mode numbers for gfx_set_video_mode.
constexpr int16_t VIDEO_BEST_GRAPHICS = -3;
constexpr int16_t VIDEO_START_MODE = -1;

constexpr int16_t MONITOR_MONOCHROME = 1;
constexpr int16_t MONITOR_COLOUR = 2;

constexpr int16_t RECTANGLE_OUTLINE = 2;
constexpr int16_t CLEAR_WHOLE_SCREEN = 0;

constexpr uint16_t LINE_SOLID = 0xFFFF;

// Returns the new mode's rows of text, 0 when the mode cannot be set.
int16_t gfx_set_video_mode(int16_t mode);
void gfx_get_video_config(VideoConfig& config);
// colour: 0x00BBGGRR, each level 0 to 63. Returns the previous one.
int32_t gfx_set_background_colour(int32_t colour);
// Reduced to the mode's number of colours. Returns the previous pixel value.
int16_t gfx_set_colour(int16_t pixel);
void gfx_clear_screen(int16_t area);
// Bit 15 first: a set bit draws the pixel, a clear one leaves it.
void gfx_set_line_style(uint16_t pattern);
void gfx_rectangle(int16_t control, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void gfx_move_to(int16_t x, int16_t y);
void gfx_line_to(int16_t x, int16_t y);
// Row and column of text cells, counted from 1.
void gfx_set_text_position(int16_t row, int16_t column);
void gfx_output_text(const char* text);

// Back to the start-up mode from a signal handler: async-signal-safe.
void gfx_restore_mode_from_signal();

// Where graphics mode goes: an X window when one can be opened (the
// default), the in-memory picture only (always available), or nowhere
// (setting a graphics mode fails).
enum class GraphicsScreen { window, memory, none };
void gfx_select_screen(GraphicsScreen screen);
// The monitor the configuration reports; a monochrome one shows greys.
void gfx_set_monitor(int16_t monitor);
// Writes "graphics\n" or "text\n" to fd at every mode switch (-1: off).
void gfx_trace_modes(int fd);

// What has been drawn since graphics mode was last set. The picture stays
// after the return to text mode, until the next graphics mode.
struct PictureLine {
    int16_t x1, y1, x2, y2;
    uint16_t style;
    int16_t colour;
};

struct PictureRectangle {
    int16_t control;
    int16_t x1, y1, x2, y2;
    uint16_t style;
    int16_t colour;
};

struct PictureText {
    int16_t row, column;
    int16_t colour;
    std::string text;
};

struct Picture {
    int16_t width = 0;
    int16_t height = 0;
    bool graphics_mode = false;
    std::vector<uint8_t> pixels;             // pixel values, row-major
    std::array<uint32_t, 16> palette{};      // 0x00RRGGBB per pixel value
    std::vector<PictureLine> lines;          // line_to calls, in order
    std::vector<PictureRectangle> rectangles;
    std::vector<PictureText> texts;
};

const Picture& gfx_picture();
uint8_t gfx_pixel(int x, int y);
// A binary PPM of the picture, for a person to look at.
bool gfx_save_picture(const char* path);
