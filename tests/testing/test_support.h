// Helpers the test programs share: the built strings database and its
// texts, fatal stops, and (from test_programs.h) files and program runs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "format.h"
#include "strings_database.h"
#include "test_programs.h"

// A fatal stop prints on standard output; death tests match standard error.
#define EXPECT_FATAL(statement, regex) \
    EXPECT_EXIT({ dup2(2, 1); statement; }, testing::ExitedWithCode(1), regex)

namespace test_support {

// Opens the built strings database unless it is open already. Its "Using"
// line on standard error is swallowed.
inline void open_test_database()
{
    if (std::strcmp(message_text(526), "? ? ?") != 0)
        return;
    char a0[] = "test", a1[] = "-j", a2[] = MORVEL_DB;
    char* argv[] = {a0, a1, a2, nullptr};
    testing::internal::CaptureStderr();
    open_strings_database(3, argv);
    testing::internal::GetCapturedStderr();
}

// Register with testing::AddGlobalTestEnvironment(new TestDatabase).
class TestDatabase : public testing::Environment {
public:
    void SetUp() override { open_test_database(); }
};

inline std::string text(int n) { return message_text(n); }

template <typename... Args>
std::string text(int n, Args... args)
{
    return format_string(message_text(n), args...);
}

} // namespace test_support
