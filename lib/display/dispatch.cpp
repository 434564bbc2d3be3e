/*
 * Routes every window call to the driver that select_display_driver installs, which is why that
 * has to run first. A window is prepared once with its data and caption, then plotted once per
 * frame; plotting measures the samples before the driver and the optional PostScript writer draw
 * from the same fields. Polarity and scale_peak live in the window, so they carry over between
 * frames until it is prepared again.
 */
#include "dispatch.h"

#include "charplot.h"
#include "console.h"
#include "postscript.h"
#include "strings_database.h"
#include "vga.h"

void select_display_driver()
{
    if (!display_enabled) {
        print_stdout(message_text(705));
        display_driver = null_driver;
    } else if (!text_plot_forced && vga_init()) {
        display_driver = vga_driver;
    } else {
        print_stdout(message_text(820), message_text(text_plot_forced ? 1250 : 1078));
        display_driver = text_plot_driver;
    }
}

void prepare_plot_window(DisplayWindow& window, const float* data, int32_t points,
                         const char* caption, int16_t wait_flag, const char* label)
{
    if (!display_enabled)
        return;
    // Id 0 means no plot exists; text_create_plot sets -1, so preparing a window again resets its
    // fields without a second create.
    if (window.window_id == 0) {
        display_driver.create_plot(window, label);
        if (eps_plot_enabled)
            open_eps_plot(window, label);
    }
    window.data = data;
    window.points = points;
    size_t n = 0;
    for (; n < CAPTION_SIZE - 1 && caption[n]; ++n)
        window.caption[n] = caption[n];
    window.caption[n] = '\0';
    window.polarity = POLARITY_AUTO;
    window.max_value = window.min_value = window.peak = window.scale_peak = 0;
    window.reserved = 0;
    window.wait_flag = wait_flag;
}

void plot_window(DisplayWindow& window)
{
    if (!display_enabled)
        return;
    float max = window.data[0], min = window.data[0];
    for (int32_t i = 1; i < window.points; ++i) {
        float v = window.data[i];
        if (v > max)
            max = v;
        else if (v < min)
            min = v;
    }
    // The larger distance from zero on either side: -3 and 2 give 3.
    float peak = -min > max ? -min : max;
    window.max_value = max;
    window.min_value = min;
    window.peak = peak;
    if (peak > window.scale_peak)
        window.scale_peak = peak;

    // Polarity only widens: once bipolar it stays so, which keeps the drawn range steady between
    // frames.
    switch (window.polarity) {
    case POLARITY_AUTO:
        if (max > 0 && min < 0)
            window.polarity = POLARITY_BIPOLAR;
        else if (max > 0 || min >= 0)
            window.polarity = POLARITY_POSITIVE;
        else if (min < 0)
            window.polarity = POLARITY_NEGATIVE;
        // A first value that is not a number decides nothing yet.
        break;
    case POLARITY_POSITIVE:
        if (min < 0)
            window.polarity = POLARITY_BIPOLAR;
        break;
    case POLARITY_NEGATIVE:
        if (max > 0)
            window.polarity = POLARITY_BIPOLAR;
        break;
    default:
        break;
    }

    display_driver.render_plot(window);
    if (eps_plot_enabled)
        write_eps_page(window);
}

void close_plot_window(DisplayWindow& window)
{
    display_driver.close_plot(window);
}

// The PostScript trailer is written first; the result is the driver's alone.
int finish_display()
{
    if (eps_plot_enabled)
        close_eps_plot();
    return display_driver.finish();
}
