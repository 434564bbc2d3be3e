/*
 * Drives the PostScript plot writer and compares the text it puts in its file, the paths it
 * chooses and the messages it prints with fixed expectations. The writer keeps its state in
 * globals such as eps_file, eps_open and eps_page_count, so the fixture resets them around each
 * test and moves into a fresh temporary directory where relative paths land. The usual order is
 * open_eps_plot, write_eps_page for a window, then close_eps_plot, with the file read back between
 * the steps. One test goes through the dispatch functions instead, and one hands the finished file
 * to Ghostscript when it is installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dispatch.h"
#include "display_testing.h"
#include "postscript.h"

namespace {

// Each test starts from a run that has not tried the file yet, in a
// directory of its own.
class PostScript : public testing::Test {
protected:
    std::string dir;
    // Restored in TearDown, because the working directory belongs to the whole process and later
    // tests would otherwise run inside this one's directory.
    std::string saved_cwd;
    void SetUp() override
    {
        open_test_database();
        std::string pattern = testing::TempDir() + "/epsXXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable copy with its own
        // NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name.data();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // A value inherited from the shell would send the output outside dir; tests that want
        // SFDIR set it themselves.
        unsetenv("SFDIR");
        reset();
    }
    void TearDown() override
    {
        reset();
        unsetenv("SFDIR");
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    // Puts the writer's and the dispatch's globals back to their state before a plot. The stream
    // is closed before its pointer is dropped, since close_eps_plot writes the trailer but leaves
    // eps_file open.
    static void reset()
    {
        if (eps_file)
            std::fclose(eps_file);
        eps_file = nullptr;
        eps_open_tried = eps_open = eps_page_count = 0;
        // Only a pointer is kept, and a test may have pointed it at a string that ended with the
        // test body.
        eps_base_name = nullptr;
        eps_plot_enabled = 0;
        display_enabled = 0;
        display_driver = null_driver;
    }
    // The file's text so far (the stream is write-only).
    static std::string written(const char* path = "test.eps")
    {
        // read_file opens the path separately, so bytes still in the stream's buffer would be
        // missing from what it returns.
        if (eps_file)
            std::fflush(eps_file);
        return read_file(path);
    }
    // The window keeps a pointer into data, so the vector must outlive it, and data must hold at
    // least one value because data[0] seeds both limits.
    static DisplayWindow window_of(const std::vector<float>& data, const char* caption = "w")
    {
        DisplayWindow w{};
        w.data = data.data();
        w.points = static_cast<int32_t>(data.size());
        // At most CAPTION_SIZE - 1 characters are copied; the zeroed window supplies the closing
        // NUL when the caption is cut.
        std::strncpy(w.caption, caption, CAPTION_SIZE - 1);
        w.max_value = w.min_value = data[0];
        for (float v : data) {
            w.max_value = std::fmax(w.max_value, v);
            w.min_value = std::fmin(w.min_value, v);
        }
        return w;
    }
    // Captures standard output so that the writer's message can be compared, or dropped when
    // printed is null.
    static void open_quietly(DisplayWindow& w, std::string* printed = nullptr)
    {
        testing::internal::CaptureStdout();
        open_eps_plot(w, "L");
        std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
    }
};

size_t count(const std::string& text, const std::string& what)
{
    // The search resumes one character after each hit, so overlapping matches count as well: "aa"
    // is found twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The golden file carries a marker where the writer puts the date of the run. Filling in eps_date
// lets the rest be compared byte for byte on whatever day the test runs.
std::string with_date(std::string text)
{
    for (size_t at; (at = text.find("@DATE@")) != std::string::npos;)
        text.replace(at, 6, eps_date);
    return text;
}

} // namespace

// A limit that already lies on a step still moves one step out, so 9 becomes 9.1 and the pair 5, 5
// becomes 4.9 and 5.1. The float nearest 3.3 lies just below it and comes out as 3.3. A low limit
// of 0 stays 0, and a wide range takes a coarser step: 0.1 to 100 becomes -10 to 110.
TEST_F(PostScript, RoundAxisLimitsOutward)
{
    struct Case {
        float min, max;
        float low, high;
        const char* low_text;
        const char* high_text;
    };
    const Case cases[] = {
        {0, 9, 0, 9.1f, "0", "9.1"},
        {-3.3f, 3.3f, -3.3f, 3.3f, "-3.3", "3.3"},
        {0.2f, 0.7f, 0.19f, 0.7f, "0.19", "0.7"},
        {5, 5, 4.9f, 5.1f, "4.9", "5.1"},
        {0.1f, 100, -10, 110, "-10", "110"},
        {-1, -0.5f, -1.1f, -0.4f, "-1.1", "-0.4"},
        {0, 0, 0, 1, "0", "1"},
        {0, 1e-9f, 0, 1, "0", "1"},  // closer than 1e-7: a usable scale still
        {0, 1, 0, 1.1f, "0", "1.1"},
    };
    for (const Case& c : cases) {
        // The function rewrites both limits through its pointers, so it works on copies and the
        // table keeps the inputs for the failure message.
        float low = c.min, high = c.max;
        char low_text[AXIS_LABEL_SIZE], high_text[AXIS_LABEL_SIZE];
        round_axis_limits(&low, &high, low_text, high_text);
        // The limits may differ by a few units in the last place, as a step of 0.1 has no exact
        // float, but the label texts must match exactly.
        EXPECT_FLOAT_EQ(low, c.low) << c.min << " " << c.max;
        EXPECT_FLOAT_EQ(high, c.high) << c.min << " " << c.max;
        EXPECT_STREQ(low_text, c.low_text) << c.min << " " << c.max;
        EXPECT_STREQ(high_text, c.high_text) << c.min << " " << c.max;
    }
}

TEST_F(PostScript, RoundAxisLimitsEndsForInfiniteValues)
{
    // An infinite limit has no scale that exceeds it; the rounding must
    // still return (in a child, so that a hang fails instead of stalling).
    const float inf = std::numeric_limits<float>::infinity();
    for (auto [min, max] : {std::pair{0.0f, inf}, std::pair{-inf, 1.0f}, std::pair{-inf, inf}}) {
        // After 5 seconds the alarm kills the child by a signal, which is not an exit with code 0,
        // so an endless loop fails the expectation.
        EXPECT_EXIT(
            {
                alarm(5);
                float limits[2] = {min};
                limits[1] = max;
                char texts[2][AXIS_LABEL_SIZE];
                round_axis_limits(&limits[0], &limits[1], texts[0], texts[1]);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "")
            << min << " " << max;
    }
}

TEST_F(PostScript, ExactTextOfASmallWindow)
{
    // Through the dispatch, as spekto would plot with the writer turned on.
    std::vector<float> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    display_enabled = 1;
    eps_plot_enabled = 1;
    eps_base_name = "small.snd";
    DisplayWindow w{};
    testing::internal::CaptureStdout();
    prepare_plot_window(w, data.data(), 10, "spektowin", 0, "L");
    plot_window(w);
    EXPECT_EQ(finish_display(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing PostScript plot to small.eps\n");
    EXPECT_EQ(std::strlen(eps_date), 24u);
    std::string golden = read_file(std::string(MORVEL_SOURCE) + "/lib/display/tests/small_window.eps");
    // read_file returns an empty string for a file it cannot open, so a wrong source path stops
    // here instead of showing up as a long text difference.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(written("small.eps"), with_date(golden));
}

// The base name is joined to SFDIR, then the whole is cut at its last dot and .eps is added. So
// d.x/noext is cut to d and gives d.eps. An empty SFDIR counts as unset, and neither an absolute
// base name nor ./x takes the directory; ./x is cut to nothing and leaves .eps.
TEST_F(PostScript, PathFromBaseNameAndSfdir)
{
    ASSERT_EQ(mkdir("d.x", 0700), 0);
    ASSERT_EQ(mkdir("out", 0700), 0);
    struct Case {
        const char* base;
        const char* sfdir;  // relative to the test's directory
        std::string path;   // relative to it too, as printed
    };
    const std::string abs = dir + "/abs.take.snd";
    const Case cases[] = {
        {nullptr, nullptr, "test.eps"},
        {nullptr, "", "test.eps"},
        {nullptr, "out", "out/test.eps"},
        {"take.1.snd", nullptr, "take.1.eps"},
        {"take.1.snd", "out", "out/take.1.eps"},
        {abs.c_str(), "out", dir + "/abs.take.eps"},
        {"noext", "d.x", "d.eps"},  // cut inside the directory part
        {"./x", "out", ".eps"},
    };
    for (const Case& c : cases) {
        // A second open in the same run does nothing, so each case has to start from the untried
        // state.
        reset();
        if (c.sfdir)
            setenv("SFDIR", c.sfdir, 1);
        else
            unsetenv("SFDIR");
        eps_base_name = c.base;
        std::vector<float> data = {1};
        DisplayWindow w = window_of(data);
        std::string printed;
        open_quietly(w, &printed);
        EXPECT_EQ(printed, "writing PostScript plot to " + c.path + "\n") << c.path;
        EXPECT_EQ(eps_open, 1) << c.path;
        EXPECT_EQ(access(c.path.c_str(), F_OK), 0) << c.path;
        // Later calls do nothing.
        open_quietly(w, &printed);
        EXPECT_EQ(printed, "") << c.path;
    }
}

// The longer names give 130 + 9 = 139 and 119 + 9 = 128 characters, the second just one more than
// fits. The message still shows the whole path, uncut.
TEST_F(PostScript, FileThatCannotBeCreatedWritesNothing)
{
    const std::string long_dir(130, 'd'), just_over(119, 'e');
    struct Case {
        const char* sfdir;
        std::string path;
    };
    const Case cases[] = {
        {"missing", "missing/test.eps"},
        // 127 characters and the NUL fit; the overflow is refused whole.
        {long_dir.c_str(), long_dir + "/test.eps"},
        {just_over.c_str(), just_over + "/test.eps"},
    };
    for (const Case& c : cases) {
        reset();
        setenv("SFDIR", c.sfdir, 1);
        std::vector<float> data = {1, 2};
        DisplayWindow w = window_of(data);
        std::string printed;
        open_quietly(w, &printed);
        EXPECT_EQ(printed, "cannot create PostScript file " + c.path + "\n");
        EXPECT_EQ(eps_open, 0);
        // After a failed open, writing a page and closing must do nothing: there is no stream to
        // write to, the page count stays 0 and closing still returns 0.
        write_eps_page(w);
        EXPECT_EQ(close_eps_plot(), 0);
        EXPECT_EQ(eps_page_count, 0);
        EXPECT_EQ(eps_file, nullptr);
    }
}

// The subdirectory name pads the path to the wanted length: with a dir of 40 characters it has 118
// - 40 - 1 = 77, the 1 being the slash between them.
TEST_F(PostScript, LongestPathThatFits)
{
    // 118 + "/test.eps" = 127 characters.
    std::string sub(118 - dir.size() - 1, 's');
    ASSERT_GT(sub.size(), 0u);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    setenv("SFDIR", (dir + "/" + sub).c_str(), 1);
    std::vector<float> data = {1};
    DisplayWindow w = window_of(data);
    open_quietly(w);
    EXPECT_EQ(eps_open, 1);
    EXPECT_EQ(access((dir + "/" + sub + "/test.eps").c_str(), F_OK), 0);
}

TEST_F(PostScript, PagesTrailerAndZeroLine)
{
    std::vector<float> sine(12);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(3.3 * std::sin(2 * M_PI * static_cast<double>(i) / 12 + 0.1));
    // The computed samples peak at 3.3 * sin(pi / 2 + 0.1), about 3.28, so both extremes are
    // pinned to get axis limits of exactly -3.3 and 3.3.
    sine[3] = 3.3f;
    sine[9] = -3.3f;
    std::vector<float> ramp = {0, 1, 2};
    DisplayWindow a = window_of(sine), b = window_of(ramp);
    open_quietly(a);
    const std::string header = written();

    write_eps_page(a);
    std::string one = written();
    // A page is ended by the start of the next one or by the trailer, so after one page there is
    // no showpage yet.
    EXPECT_EQ(count(one, "showpage"), 0u);
    EXPECT_NE(one.find("%   0-line \n"), std::string::npos);
    EXPECT_NE(one.find("(-3.3) show \n"), std::string::npos);
    EXPECT_NE(one.find("(3.3) show \n"), std::string::npos);
    // Zero falls in the middle of the plot, which starts at 130 and is 400 high: 130 + 3.3 * 400 /
    // 6.6 = 330. The dashes and the middle tick at either edge all start at that height.
    EXPECT_EQ(count(one, "  330.000000  moveto \n"), 34u + 2u);  // dashes, two y ticks
    EXPECT_NE(one.find("100.000000  330.000000  moveto \n104.500000  330.000000  lineto stroke \n"),
              std::string::npos);
    EXPECT_NE(one.find("545.500000  330.000000  moveto \n550.000000  330.000000  lineto stroke \n"),
              std::string::npos);

    write_eps_page(b);
    // Only the text added since the first page is looked at; a result of 0 from rfind means that
    // it begins with the given string.
    std::string two = written().substr(one.size());
    EXPECT_EQ(two.rfind("showpage  \n  \n%%Page: 2 2 \n  \n", 0), 0u);
    EXPECT_EQ(two.find("0-line"), std::string::npos);  // all values 0 or above

    EXPECT_EQ(close_eps_plot(), 0);
    std::string all = written();
    EXPECT_TRUE(all.ends_with(
        "stroke \n         \nshowpage \n         \n%%Trailer \n%%Pages: 2  \n%%EOF\n"));
    EXPECT_EQ(header.substr(0, 16), "%!PS-Adobe-2.0 \n");
}

TEST_F(PostScript, TrailerWithoutPagesFollowsTheHeader)
{
    std::vector<float> data = {1};
    DisplayWindow w = window_of(data);
    open_quietly(w);
    std::string header = written();
    close_eps_plot();
    // The trailer follows the header directly. The stroke that stands before it in the test with
    // two pages therefore belongs to the page and not to the trailer.
    EXPECT_EQ(written(), header +
                             "         \nshowpage \n         \n%%Trailer \n%%Pages: 0  \n%%EOF\n");
    EXPECT_TRUE(header.ends_with("\n%%EndComments \n    \n"));
}

TEST_F(PostScript, LongWindowIsDecimated)
{
    std::vector<float> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<float>(i % 7);
    DisplayWindow w = window_of(data);
    open_quietly(w);
    size_t before = written().size();
    write_eps_page(w);
    std::string page = written().substr(before);
    // Everything before the curve is dropped so that the frame and the ticks cannot add to the
    // count. The 500 steps of 0.9 cover the 450 units from 100 to 550.
    std::string curve = page.substr(page.find("newpath 100.000000"));
    // Indices 1, 3, 5, ... 999 after the first point, x_step 0.9 as a float.
    EXPECT_EQ(count(curve, "  lineto \n"), 500u);
    // Data values 1 and 3 at indices 1 and 3 give heights of about 130 + 65.57 = 195.57 and 130 +
    // 196.72 = 326.72.
    const double y_scale = static_cast<float>(400.0 / 6.1f);  // limits 0 and 6.1
    char expected[128];
    std::snprintf(expected, sizeof expected, "\n%f  %f  lineto \n%f  %f  lineto \n",
                  static_cast<double>(100 + 0.9f), 130 + 1 * y_scale,
                  static_cast<double>(100 + 0.9f + 0.9f), 130 + 3 * y_scale);
    // The expected text starts with the newline that ends the newpath line, so equal positions
    // prove that these two points come first in the curve.
    EXPECT_EQ(curve.find(expected), curve.find('\n')) << expected;
}

// Parentheses delimit a PostScript string and a backslash starts an escape. Written raw, the
// caption's last backslash would swallow the closing parenthesis and the string would run on.
TEST_F(PostScript, TextsAreEscapedInsideStrings)
{
    std::vector<float> data = {1, 2};
    DisplayWindow w = window_of(data, "a(b)c\\");
    open_quietly(w);
    write_eps_page(w);
    EXPECT_NE(written().find("(a\\(b\\)c\\\\) show \n"), std::string::npos);
}

TEST_F(PostScript, GhostscriptRendersThePages)
{
    if (std::system("gs --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ghostscript is not installed";
    std::vector<float> sine(600), ramp = {0, 1, 2, 3};
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(static_cast<double>(i) / 20));
    DisplayWindow a = window_of(sine, "frame (1) \\ done"), b = window_of(ramp, "frame 2");
    open_quietly(a);
    write_eps_page(a);
    write_eps_page(b);
    close_eps_plot();
    // Closing the stream puts the trailer on disk before Ghostscript reads the file. The pointer
    // is then cleared so that reset does not close the stream a second time.
    std::fclose(eps_file);
    eps_file = nullptr;
    // Both output streams go to gs.txt, and the test wants exit status 0 and an empty file, so a
    // message fails it even if the status is 0.
    std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + dir +
                          "/test.eps > " + dir + "/gs.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/gs.txt");
    EXPECT_EQ(read_file(dir + "/gs.txt"), "");
}
