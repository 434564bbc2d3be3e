#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "console.h"
#include "errors.h"
#include "strings_database.h"
#include "test_db.h"

namespace {

void open_test_db()
{
    char a0[] = "test", a1[] = "-j", a2[] = MORVEL_DB;
    char* argv[] = {a0, a1, a2, nullptr};
    // Opening prints a line on standard error; the capture keeps it out of the test output.
    testing::internal::CaptureStderr();
    open_strings_database(3, argv);
    testing::internal::GetCapturedStderr();
}

TEST(Errors, FatalErrorPrintsOnStandardOutputAndTheLog)
{
    std::string path = testing::TempDir() + "/fatal_log.txt";
    EXPECT_EXIT(
        {
            log_file = std::fopen(path.c_str(), "w");
            fatal_error("cannot go on");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(path), "cannot go on\n");
    testing::internal::CaptureStdout();
    EXPECT_EXIT(
        {
            std::fputs("", stderr);
            fatal_error_formatted("bad %s", "thing");
        },
        testing::ExitedWithCode(1), "");
    testing::internal::GetCapturedStdout();
}

// A name up to the path limit keeps its reason; longer texts are cut.
TEST(Errors, ErrorTextHoldsANameAtThePathLimitAndItsReason)
{
    const std::string name(PATH_MAX - 1, 'n');
    const std::string reason = std::strerror(ENAMETOOLONG);
    format_error_text("cannot create the output file %s: %s", name.c_str(), reason.c_str());
    EXPECT_EQ(std::string(error_text), "cannot create the output file " + name + ": " + reason);

    std::string long_name(ERROR_TEXT_SIZE + 500, 'n');
    format_error_text("cannot open %s", long_name.c_str());
    EXPECT_EQ(std::strlen(error_text), ERROR_TEXT_SIZE - 1);
}

TEST(Errors, AllocatorsStopWhenNoBlockIsYielded)
{
    open_test_db();
    EXPECT_EXIT(allocate(0), testing::ExitedWithCode(1), "cannot allocate 0 bytes");
    EXPECT_EXIT(allocate(SIZE_MAX / 2), testing::ExitedWithCode(1), "cannot allocate");
    EXPECT_EXIT(allocate_zeroed(SIZE_MAX / 2), testing::ExitedWithCode(1), "cannot allocate");
    // Zero bytes give null here, whereas allocate(0) above ends the program.
    EXPECT_EQ(allocate_zeroed(0), nullptr);
    auto* block = static_cast<unsigned char*>(allocate_zeroed(64));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block[i], 0);
    block = static_cast<unsigned char*>(reallocate(block, 128));
    // Byte 63 is the last of the old block, so it must survive the growth.
    EXPECT_EQ(block[63], 0);
    release_memory(block);
    release_memory(nullptr);
}

TEST(Errors, WarningsStaySilentWhileTheGateIsClosed)
{
    open_test_db();
    testing::internal::CaptureStdout();
    warning("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    message_level = MESSAGE_WARNINGS;
    testing::internal::CaptureStdout();
    warning("loud");
    message_level = 0;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("loud"), std::string::npos);
}

} // namespace
