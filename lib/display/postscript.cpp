/*
 * Writes plotted windows as PostScript text, one page per call of write_eps_page, into a single
 * file. open_eps_plot creates it and sets eps_open; while that flag is 0 the page and trailer
 * writers return at once. A page rounds its limits before drawing, because axis labels and curve
 * have to share them, and then adds the frame, the texts and the curve. eps_page_count numbers the
 * pages and ends up in the trailer, which close_eps_plot adds last.
 */
#include "postscript.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "console.h"
#include "files.h"
#include "platform.h"
#include "strings_database.h"

const char* score_file_name = "Spekto";
const char* orch_file_name = "Spekto";

// Set before the open is attempted, so a failure is reported once and not repeated for later
// windows.
int eps_open_tried = 0;
// Stays 0 after a failed open, when eps_file is null and must not be written to.
int eps_open = 0;
int eps_page_count = 0;
FILE* eps_file = nullptr;
char eps_date[EPS_DATE_SIZE];

namespace {

constexpr const char* FONT = "/Times-Roman";
constexpr double FONT_SIZE = 20;
constexpr int DECIMATION_WIDTH = 450;

// A text inside a PostScript string: parentheses and backslashes escaped so
// that a caption cannot end the string early.
std::string ps_string(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '(' || *p == ')' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out;
}

double axis_scale(float v)
{
    double s = 1e-7;
    double magnitude = std::fabs(static_cast<double>(v));
    // An infinite value would never give a zero quotient.
    if (magnitude > 1e-7 && std::isfinite(magnitude))
        while (std::trunc(magnitude / s) != 0)
            s *= 10;
    return s;
}

// Needs a font already set on the page, since show draws with the current one.
void show_label(double x, double y, const char* text)
{
    std::fprintf(eps_file, "%f %f moveto \n", x, y);
    std::fprintf(eps_file, "(%s) show \n", ps_string(text).c_str());
}

} // namespace

void open_eps_plot(DisplayWindow&, const char*)
{
    if (eps_open_tried)
        return;
    eps_open_tried = 1;
    const char* base = eps_base_name ? eps_base_name : "test";
    const char* dir = platform_getenv("SFDIR");
    // An empty SFDIR counts as unset; otherwise the path would start at the root directory.
    if (dir && !*dir)
        dir = nullptr;
    std::string path = !is_full_path(base) && dir ? std::string(dir) + "/" + base : base;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos)
        path.erase(dot);
    path += ".eps";
    // The path must fit 127 characters; a longer one is not cut to some
    // other file's name but refused like a file that cannot be created.
    if (path.size() >= EPS_PATH_SIZE || !(eps_file = std::fopen(path.c_str(), "w"))) {
        print_stdout(message_text(79), path.c_str());
        return;
    }
    print_stdout(message_text(546), path.c_str());
    eps_open = 1;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The calendar text form, without its newline.
    std::strftime(eps_date, sizeof eps_date, "%a %b %e %H:%M:%S %Y", &local);

    // The header lines are passed as arguments to %s, so their percent signs reach the file
    // unchanged instead of being read as conversions.
    std::fprintf(eps_file, "%s \n", "%!PS-Adobe-2.0");
    std::fprintf(eps_file, "%s \n", "%%Creator: Morvel");
    std::fprintf(eps_file, "%s %s \n", "%%CreationDate:", eps_date);
    // The page count is not known yet; (atend) refers readers to the trailer.
    std::fprintf(eps_file, "%s \n", "%%Pages: (atend)");
    std::fprintf(eps_file, "%s \n", "%%PageOrder: Ascend");
    std::fprintf(eps_file, "%s \n", "%%BoundingBox: 010 010 540 700");
    std::fprintf(eps_file, "%s \n", "%%Orientation: Portrait");
    std::fprintf(eps_file, "%s \n", "%%EndComments");
    std::fprintf(eps_file, "%s \n", "   ");
}

void round_axis_limits(float* min, float* max, char* min_text, char* max_text)
{
    double base = std::fmax(axis_scale(*min), axis_scale(*max));
    double top = *max == 0 ? 0.0 : (std::trunc(*max / base * 100) + 1) * base * 0.01;
    double bottom = *min == 0 ? 0.0 : (std::trunc(*min / base * 100) - 1) * base * 0.01;
    // Limits that coincide, as for all-zero data, are spread to a range of 1; write_eps_page
    // divides by this range.
    if (std::fabs(top - bottom) < 1e-7)
        top = bottom + 1;
    *max = static_cast<float>(top);
    *min = static_cast<float>(bottom);
    // The labels are made from the narrowed floats, the same values the curve is scaled with.
    std::snprintf(min_text, AXIS_LABEL_SIZE, "%g", static_cast<double>(*min));
    std::snprintf(max_text, AXIS_LABEL_SIZE, "%g", static_cast<double>(*max));
}

// Draws the frame from (100, 130) to (550, 530), the area that write_eps_page maps its curve into;
// a change here has to be matched there.
void write_eps_axes(const char* x_start, const char* x_end, const char* y_min, const char* y_max)
{
    std::fprintf(eps_file, "          \n");
    // In a format string %% prints one percent sign, an ordinary PostScript comment. The page and
    // trailer markers need two in the file and so are written with four.
    std::fprintf(eps_file, "%%   Axes  \n");
    std::fprintf(eps_file, "1 setlinewidth \n");
    std::fprintf(eps_file, "newpath   \n");
    std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, 130.0);
    std::fprintf(eps_file, "%f  %f  lineto \n", 550.0, 130.0);
    std::fprintf(eps_file, "%f  %f  lineto \n", 550.0, 530.0);
    std::fprintf(eps_file, "%f  %f  lineto \n", 100.0, 530.0);
    std::fprintf(eps_file, "closepath stroke \n");

    std::fprintf(eps_file, "                \n");
    std::fprintf(eps_file, "%%   x-tickmarks \n");
    std::fprintf(eps_file, "1 setlinewidth  \n");
    float x = 100;
    // Eleven marks 45 apart run from 100 to 550 and thus include both corners; the y marks do the
    // same with 40 from 130 to 530.
    for (int i = 0; i < 11; ++i, x += 45) {
        std::fprintf(eps_file, "%f  %f  moveto \n", static_cast<double>(x), 130.0);
        std::fprintf(eps_file, "%f  %f  lineto stroke \n", static_cast<double>(x), 130.0 + 20.0 / 3);
        std::fprintf(eps_file, "%f  %f  moveto \n", static_cast<double>(x), 530.0 - 20.0 / 3);
        std::fprintf(eps_file, "%f  %f  lineto stroke \n", static_cast<double>(x), 530.0);
    }

    std::fprintf(eps_file, "                \n");
    std::fprintf(eps_file, "%%   y-tickmarks \n");
    std::fprintf(eps_file, "1 setlinewidth  \n");
    float y = 130;
    for (int i = 0; i < 11; ++i, y += 40) {
        std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, static_cast<double>(y));
        std::fprintf(eps_file, "%f  %f  lineto stroke \n", 107.5, static_cast<double>(y));
        std::fprintf(eps_file, "%f  %f  moveto \n", 542.5, static_cast<double>(y));
        std::fprintf(eps_file, "%f  %f  lineto stroke \n", 550.0, static_cast<double>(y));
    }

    std::fprintf(eps_file, "                \n");
    std::fprintf(eps_file, "%s findfont %f scalefont setfont \n", FONT, FONT_SIZE);
    // Text width is estimated from the character count: a y label of four characters starts at 90
    // - 40 = 50, so longer labels move left and stay clear of the frame.
    auto length = [](const char* text) { return static_cast<double>(std::strlen(text)); };
    show_label(100 - 5 * length(x_start), 94, x_start);
    show_label(550 - 2 * length(x_end), 94, x_end);
    show_label(90 - 10 * length(y_min), 122, y_min);
    show_label(90 - 10 * length(y_max), 522, y_max);
}

void write_eps_page(DisplayWindow& window)
{
    // Every k-th sample is drawn: 899 points give 1, 1000 give 2. Samples in between are skipped,
    // not averaged.
    int32_t k = window.points < DECIMATION_WIDTH ? 1 : window.points / DECIMATION_WIDTH;
    if (!eps_open)
        return;
    ++eps_page_count;
    // Each page is ended by its successor, and the last one by close_eps_plot, so no blank page
    // follows.
    if (eps_page_count > 1)
        std::fprintf(eps_file, "showpage  \n");
    std::fprintf(eps_file, "  \n");
    std::fprintf(eps_file, "%%%%Page: %d %d \n", eps_page_count, eps_page_count);
    std::fprintf(eps_file, "  \n");

    char x_start[AXIS_LABEL_SIZE], x_end[AXIS_LABEL_SIZE];
    char y_min[AXIS_LABEL_SIZE], y_max[AXIS_LABEL_SIZE];
    std::snprintf(x_start, sizeof x_start, "%d", 0);
    std::snprintf(x_end, sizeof x_end, "%ld", static_cast<long>(window.points));
    // Copies, because rounding overwrites its arguments and the page also prints the exact
    // extremes.
    float low = window.min_value, high = window.max_value;
    round_axis_limits(&low, &high, y_min, y_max);
    write_eps_axes(x_start, x_end, y_min, y_max);

    std::fprintf(eps_file, "                \n");
    std::fprintf(eps_file, "%s findfont %f scalefont setfont \n", FONT, FONT_SIZE);
    std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, 740.0);
    std::fprintf(eps_file, "(date: %s ) show \n", ps_string(eps_date).c_str());
    std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, 710.0);
    std::fprintf(eps_file, "(scorefile: %s) show \n", ps_string(score_file_name).c_str());
    std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, 680.0);
    std::fprintf(eps_file, "(orch_file: %s) show \n", ps_string(orch_file_name).c_str());
    std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, 650.0);
    std::fprintf(eps_file, "(maximum  : %f) show \n", static_cast<double>(window.max_value));
    std::fprintf(eps_file, "%f  %f  moveto \n", 100.0, 620.0);
    std::fprintf(eps_file, "(minimum  : %f) show \n", static_cast<double>(window.min_value));
    std::fprintf(eps_file, "%f  %f  moveto \n", 250.0, 550.0);
    std::fprintf(eps_file, "(%s) show \n", ps_string(window.caption).c_str());

    // Units per value over the frame height of 400. Limits -1 and 3 give 100, which puts the zero
    // line at 130 + 100 = 230.
    float y_scale = static_cast<float>(400.0 / (static_cast<double>(high) - low));
    if (low < 0 && high > 0) {
        std::fprintf(eps_file, "  \n");
        std::fprintf(eps_file, "%%   0-line \n");
        float y0 = static_cast<float>(130 - static_cast<double>(low) * y_scale);
        // Dashes of 4.5 units with gaps of 9; the last, at i = 99, ends on the right edge at 550.
        for (int i = 0; i < 100; i += 3) {
            std::fprintf(eps_file, "%f  %f  moveto \n", 100 + 4.5 * i, static_cast<double>(y0));
            std::fprintf(eps_file, "%f  %f  lineto stroke \n", 100 + 4.5 * (i + 1),
                         static_cast<double>(y0));
        }
    }

    std::fprintf(eps_file, "               \n");
    std::fprintf(eps_file, "%% Plot data    \n");
    std::fprintf(eps_file, "1 setlinewidth \n");
    auto curve_y = [&](float value) {
        return 130 + (static_cast<double>(value) - low) * y_scale;
    };
    // Widens the step to match the thinning: 1000 points with k = 2 advance 0.9 each, and 500
    // steps cover the 450 units.
    float x_step = static_cast<float>(static_cast<double>(k) * DECIMATION_WIDTH / window.points);
    std::fprintf(eps_file, "newpath %f  %f  moveto \n", 100.0, curve_y(window.data[0]));
    float x = 100;
    // Sample 0 is already the start of the path, so the loop begins at 1.
    for (int32_t i = 1; i < window.points; i += k) {
        x += x_step;
        std::fprintf(eps_file, "%f  %f  lineto \n", static_cast<double>(x), curve_y(window.data[i]));
    }
    std::fprintf(eps_file, "stroke \n");
}

// Ends the last page and supplies the count that the header deferred.
int close_eps_plot()
{
    if (!eps_open)
        return 0;
    std::fprintf(eps_file, "         \n");
    std::fprintf(eps_file, "showpage \n");
    std::fprintf(eps_file, "         \n");
    std::fprintf(eps_file, "%%%%Trailer \n");
    std::fprintf(eps_file, "%%%%Pages: %d  \n", eps_page_count);
    std::fprintf(eps_file, "%%%%EOF\n");
    return 0;
}
