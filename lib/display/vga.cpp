/*
 * Draws a window as a curve in a bordered plot area and offers this as a display driver through
 * the vga_driver table. vga_init has to run first: it enters graphics mode, installs the signal
 * handlers and reads the screen size that rendering relies on. Each render enters graphics mode,
 * draws, waits for a key and goes back to text mode. in_graphics_mode tells the closing functions
 * and the signal handler whether text mode still has to be restored.
 */
#include "vga.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "format.h"
#include "graphics.h"
#include "platform.h"
#include "strings_database.h"

namespace {

constexpr int16_t MARGIN = 10;
constexpr int32_t BACKGROUND_BLUE = 0x2A0000;
constexpr int32_t BACKGROUND_BLACK = 0;
constexpr int16_t DRAWING_COLOUR = 0x2A2A;
constexpr uint16_t LINE_DASHED = 0xCCCC;
constexpr size_t LINE_BUFFER_SIZE = 100;

VideoConfig screen_config;
int16_t graphics_rows = 0;
// Shared with the signal handler, which can interrupt the other code between two statements.
volatile std::sig_atomic_t in_graphics_mode = 0;
int16_t plot_width = 0;
int16_t plot_height = 0;
int first_plot_pending = 0;
// Suppresses only the prompt before the first plot; the wait for a key after each plot remains.
int no_wait = 0;

constexpr int HANDLED_SIGNALS[] = {SIGABRT, SIGTERM, SIGFPE, SIGILL, SIGSEGV, SIGINT};

// A 16-bit screen coordinate from a value that may be huge or not a number
// (a value far above scale_peak, a NaN in the data): never converted
// unbounded.
int16_t to_coordinate(double value)
{
    // Has to come first: both range checks are false for a NaN, which would then reach the cast,
    // where the result is undefined.
    if (std::isnan(value))
        return 0;
    double t = std::trunc(value);
    if (t < -32768.0)
        return -32768;
    if (t > 32767.0)
        return 32767;
    return static_cast<int16_t>(t);
}

// Does nothing once text mode is back, so closing and finishing can both call it. The flag is
// cleared first so that a signal during the switch does not restore the mode a second time.
void leave_graphics_mode()
{
    if (in_graphics_mode) {
        in_graphics_mode = 0;
        gfx_set_video_mode(VIDEO_START_MODE);
    }
}

} // namespace

// Returns 1 when a graphics mode was set and 0 when none is available; the signal handlers and the
// prompt settings are in place either way.
int vga_init()
{
    graphics_rows = gfx_set_video_mode(VIDEO_BEST_GRAPHICS);
    if (graphics_rows > 0)
        in_graphics_mode = 1;
    for (int s : HANDLED_SIGNALS) {
        if (std::signal(s, vga_signal_handler) == SIG_ERR) {
            std::perror(message_text(275));
            std::abort();
        }
    }
    first_plot_pending = 1;
    const char* nostop = platform_getenv("MVNOSTOP");
    no_wait = nostop && std::strcmp(nostop, "yes") == 0 && isatty(STDIN_FILENO);
    if (graphics_rows > 0) {
        gfx_get_video_config(screen_config);
        return 1;
    }
    return 0;
}

// Has nothing to prepare, as vga_render_plot sets the mode and clears the screen itself for each
// plot.
void vga_create_plot(DisplayWindow&, const char*)
{
}

void vga_render_plot(DisplayWindow& window)
{
    if (first_plot_pending && !no_wait) {
        print_stderr(message_text(189));
        std::getchar();
        first_plot_pending = 0;
    }

    gfx_set_video_mode(VIDEO_BEST_GRAPHICS);
    // A margin is taken off at both sides, so a 640 by 480 screen leaves 620 by 460 pixels.
    plot_width = static_cast<int16_t>(screen_config.x_pixels - 2 * MARGIN);
    plot_height = static_cast<int16_t>(screen_config.y_pixels - 2 * MARGIN);
    in_graphics_mode = 1;

    gfx_set_background_colour(screen_config.monitor == MONITOR_MONOCHROME ? BACKGROUND_BLACK
                                                                           : BACKGROUND_BLUE);
    gfx_set_colour(DRAWING_COLOUR);
    gfx_clear_screen(CLEAR_WHOLE_SCREEN);

    gfx_set_line_style(LINE_SOLID);
    gfx_rectangle(RECTANGLE_OUTLINE, MARGIN, MARGIN, static_cast<int16_t>(plot_width + MARGIN),
                  static_cast<int16_t>(plot_height + MARGIN));

    // One value has no width to spread over and a scale_peak of 0 no height:
    // both scales are then 0, a stroke at the left border and a flat line.
    float x_step = window.points > 1
                       ? static_cast<float>(static_cast<double>(plot_width) / (window.points - 1))
                       : 0.0f;
    float y_scale = window.scale_peak > 0.0f
                        ? static_cast<float>(plot_height / static_cast<double>(window.scale_peak))
                        : 0.0f;

    int16_t base_y;
    if (window.polarity == POLARITY_BIPOLAR) {
        base_y = static_cast<int16_t>(plot_height / 2 + MARGIN);
        gfx_set_line_style(LINE_DASHED);
        gfx_move_to(MARGIN + 1, base_y);
        gfx_line_to(static_cast<int16_t>(plot_width + MARGIN - 1), base_y);
        gfx_set_line_style(LINE_SOLID);
        // scale_peak now has only half the height to itself: with 460 rows and a scale_peak of 2
        // the scale drops from 230 to 115 pixels per unit.
        y_scale /= 2;
    } else {
        base_y = static_cast<int16_t>(plot_height + MARGIN);
    }

    // The first stroke runs from the base line at the left border to the first value, so even a
    // single value draws a line.
    gfx_move_to(MARGIN, base_y);
    for (int32_t i = 0; i < window.points; ++i) {
        int16_t x = to_coordinate(MARGIN + std::trunc(static_cast<double>(i) * x_step));
        // Screen rows count downwards, so the scaled value is subtracted: with base_y 470 and 115
        // pixels per unit, 1 lands at 355.
        int16_t y = to_coordinate(base_y - std::trunc(static_cast<double>(window.data[i]) * y_scale));
        gfx_line_to(x, y);
    }

    char line[LINE_BUFFER_SIZE];
    format_into(line, sizeof line, message_text(49), window.caption, window.points,
                static_cast<double>(window.scale_peak));
    gfx_set_text_position(static_cast<int16_t>(screen_config.text_rows - 8), 5);
    gfx_output_text(line);
    gfx_set_text_position(static_cast<int16_t>(screen_config.text_rows - 4), 5);
    gfx_output_text(message_text(499));

    std::getchar();
    in_graphics_mode = 0;
    gfx_set_video_mode(VIDEO_START_MODE);
}

void vga_close_plot(DisplayWindow&)
{
    leave_graphics_mode();
}

int vga_finish()
{
    leave_graphics_mode();
    return 0;
}

void vga_reserved_hook()
{
}

void vga_reserved_setup(ReservedRecord&, int32_t, int32_t)
{
}

// Ends the process with status 1 for each handled signal, restoring text mode first if the flag is
// set.
void vga_signal_handler(int)
{
    // Only async-signal-safe calls: exit() would run the exit handlers and
    // the stream flushes from inside whatever the signal interrupted.
    if (in_graphics_mode) {
        in_graphics_mode = 0;
        gfx_restore_mode_from_signal();
    }
    _exit(1);
}

// The entries are matched by position, so their order must follow the members of DisplayDriver.
const DisplayDriver vga_driver = {
    vga_reserved_hook, vga_finish, vga_reserved_setup,
    vga_close_plot, vga_create_plot, vga_render_plot,
};
