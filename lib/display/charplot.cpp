#include "charplot.h"

#include <cmath>
#include <cstdio>

#include "console.h"
#include "errors.h"
#include "strings_database.h"

char* text_plot_grid = nullptr;

namespace {

constexpr int ZERO_ROW = 10;
constexpr char QUARTER_MARKS[4] = {'_', '.', '-', '\''};

char& cell(int row, int column)
{
    return text_plot_grid[row * TEXT_PLOT_COLUMNS + column];
}

// trunc(x) + offset kept within [low, high]; a NaN gives fallback. Values
// that are not finite, or a subnormal peak that makes the scale infinite,
// would otherwise index outside the grid.
int bounded_trunc(double x, int offset, int low, int high, int fallback)
{
    if (std::isnan(x))
        return fallback;
    double t = std::trunc(x) + offset;
    if (t < low)
        return low;
    if (t > high)
        return high;
    return static_cast<int>(t);
}

void put_both(int c)
{
    std::putc(c, stdout);
    if (log_file)
        std::putc(c, log_file);
}

} // namespace

void text_create_plot(DisplayWindow& window, const char*)
{
    window.window_id = -1;
    if (!text_plot_grid)
        text_plot_grid = static_cast<char*>(allocate(TEXT_PLOT_ROWS * TEXT_PLOT_COLUMNS));
}

void text_close_plot(DisplayWindow& window)
{
    window.window_id = 0;
}

void text_render_plot(DisplayWindow& window)
{
    print_stdout(message_text(75), window.caption, window.points,
                 static_cast<double>(window.peak));
    if (window.peak == 0.0f)
        return;
    // Render without a create_plot before it: the grid is still needed.
    if (!text_plot_grid)
        text_plot_grid = static_cast<char*>(allocate(TEXT_PLOT_ROWS * TEXT_PLOT_COLUMNS));
    for (int i = 0; i < TEXT_PLOT_ROWS * TEXT_PLOT_COLUMNS; ++i)
        text_plot_grid[i] = ' ';

    // The scale is stored as a float; the product and sum are formed in
    // double, which decides the row of a value equal to the peak.
    float scale = static_cast<float>(40.0 / static_cast<double>(window.peak));
    int32_t step = (window.points - 1) / TEXT_PLOT_COLUMNS + 1;
    int column = 0;
    for (int32_t i = 0; i < window.points && column < TEXT_PLOT_COLUMNS; i += step, ++column) {
        cell(ZERO_ROW, column) = '_';
        double v = static_cast<double>(window.data[i]) * scale + 40.0;
        if (std::isnan(v))
            continue;  // no row: the column keeps its zero line only
        int f = bounded_trunc(v, 0, 0, 4 * (TEXT_PLOT_ROWS - 1), 0);
        cell(f / 4, column) = QUARTER_MARKS[f % 4];
    }

    double peak = window.peak;
    int top = bounded_trunc(10.0 * window.max_value / peak, 10, -1, TEXT_PLOT_ROWS - 1,
                            TEXT_PLOT_ROWS - 1);
    int bottom = bounded_trunc(10.0 * window.min_value / peak, 9, 0, TEXT_PLOT_ROWS, 0);
    for (int row = top; row >= bottom; --row) {
        int last = TEXT_PLOT_COLUMNS - 1;
        while (last >= 0 && cell(row, last) == ' ')
            --last;
        for (int c = 0; c <= last; ++c)
            put_both(cell(row, c));
        put_both('\n');
    }
}

const DisplayDriver text_plot_driver = {
    reserved_hook_noop, finish_noop, reserved_setup_default,
    text_close_plot, text_create_plot, text_render_plot,
};
