/*
 * Tests driver selection and the window functions around it. The fixture returns the global
 * settings, the driver and the signal handlers to a known state around each test, because
 * selecting the graphics driver changes process-wide state. Only the selection tests call
 * select_display_driver; the others install a driver directly or keep null_driver, so that the
 * measuring in plot_window can be checked without any drawing. Windows start zeroed unless a test
 * needs to notice stray writes.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "charplot.h"
#include "dispatch.h"
#include "display_testing.h"
#include "graphics.h"
#include "vga.h"

namespace {

// Signals whose handlers are saved and restored; one that vga_init changes but that is absent here
// would leak into later tests.
constexpr int HANDLED_SIGNALS[] = {SIGABRT, SIGTERM, SIGFPE, SIGILL, SIGSEGV, SIGINT};

// Compares the drivers hook by hook, since display_driver holds a copy and its address says
// nothing about which one was chosen.
bool same_driver(const DisplayDriver& a, const DisplayDriver& b)
{
    return a.reserved_hook == b.reserved_hook && a.finish == b.finish &&
           a.reserved_setup == b.reserved_setup && a.close_plot == b.close_plot &&
           a.create_plot == b.create_plot && a.render_plot == b.render_plot;
}

// Keeps the settings, the driver and the signal handlers of the test
// process as they were.
class Dispatch : public testing::Test {
protected:
    struct sigaction saved[std::size(HANDLED_SIGNALS)];
    void SetUp() override
    {
        open_test_database();
        // A null new action only reads the current handler.
        for (size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
            sigaction(HANDLED_SIGNALS[i], nullptr, &saved[i]);
        display_enabled = 0;
        text_plot_forced = 0;
        display_driver = null_driver;
    }
    // Also called in the middle of a test, so it has to leave a state from which SetUp can start
    // again.
    void TearDown() override
    {
        for (size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
            sigaction(HANDLED_SIGNALS[i], &saved[i], nullptr);
        display_enabled = 0;
        text_plot_forced = 0;
        display_driver = null_driver;
        gfx_select_screen(GraphicsScreen::window);
        // The mode is switched back only if a test left graphics on.
        if (gfx_picture().graphics_mode)
            gfx_set_video_mode(VIDEO_START_MODE);
    }
    // Tells whether vga_init ran, judged by the SIGINT handler alone.
    static bool vga_handler_installed()
    {
        struct sigaction current;
        sigaction(SIGINT, nullptr, &current);
        return current.sa_handler == vga_signal_handler;
    }
};

} // namespace

TEST_F(Dispatch, DriverChoiceAndItsMessages)
{
    struct Case {
        const char* name;
        int enabled, forced;
        GraphicsScreen screen;
        const DisplayDriver* driver;
        const char* printed;
        bool graphics_tried;
    };
    // The last column is about the attempt, not its success: with no screen available the handlers
    // are expected even though the character driver is chosen. Forcing characters, or display off,
    // must skip the attempt.
    const Case cases[] = {
        {"off", 0, 0, GraphicsScreen::memory, &null_driver, "display off\n", false},
        {"off even when forced", 0, 1, GraphicsScreen::memory, &null_driver, "display off\n", false},
        {"forced", 1, 1, GraphicsScreen::memory, &text_plot_driver,
         "character plot requested: plotting with characters\n", false},
        {"graphics unavailable", 1, 0, GraphicsScreen::none, &text_plot_driver,
         "no graphic screen: plotting with characters\n", true},
        {"graphics", 1, 0, GraphicsScreen::memory, &vga_driver, "", true},
    };
    for (const Case& c : cases) {
        // Each case needs the original handlers back, or a handler installed by one case would
        // count as an attempt in the next.
        TearDown();
        SetUp();
        display_enabled = c.enabled;
        text_plot_forced = c.forced;
        gfx_select_screen(c.screen);
        testing::internal::CaptureStdout();
        select_display_driver();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_TRUE(same_driver(display_driver, *c.driver)) << c.name;
        EXPECT_EQ(vga_handler_installed(), c.graphics_tried) << c.name;
        // Finishing must also leave graphics mode, whichever driver was chosen.
        EXPECT_EQ(finish_display(), 0) << c.name;
        EXPECT_FALSE(gfx_picture().graphics_mode) << c.name;
    }
}

TEST_F(Dispatch, DisplayOffLeavesTheWindowUntouched)
{
    testing::internal::CaptureStdout();
    // Captured and discarded to keep the "display off" message out of the test output.
    select_display_driver();
    testing::internal::GetCapturedStdout();
    float data[3] = {1, -2, 3};
    DisplayWindow window{};
    // A non-zero pattern makes any write to the window show up in the byte comparison below, even
    // a write of zero.
    std::memset(&window, 0x5A, sizeof window);
    DisplayWindow before = window;
    prepare_plot_window(window, data, 3, "caption", 1, "L");
    // Plotting with data left unset would read through a wild pointer.
    plot_window(window);
    EXPECT_EQ(std::memcmp(&window, &before, sizeof window), 0);
    EXPECT_EQ(finish_display(), 0);
}

TEST_F(Dispatch, PrepareStoresAndResets)
{
    display_enabled = 1;
    display_driver = text_plot_driver;
    const std::string seventy(70, 'c');
    struct Case {
        std::string caption;
        std::string stored;
    };
    // One caption too long, one that just fits and one empty. The stored text is at most 59
    // characters, which leaves room for the terminator.
    const Case cases[] = {{seventy, seventy.substr(0, 59)},
                          {seventy.substr(0, 59), seventy.substr(0, 59)},
                          {"", ""}};
    float data[2] = {-1, 5};
    for (const Case& c : cases) {
        DisplayWindow window{};
        window.polarity = POLARITY_BIPOLAR;
        // Values that differ from the reset ones, so a field that was not reset is noticed.
        window.max_value = window.min_value = window.peak = window.scale_peak = 9;
        window.reserved = 4;
        prepare_plot_window(window, data, 2, c.caption.c_str(), 3, "L");
        EXPECT_EQ(std::string(window.caption), c.stored);
        EXPECT_EQ(window.data, data);
        EXPECT_EQ(window.points, 2);
        EXPECT_EQ(window.wait_flag, 3);
        EXPECT_EQ(window.polarity, POLARITY_AUTO);
        EXPECT_EQ(window.max_value, 0);
        EXPECT_EQ(window.min_value, 0);
        EXPECT_EQ(window.peak, 0);
        EXPECT_EQ(window.scale_peak, 0);
        EXPECT_EQ(window.reserved, 0);
        // The id was 0 before, so this shows that the character driver's create ran.
        EXPECT_EQ(window.window_id, -1);
    }
}

TEST_F(Dispatch, PrepareAgainResetsButCreatesTheCharacterPlotOnce)
{
    display_enabled = 1;
    display_driver = text_plot_driver;
    float data[2] = {-1, 5};
    DisplayWindow window{};
    prepare_plot_window(window, data, 2, "a", 0, "L");
    char* grid = text_plot_grid;
    window.window_id = -7;  // a second create would set -1 again
    testing::internal::CaptureStdout();
    plot_window(window);
    testing::internal::GetCapturedStdout();
    prepare_plot_window(window, data, 2, "b", 0, "L");
    // The marker survives although the fields below are reset: a non-zero id suppresses only the
    // create.
    EXPECT_EQ(window.window_id, -7);
    EXPECT_EQ(text_plot_grid, grid);
    EXPECT_EQ(window.polarity, POLARITY_AUTO);
    EXPECT_EQ(window.scale_peak, 0);
    EXPECT_EQ(window.peak, 0);
}

TEST_F(Dispatch, PlotFindsExtremesPeakAndPolarity)
{
    // The driver is still null_driver from SetUp, so just the measuring is under test.
    display_enabled = 1;
    struct Case {
        std::vector<float> data;
        float max, min, peak;
        int16_t polarity;
    };
    // Covers each side being larger, a tie, zeros and a single value. In {0, -0.5} the maximum is
    // 0, which is not above zero, so the window counts as negative.
    const Case cases[] = {
        {{-3, 2}, 2, -3, 3, POLARITY_BIPOLAR},
        {{-2, 2}, 2, -2, 2, POLARITY_BIPOLAR},
        {{0, 0, 0}, 0, 0, 0, POLARITY_POSITIVE},
        {{7}, 7, 7, 7, POLARITY_POSITIVE},
        {{1, 5, 0.5f, 3}, 5, 0.5f, 5, POLARITY_POSITIVE},
        {{-1, -2}, -1, -2, 2, POLARITY_NEGATIVE},
        {{0, -0.5f}, 0, -0.5f, 0.5f, POLARITY_NEGATIVE},
        {{4, -1, 9, -12, 3}, 9, -12, 12, POLARITY_BIPOLAR},
    };
    for (const Case& c : cases) {
        DisplayWindow window{};
        prepare_plot_window(window, c.data.data(), static_cast<int32_t>(c.data.size()), "w", 0, "L");
        plot_window(window);
        EXPECT_EQ(window.max_value, c.max) << c.data[0];
        EXPECT_EQ(window.min_value, c.min) << c.data[0];
        EXPECT_EQ(window.peak, c.peak) << c.data[0];
        // Equal to the peak because preparing set it to 0 and this is the first frame.
        EXPECT_EQ(window.scale_peak, c.peak) << c.data[0];
        EXPECT_EQ(window.polarity, c.polarity) << c.data[0];
    }
}

// Plots several frames in one window without preparing it in between, which would reset what is
// being tested.
TEST_F(Dispatch, PolarityOnlyWidensAndScaleIsHeld)
{
    display_enabled = 1;
    struct Step {
        std::vector<float> data;
        int16_t polarity;
        float scale_peak;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case {1, 0} has peak 1 but the scale stays 2, and only {-1, -3} raises it to 3.
    // In the last, comparisons with NaN are false, so maximum and minimum stay NaN, the scale
    // stays 0, and the next frame decides the polarity.
    const Case cases[] = {
        {"negative then bipolar",
         {{{-1, -2}, POLARITY_NEGATIVE, 2},
          {{1, 0}, POLARITY_BIPOLAR, 2},
          {{1, 2}, POLARITY_BIPOLAR, 2},
          {{-1, -3}, POLARITY_BIPOLAR, 3}}},
        {"positive then bipolar",
         {{{0, 0}, POLARITY_POSITIVE, 0}, {{2, 1}, POLARITY_POSITIVE, 2},
          {{0, -1}, POLARITY_BIPOLAR, 2}}},
        {"peaks 5, 3, 4", {{{5}, POLARITY_POSITIVE, 5}, {{3}, POLARITY_POSITIVE, 5},
                           {{4}, POLARITY_POSITIVE, 5}}},
        // No row of the table matches extremes that are not numbers.
        {"first value not a number",
         {{{std::numeric_limits<float>::quiet_NaN(), -1}, POLARITY_AUTO, 0},
          {{1, 0}, POLARITY_POSITIVE, 1}}},
    };
    for (const Case& c : cases) {
        DisplayWindow window{};
        std::vector<float> buffer(2);
        prepare_plot_window(window, buffer.data(), 1, "w", 0, "L");
        for (const Step& s : c.steps) {
            buffer.assign(s.data.begin(), s.data.end());
            // Assigning to the vector may move its storage, so the pointer is taken again for
            // every frame.
            window.data = buffer.data();
            window.points = static_cast<int32_t>(buffer.size());
            plot_window(window);
            EXPECT_EQ(window.polarity, s.polarity) << c.name;
            EXPECT_EQ(window.scale_peak, s.scale_peak) << c.name;
        }
    }
}

TEST_F(Dispatch, CloseGoesToTheInstalledDriver)
{
    display_enabled = 1;
    display_driver = text_plot_driver;
    float data[1] = {1};
    DisplayWindow window{};
    prepare_plot_window(window, data, 1, "w", 0, "L");
    // Without a non-zero id here, the 0 after closing would prove nothing.
    ASSERT_EQ(window.window_id, -1);
    close_plot_window(window);
    EXPECT_EQ(window.window_id, 0);
}
