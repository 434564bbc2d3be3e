#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "format.h"
#include "memory_file.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const auto* database = testing::AddGlobalTestEnvironment(new test_support::TestDatabase);

template <typename... Args>
std::string text(int n, Args... args)
{
    return format_string(message_text(n), args...);
}

// The text as a POSIX extended regular expression that matches only it.
std::string literally(const std::string& s)
{
    std::string re;
    for (char c : s) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos)
            re += '\\';
        re += c;
    }
    return re;
}

// Runs in a fresh directory with an analysis directory "sa" beside it.
class Loader : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(testing::TempDir()) /
               (std::string("loader_") +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "sa");
        fs::current_path(root);
        unsetenv("SADIR");
    }
    void TearDown() override
    {
        release_memory_files();
        unsetenv("SADIR");
    }
    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    fs::path root;
};

TEST_F(Loader, SecondRequestGivesTheNodeWithoutReading)
{
    write("a.run", "abcd");
    testing::internal::CaptureStdout();
    MemoryFile* first = load_memory_file("a.run");
    write("a.run", "changed");
    MemoryFile* again = load_memory_file("a.run");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, again);
    EXPECT_EQ(std::string(first->begin, first->end), "abcd");
    EXPECT_EQ(first->length, 4);
    EXPECT_EQ(out, format_string(message_text(764), "a.run", 4));
}

// A name found under SADIR is kept under the joined path; asking for the
// bare name again finds that node and leaves the node taken for it free, and
// the next load fills the free node.
TEST_F(Loader, AnalysisDirectoryAndFreeNodes)
{
    setenv("SADIR", "sa", 1);
    write("sa/b.run", "bb");
    write("c.run", "ccc");
    testing::internal::CaptureStdout();
    MemoryFile* b = load_memory_file("b.run");
    EXPECT_STREQ(b->name, "sa/b.run");
    EXPECT_EQ(load_memory_file("b.run"), b);
    ASSERT_NE(b->next, nullptr);
    MemoryFile* free_node = b->next;
    EXPECT_STREQ(free_node->name, "");
    EXPECT_EQ(load_memory_file("c.run"), free_node);
    EXPECT_STREQ(free_node->name, "c.run");
    EXPECT_EQ(free_node->next, nullptr);
    // A name found in the current directory wins over SADIR and is kept as given.
    write("b.run", "local");
    MemoryFile* local = load_memory_file("b.run");
    EXPECT_NE(local, b);
    EXPECT_STREQ(local->name, "b.run");
    testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    EXPECT_EQ(release_memory_files(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              format_string(message_text(36), 3, message_text(1172)));
    EXPECT_EQ(memory_files, nullptr);
}

TEST_F(Loader, ReleaseCountsOneWithoutPlural)
{
    write("one", "1");
    testing::internal::CaptureStdout();
    load_memory_file("one");
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(release_memory_files(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), format_string(message_text(36), 1, ""));
}

// Any name the system can open loads, however deep its folder, directly or
// joined with SADIR; a name longer than a path may be is refused as such,
// not as a file that cannot be opened.
TEST_F(Loader, NamesAsLongAsAPath)
{
    fs::path deep = root;
    for (int i = 0; i < 6; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    write((deep / "deep.run").string(), "xy");
    std::string relative = fs::relative(deep / "deep.run", root).string();
    std::string beyond(PATH_MAX, 'n');
    struct Case {
        const char* what;
        std::string name;
        const char* sadir;
        std::string stored;
    } cases[] = {
        {"a full path", (deep / "deep.run").string(), nullptr, (deep / "deep.run").string()},
        {"a relative name", relative, nullptr, relative},
        {"a path joined with SADIR", "deep.run", deep.c_str(), (deep / "deep.run").string()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sadir)
            setenv("SADIR", c.sadir, 1);
        testing::internal::CaptureStdout();
        MemoryFile* node = load_memory_file(c.name.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(node->name), c.stored);
        EXPECT_EQ(std::string(node->begin, node->end), "xy");
        testing::internal::CaptureStdout();
        release_memory_files();
        testing::internal::GetCapturedStdout();
    }

    unsetenv("SADIR");
    EXPECT_FATAL(load_memory_file(beyond.c_str()), "the name is longer than a path may be\n$");
    setenv("SADIR", ("/" + std::string(PATH_MAX - 10, 's')).c_str(), 1);
    EXPECT_FATAL(load_memory_file("twelve.chars"), "the name is longer than a path may be\n$");
}

TEST_F(Loader, FailuresEndTheProgram)
{
    const char* NONE = "No such file or directory";
    write("empty", "");
    struct Case {
        const char* name;
        const char* sadir;
        std::string message;
    } cases[] = {
        {"/nonexistent/x.run", "sa", text(300, text(636, "/nonexistent/x.run", NONE).c_str())},
        {"./x.run", "sa", text(300, text(636, "./x.run", NONE).c_str())},
        {"x.run", nullptr, text(300, text(637, "x.run", NONE).c_str())},
        {"x.run", "sa", text(300, text(636, "sa/x.run", NONE).c_str())},
        {"empty", nullptr, text(1812, "empty") + "\n"},
        // A directory is no file.
        {"sa", nullptr, text(300, text(636, "sa", "Is a directory").c_str())},
    };
    for (auto& c : cases) {
        if (c.sadir)
            setenv("SADIR", c.sadir, 1);
        else
            unsetenv("SADIR");
        EXPECT_FATAL(load_memory_file(c.name), literally(c.message) + "$")
            << c.name;
    }
}

} // namespace
