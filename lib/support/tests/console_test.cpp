/*
 * Captures both standard streams and a real log file to show that the two print functions share
 * one log, which keeps the order of the calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "test_db.h"

TEST(Console, LogReceivesEveryTextInCallOrder)
{
    std::string path = testing::TempDir() + "/console_log.txt";
    log_file = std::fopen(path.c_str(), "w");
    ASSERT_NE(log_file, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_stdout("out %d\n", 1);
    print_stderr("err %s\n", "two");
    print_stdout("plain\n");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    std::fclose(log_file);
    // Back to null, so the print below runs without a log and cannot reach the closed file.
    log_file = nullptr;
    EXPECT_EQ(out, "out 1\nplain\n");
    EXPECT_EQ(err, "err two\n");
    EXPECT_EQ(read_file(path), "out 1\nerr two\nplain\n");

    testing::internal::CaptureStderr();
    print_stderr("%s", "alone");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "alone");
}
