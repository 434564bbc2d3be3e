#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "dispatch.h"
#include "display_testing.h"
#include "graphics.h"
#include "vga.h"

namespace {

// Has to cover the signals that vga_init takes over; a handler left installed would turn a crash
// in a later test into a plain exit with 1.
constexpr int HANDLED_SIGNALS[] = {SIGABRT, SIGTERM, SIGFPE, SIGILL, SIGSEGV, SIGINT};
constexpr uint8_t DRAWN = 10;  // 0x2A2A reduced to 16 colours
constexpr uint16_t DASHED = 0xCCCC;

// The graphic driver on the in-memory screen, with the test process's
// signal handlers put back afterwards.
class GraphicDriver : public testing::Test {
protected:
    // Holds the previous action for the signal at the same index in HANDLED_SIGNALS.
    struct sigaction saved[std::size(HANDLED_SIGNALS)];
    void SetUp() override
    {
        open_test_database();
        for (size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
            sigaction(HANDLED_SIGNALS[i], nullptr, &saved[i]);
        unsetenv("MVNOSTOP");
        gfx_select_screen(GraphicsScreen::memory);
        gfx_set_monitor(MONITOR_COLOUR);
        display_enabled = 1;
        text_plot_forced = 0;
    }
    void TearDown() override
    {
        // Goes through the installed driver, so it has to come before display_driver is set back
        // to null_driver.
        display_driver.finish();
        for (size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
            sigaction(HANDLED_SIGNALS[i], &saved[i], nullptr);
        unsetenv("MVNOSTOP");
        gfx_select_screen(GraphicsScreen::window);
        gfx_set_monitor(MONITOR_COLOUR);
        display_enabled = 0;
        display_driver = null_driver;
    }
    // Selects the driver and plots data once; keys: the first-plot prompt's
    // and the plot's own.
    void plot(const std::vector<float>& data, const char* caption = "cap")
    {
        KeysOnStdin keys("ab");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        select_display_driver();
        // The selection may settle on another driver, and comparing the render slot tells whether
        // the graphic one was taken.
        bool graphic = display_driver.render_plot == vga_driver.render_plot;
        if (graphic) {
            DisplayWindow window{};
            prepare_plot_window(window, data.data(), static_cast<int32_t>(data.size()), caption,
                                0, "L");
            plot_window(window);
        }
        printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // Read while keys still stands in for standard input, since its destructor puts the old
        // descriptor back.
        keys_read = keys.consumed();
        // Checked last because a failed ASSERT returns at once and would leave both output
        // captures running.
        ASSERT_TRUE(graphic) << printed;
    }
    std::string printed;
    long keys_read = 0;
};

// Collects the end point of each solid line in drawing order, which leaves out the dashed zero
// line. The border is recorded as a rectangle, and the first stroke runs from the base line to the
// first value, so there is one point per value.
std::vector<std::pair<int, int>> curve_points(const Picture& p)
{
    std::vector<std::pair<int, int>> points;
    for (const PictureLine& l : p.lines)
        if (l.style == LINE_SOLID)
            points.emplace_back(l.x2, l.y2);
    return points;
}

} // namespace

TEST_F(GraphicDriver, PositiveWindowFillsThePlotArea)
{
    plot({0, 1, 2, 3, 4});
    const Picture& p = gfx_picture();
    EXPECT_FALSE(p.graphics_mode);  // back in text mode, picture kept
    EXPECT_EQ(keys_read, 2);
    EXPECT_EQ(printed, "graphic display: press Enter to start\n");

    ASSERT_EQ(p.rectangles.size(), 1u);
    const PictureRectangle& r = p.rectangles[0];
    EXPECT_EQ(r.control, RECTANGLE_OUTLINE);
    EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}), (std::vector<int>{10, 10, 630, 470}));
    EXPECT_EQ(r.style, LINE_SOLID);

    // From the bottom border at the left up to the top border at the right.
    ASSERT_EQ(p.lines.size(), 5u);
    EXPECT_EQ(p.lines[0].x1, 10);
    EXPECT_EQ(p.lines[0].y1, 470);
    std::vector<std::pair<int, int>> expected = {
        {10, 470}, {165, 355}, {320, 240}, {475, 125}, {630, 10}};
    EXPECT_EQ(curve_points(p), expected);
    for (const PictureLine& l : p.lines)
        EXPECT_EQ(l.colour, DRAWN);

    EXPECT_EQ(p.palette[0], 0x0000AAu);  // blue, level 42
    EXPECT_EQ(gfx_pixel(320, 240), DRAWN);
    EXPECT_EQ(gfx_pixel(630, 10), DRAWN);
    EXPECT_EQ(gfx_pixel(320, 300), 0);

    ASSERT_EQ(p.texts.size(), 2u);
    EXPECT_EQ(p.texts[0].row, 22);
    EXPECT_EQ(p.texts[0].column, 5);
    EXPECT_EQ(p.texts[0].text, "cap   5 points   full scale 4");
    EXPECT_EQ(p.texts[1].row, 26);
    EXPECT_EQ(p.texts[1].column, 5);
    EXPECT_EQ(p.texts[1].text, "press Enter to go on");
    EXPECT_TRUE(gfx_save_picture((testing::TempDir() + "/positive_window.ppm").c_str()));
}

TEST_F(GraphicDriver, BipolarWindowCentresADashedZeroLine)
{
    // Zero lies at 460 / 2 + 10 = 240, and a unit is 460 / 2 / 2 = 115 pixels high, so 1 is drawn
    // at 125 and -2 at 470.
    plot({-2, 2, 0, 1});
    const Picture& p = gfx_picture();
    ASSERT_GE(p.lines.size(), 1u);
    const PictureLine& zero = p.lines[0];
    EXPECT_EQ(zero.style, DASHED);
    EXPECT_EQ((std::vector<int>{zero.x1, zero.y1, zero.x2, zero.y2}),
              (std::vector<int>{11, 240, 629, 240}));
    // Two pixels on, two off, from the left end.
    EXPECT_EQ(gfx_pixel(11, 240), DRAWN);
    EXPECT_EQ(gfx_pixel(12, 240), DRAWN);
    EXPECT_EQ(gfx_pixel(13, 240), 0);
    EXPECT_EQ(gfx_pixel(14, 240), 0);
    EXPECT_EQ(gfx_pixel(15, 240), DRAWN);

    // Plus and minus scale_peak reach the top and bottom borders.
    std::vector<std::pair<int, int>> expected = {{10, 470}, {216, 10}, {423, 240}, {630, 125}};
    std::vector<std::pair<int, int>> drawn = curve_points(p);
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
        // The step of 620 / 3 is not exact as a float and the products are truncated, so a point
        // may land one pixel off.
        EXPECT_NEAR(drawn[i].first, expected[i].first, 1) << i;
        EXPECT_NEAR(drawn[i].second, expected[i].second, 1) << i;
    }
    EXPECT_EQ(p.lines[1].x1, 10);
    EXPECT_EQ(p.lines[1].y1, 240);
    EXPECT_TRUE(gfx_save_picture((testing::TempDir() + "/bipolar_window.ppm").c_str()));
}

TEST_F(GraphicDriver, NegativeWindowRunsBelowTheBottomBorder)
{
    plot({-1, -2});
    const Picture& p = gfx_picture();
    for (const PictureLine& l : p.lines)
        EXPECT_NE(l.style, DASHED);
    // The base line stays at 470 and a unit is 460 / 2 = 230 pixels, so -1 lands at 470 + 230 =
    // 700 and -2 at 930. The picture records these coordinates unclipped, although they lie below
    // the screen.
    EXPECT_EQ(curve_points(p), (std::vector<std::pair<int, int>>{{10, 700}, {630, 930}}));
}

// Dividing by points - 1 or by a scale_peak of 0 would give an infinity or a NaN here. The driver
// uses a scale of 0 instead, so a single value stays at x 10 and zeros stay on the base line.
TEST_F(GraphicDriver, OneValueOrAZeroScaleGivesFiniteCoordinates)
{
    struct Case {
        std::vector<float> data;
        std::vector<std::pair<int, int>> curve;
    };
    const Case cases[] = {
        {{5}, {{10, 10}}},                        // a stroke at the left border
        {{0}, {{10, 470}}},
        {{0, 0, 0}, {{10, 470}, {320, 470}, {630, 470}}},  // a flat line
    };
    for (const Case& c : cases) {
        plot(c.data);
        EXPECT_EQ(curve_points(gfx_picture()), c.curve) << c.data[0];
        display_driver.finish();
    }
}

TEST_F(GraphicDriver, MonochromeMonitorHasABlackBackground)
{
    gfx_set_monitor(MONITOR_MONOCHROME);
    plot({0, 1});
    const Picture& p = gfx_picture();
    EXPECT_EQ(p.palette[0], 0u);
    uint32_t c = p.palette[DRAWN];
    // Equal red, green and blue bytes make a grey, whatever its brightness.
    EXPECT_EQ(c >> 16 & 0xFF, c & 0xFF);
    EXPECT_EQ(c >> 8 & 0xFF, c & 0xFF);
    EXPECT_EQ(gfx_pixel(630, 10), DRAWN);
}

TEST_F(GraphicDriver, LongCaptionStaysWithinTheTextLine)
{
    plot({1, 2}, std::string(70, 'x').c_str());
    const Picture& p = gfx_picture();
    ASSERT_EQ(p.texts.size(), 2u);
    // The driver's line buffer holds 100 characters with the NUL, so 99 is the longest text it can
    // pass on.
    EXPECT_LE(p.texts[0].text.size(), 99u);
    EXPECT_EQ(p.texts[0].text.substr(0, 60), std::string(59, 'x') + " ");
}

// Selecting the driver already switches to graphics, so finishing has to switch back even when
// nothing was drawn.
TEST_F(GraphicDriver, FinishWithoutAPlotReturnsToTextMode)
{
    testing::internal::CaptureStdout();
    select_display_driver();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(gfx_picture().graphics_mode);
    EXPECT_EQ(finish_display(), 0);
    EXPECT_FALSE(gfx_picture().graphics_mode);
}

TEST_F(GraphicDriver, FirstPlotPromptFollowsMvnostop)
{
    // Standard input from a pseudo-terminal in raw mode, so that every key
    // written to the master side can be read at once.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    struct Case {
        const char* value;
        bool terminal;
        bool prompt;
    };
    const Case cases[] = {
        {nullptr, true, true}, {"yes", true, false}, {"YES", true, true},
        {"yes", false, true},  {"no", true, true},   {"yes ", true, true},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("MVNOSTOP", c.value, 1);
        else
            unsetenv("MVNOSTOP");
        std::string printed_here;
        int keys_left = 0;
        long keys_taken = 0;
        {
            KeysOnStdin file_keys("abc");
            if (c.terminal) {
                ASSERT_EQ(write(master, "abc", 3), 3);
                dup2(slave, STDIN_FILENO);
                std::clearerr(stdin);
            }
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            select_display_driver();
            float data[2] = {0, 1};
            DisplayWindow window{};
            prepare_plot_window(window, data, 2, "w", 0, "L");
            plot_window(window);
            plot_window(window);  // no second prompt
            testing::internal::GetCapturedStdout();
            printed_here = testing::internal::GetCapturedStderr();
            if (c.terminal) {
                ioctl(STDIN_FILENO, FIONREAD, &keys_left);
                tcflush(slave, TCIFLUSH);
            } else {
                keys_taken = file_keys.consumed();
            }
        }
        int taken = c.terminal ? 3 - keys_left : static_cast<int>(keys_taken);
        const char* name = c.value ? c.value : "(unset)";
        EXPECT_EQ(taken, c.prompt ? 3 : 2) << name << " terminal " << c.terminal;
        EXPECT_EQ(printed_here, c.prompt ? "graphic display: press Enter to start\n" : "")
            << name << " terminal " << c.terminal;
        display_driver.finish();
    }
    close(slave);
    close(master);
}

TEST_F(GraphicDriver, SignalDuringAPlotRestoresTextModeAndExitsWithOne)
{
    for (int signal_number : {SIGTERM, SIGINT, SIGSEGV, SIGFPE, SIGABRT}) {
        int trace[2], keys[2];
        ASSERT_EQ(pipe(trace), 0);
        ASSERT_EQ(pipe(keys), 0);
        // Output still buffered at the fork would be copied into the child and could then be
        // written twice.
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(trace[0]);
            close(keys[1]);
            dup2(keys[0], STDIN_FILENO);
            std::clearerr(stdin);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            gfx_trace_modes(trace[1]);
            select_display_driver();
            float data[2] = {0, 1};
            DisplayWindow window{};
            prepare_plot_window(window, data, 2, "w", 0, "L");
            plot_window(window);  // blocks on the key after the plot
            // Reached only if the plot returns without the signal having ended the process, and 2
            // tells that apart from the handler's 1.
            _exit(2);
        }
        // With the parent's copy of the write end closed, the read loops meet end of file once the
        // child is gone.
        close(trace[1]);
        close(keys[0]);
        // Only the prompt gets a key. The write end stays open until the child has ended, as
        // closing it earlier would give the child end of file and let the plot return.
        ASSERT_EQ(write(keys[1], "a", 1), 1);  // the first-plot prompt's key
        // Wait for the plot's own switch to graphics: vga_init's, then the plot's.
        std::string seen;
        char c;
        // Sending the signal sooner could hit the child before its handlers are installed or
        // before it draws.
        while (seen != "graphics\ngraphics\n" && read(trace[0], &c, 1) == 1)
            seen += c;
        kill(child, signal_number);
        while (read(trace[0], &c, 1) == 1)
            seen += c;
        int status = 0;
        waitpid(child, &status, 0);
        close(trace[0]);
        close(keys[1]);
        EXPECT_EQ(seen, "graphics\ngraphics\ntext\n") << strsignal(signal_number);
        // The child must leave through the handler's exit and not be killed by the signal itself.
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal_number);
        EXPECT_EQ(WEXITSTATUS(status), 1) << strsignal(signal_number);
    }
}

TEST_F(GraphicDriver, SignalWithoutGraphicsStillExitsWithOne)
{
    gfx_select_screen(GraphicsScreen::none);
    // vga_init installs the handlers even when no graphics mode is available, so the signal still
    // ends in the handler; exit code 2 would mean that raise had returned.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            select_display_driver();
            raise(SIGTERM);
            std::exit(2);
        },
        testing::ExitedWithCode(1), "");
}
