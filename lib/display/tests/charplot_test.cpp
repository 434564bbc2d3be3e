/*
 * Checks the character plot by its printed text, sent through the dispatch functions so that
 * extremes and peak are computed as in normal use. A helper installs the driver, plots one window
 * and returns standard output along with the log copy, which have to be equal. The tests then
 * cover exact pictures, thinning to 80 columns, values that are not finite or too small to scale,
 * and the lifetime of the shared grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "charplot.h"
#include "dispatch.h"
#include "display_testing.h"

namespace {

struct Printed {
    std::string out;
    std::string log;
};

// Plots data once through the dispatch with the character plot installed,
// returning standard output and the log copy.
Printed plot_with_characters(const std::vector<float>& data)
{
    open_test_database();
    display_enabled = 1;
    display_driver = text_plot_driver;
    FILE* log = std::tmpfile();
    log_file = log;
    // Zeroed, so its id is 0 and preparing it creates the plot.
    DisplayWindow window{};
    prepare_plot_window(window, data.data(), static_cast<int32_t>(data.size()), "cap", 0, "L");
    testing::internal::CaptureStdout();
    plot_window(window);
    Printed printed;
    printed.out = testing::internal::GetCapturedStdout();
    // Detached before the stream is closed, so later output cannot reach a closed file.
    log_file = nullptr;
    printed.log = read_stream(log);
    std::fclose(log);
    display_enabled = 0;
    display_driver = null_driver;
    return printed;
}

std::string lines(std::initializer_list<const char*> rows)
{
    std::string text;
    for (const char* row : rows)
        text += std::string(row) + "\n";
    return text;
}

// Text after the last newline is dropped, and empty rows are kept, so an index still tells the
// grid row.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

} // namespace

TEST(CharacterPlot, GoldenTextOnStandardOutputAndInTheLog)
{
    struct Case {
        const char* name;
        std::vector<float> data;
        std::string expected;
    };
    // Rows print from the top down. For {0, 2, 4} the scale is 10, so 2 becomes 2 * 10 + 40 = 60:
    // row 15, quarter 0, hence the underscore five lines below the first.
    const Case cases[] = {
        {"rising to the peak", {0, 2, 4},
         "cap: 3 points, peak 4\n" +
             lines({"  _", "", "", "", "", " _", "", "", "", "", "___", ""})},
        {"both signs reach the outer rows", {-4, 0, 4},
         "cap: 3 points, peak 4\n" +
             lines({"  _", "", "", "", "", "", "", "", "", "", "___", "", "", "", "", "", "", "",
                    "", "", "_"})},
        {"all equal", {1, 1, 1, 1, 1}, "cap: 5 points, peak 1\n" + lines({"_____", ""})},
        {"all zero prints the header only", {0, 0}, "cap: 2 points, peak 0\n"},
        // The scale 40/3 is stored as a float a hair below 40/3, and the
        // product is formed in double: the peak falls to the top quarter of
        // row 19, and row 20 prints empty.
        {"peak not a power of two", {3, 0},
         "cap: 2 points, peak 3\n" +
             lines({"", "'", "", "", "", "", "", "", "", "", "__", ""})},
        {"just above zero is the second quarter", {4, 0.1f},
         "cap: 2 points, peak 4\n" +
             lines({"_", "", "", "", "", "", "", "", "", "", "_.", ""})},
        {"negative values stay below the zero line", {-1, -2},
         "cap: 2 points, peak 2\n" + lines({"_", "", "", "", "", " _"})},
        {"one mark per quarter", {8, 1, 2, 3},
         "cap: 4 points, peak 8\n" +
             lines({"_", "", "", "", "", "", "", "   '", "  -", " .", "____"})},
    };
    for (const Case& c : cases) {
        Printed p = plot_with_characters(c.data);
        EXPECT_EQ(p.out, c.expected) << c.name;
        EXPECT_EQ(p.log, p.out) << c.name;
    }
}

TEST(CharacterPlot, AtMostEightyColumnsWhateverThePointCount)
{
    struct Case {
        int points;
        size_t columns;
    };
    // The step is (points - 1) / 80 + 1: 81 points give step 2 and 41 columns, 512 give step 7 and
    // 74.
    for (const Case& c : {Case{2, 2}, Case{80, 80}, Case{81, 41}, Case{512, 74}}) {
        // One peak value, the rest zero: row 10 shows one mark per column.
        std::vector<float> data(static_cast<size_t>(c.points), 0.0f);
        data[0] = 4;
        std::vector<std::string> rows = split_lines(plot_with_characters(data).out);
        ASSERT_EQ(rows.size(), 13u) << c.points;  // header, rows 20 to 9
        // Index 0 is the header and index 1 is row 20, so index 11 is the zero row.
        EXPECT_EQ(rows[11], std::string(c.columns, '_')) << c.points;
        EXPECT_EQ(rows[1], "_") << c.points;
    }
}

TEST(CharacterPlot, ValuesWithoutARowStayInsideTheGrid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // A leading NaN makes the peak NaN and all 21 rows print. Peaks as small as 1e-38 make 40 /
    // peak too large for a float, so the scale is infinite and a zero sample turns into NaN.
    const std::vector<float> cases[] = {
        {nan, 1, -1},  {1, nan, -1}, {inf, 1, -1}, {1, -inf, 0},
        {tiny, 0, -tiny}, {1e-38f, -1e-38f}, {-inf, inf},
    };
    for (const auto& data : cases) {
        Printed p = plot_with_characters(data);
        std::vector<std::string> rows = split_lines(p.out);
        ASSERT_GE(rows.size(), 1u);
        EXPECT_LE(rows.size(), 1u + TEXT_PLOT_ROWS);
        // With so few points each sample has its own column, so no row can be longer than the
        // data.
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_LE(rows[i].size(), data.size());
        EXPECT_EQ(p.log, p.out);
    }
}

TEST(CharacterPlot, GridIsAllocatedOnceAndCloseClearsTheId)
{
    DisplayWindow a{}, b{};
    text_create_plot(a, "L");
    char* grid = text_plot_grid;
    ASSERT_NE(grid, nullptr);
    text_create_plot(b, "L");
    EXPECT_EQ(text_plot_grid, grid);
    EXPECT_EQ(a.window_id, -1);
    text_close_plot(a);
    EXPECT_EQ(a.window_id, 0);
    // Closing one window leaves the grid in place, since other windows draw in it too.
    EXPECT_EQ(text_plot_grid, grid);
}
