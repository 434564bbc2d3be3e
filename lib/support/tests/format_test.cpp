/*
 * Checks the formatter that matches each conversion in a text with the type of the value passed,
 * and the strings compiler that checks message texts at build time. Good pairs must print as
 * expected; bad ones must lose their conversions rather than misread a value. The compiler is run
 * as a separate program on small source files and judged by its exit status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <string>

#include "format.h"
#include "test_db.h"

namespace {

TEST(Format, ConvertsValuesOfEveryKind)
{
    struct Case {
        std::string got, want;
    };
    // Needs more than 32 bits, so a cut to 32 would show.
    long long big = 5000000000LL;
    // The value's own type sets the width: the int -1 under %lu gives 4294967295, not the 64-bit
    // maximum, and an int8_t -1 under %x widens to ffffffff, while %hx cuts it to ffff.
    const Case cases[] = {
        {format_string("plain text\n"), "plain text\n"},
        {format_string("%d frames", 42), "42 frames"},
        // The original platform's long was 32 bits: %ld must not truncate or
        // misread a 64-bit value here.
        {format_string("%ld bytes", big), "5000000000 bytes"},
        {format_string("%ld", static_cast<int16_t>(-3)), "-3"},
        {format_string("%lu", -1), "4294967295"},
        {format_string("%x", static_cast<int8_t>(-1)), "ffffffff"},
        {format_string("%hx", -1), "ffff"},
        {format_string("%5.2f|%-4d|%s", 3.14159, 7, "ab"), " 3.14|7   |ab"},
        {format_string("%g", 0.5f), "0.5"},
        {format_string("%c%c", 'o', 107), "ok"},
        {format_string("%*d", 4, 9), "   9"},
        {format_string("100%%"), "100%"},
        {format_string("%s", static_cast<const char*>(nullptr)), "(null)"},
        // Extra values are ignored, as printf ignores them.
        {format_string("%d", 1, 2, 3), "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, TextThatDoesNotFitItsValuesIsGivenWithoutConversions)
{
    struct Case {
        std::string got, want;
    };
    int count = 0;
    // On a mismatch or a missing value the conversions vanish and the plain text stays, with %%
    // still giving one percent sign. Sequences the formatter does not accept, such as %n, a lone %
    // or a huge width, are kept as written.
    const Case cases[] = {
        // A text asking for a string where a number is passed must not
        // dereference the number.
        {format_string("file %s has %d frames\n", 12, 3), "file  has  frames\n"},
        {format_string("%d and %d", 1), " and "},
        {format_string("%n%d", &count), "%n"},
        {format_string("%f", 3), ""},
        {format_string("%s", 2.5), ""},
        {format_string("50%% of %s", 1), "50% of "},
        {format_string("cut %", 1), "cut %"},
        {format_string("%99999999d", 1), "%99999999d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    // Proves that %n stored nothing through the pointer.
    EXPECT_EQ(count, 0);
}

TEST(Format, FormatIntoIsBoundedAndTerminated)
{
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    // The whole text needs 12 characters; the buffer holds 7 and the NUL, and the result is the 7
    // stored, not the 12 wanted.
    EXPECT_EQ(format_into(buffer, sizeof buffer, "%s-%d", "abcdef", 12345), 7u);
    EXPECT_STREQ(buffer, "abcdef-");
}

TEST(Format, ScanListsTheValuesAFormatConsumes)
{
    ConversionKind kinds[8];
    size_t count = 0;
    // Each star consumes an integer before the number itself, so %*.*f takes three values; %%
    // takes none, which makes six in all.
    ASSERT_TRUE(scan_format("%*.*f %s %c %p %%", kinds, 8, &count));
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(kinds[0], ConversionKind::Integer);
    EXPECT_EQ(kinds[1], ConversionKind::Integer);
    EXPECT_EQ(kinds[2], ConversionKind::Floating);
    EXPECT_EQ(kinds[3], ConversionKind::Text);
    EXPECT_EQ(kinds[4], ConversionKind::Character);
    EXPECT_EQ(kinds[5], ConversionKind::Pointer);
    EXPECT_FALSE(scan_format("%n", kinds, 8, &count));
    EXPECT_FALSE(scan_format("%q", kinds, 8, &count));
}

// The build's strings compiler refuses sources that would mislead callers.
TEST(StringsCompiler, RefusesBadSources)
{
    struct Case {
        const char* source;
        int want_status;
    };
    // A source line holds a number, the kinds of its values and the text, split by tabs. The
    // refused ones have, in turn, a kind that does not match, a conversion too many, %n, a
    // repeated number, an unknown escape and a number that is not one.
    const Case cases[] = {
        {"1\ts\tname %s\n2\ti\tcount %ld\n3\t-\tno values\\n\n", 0},
        {"1\ti\tname %s\n", 1},
        {"1\ts\tname %s %d\n", 1},
        {"1\ti\tbad %n\n", 1},
        {"1\t-\tone\n1\t-\ttwo\n", 1},
        {"1\t-\tbad escape \\q\n", 1},
        {"x\t-\tnot a number\n", 1},
    };
    std::string dir = testing::TempDir();
    std::string compiler = std::string(MORVEL_BIN) + "/../host/mkstrings";
    for (const auto& c : cases) {
        write_file(dir + "/case.msg", c.source);
        std::string command = compiler + " " + dir + "/case.db " + dir + "/case.msg 2>/dev/null";
        int status = std::system(command.c_str());
        // system returns a wait status, from which the exit code must be extracted.
        EXPECT_EQ(WEXITSTATUS(status), c.want_status) << c.source;
    }
}

} // namespace
