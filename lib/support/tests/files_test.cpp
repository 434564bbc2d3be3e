#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "files.h"
#include "strings_database.h"
#include "test_db.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::open_test_database();
        // The process id keeps test processes running at the same time out of each other's trees.
        root = fs::path(testing::TempDir()) / ("files_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "ss");
        fs::create_directories(root / "sf");
        saved = fs::current_path();
        fs::current_path(root / "cwd");
        setenv("SSDIR", (root / "ss").c_str(), 1);
        setenv("sfdir", (root / "sf").c_str(), 1);
        // The library takes the variables at this call, so it must follow both setenv calls; a
        // later change needs another call to be seen.
        read_directory_variables();
    }
    void TearDown() override
    {
        close_strings_database_for_tests();
        // Leave the tree before deleting it, since the current directory lies inside.
        fs::current_path(saved);
        fs::remove_all(root);
        unsetenv("SSDIR");
        unsetenv("sfdir");
        read_directory_variables();
    }
    fs::path root, saved;
};

TEST(FullPath, Names)
{
    struct Case {
        const char* name;
        int want;
    };
    // A leading slash or dot, or a letter and colon, makes a name full; a leading backslash or a
    // digit and colon does not.
    const Case cases[] = {{"D:SND.AIF", 1}, {"/x/y.aif", 1}, {"./y.aif", 1}, {".y", 1},
                          {"SND.AIF", 0},   {"\\SND\\Y.AIF", 0}, {"1:x", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(is_full_path(c.name), c.want) << c.name;
}

// Names and joined paths up to the platform's limit are kept whole; longer
// ones are cut or refused, never written past the buffers.
TEST(Quotes, AreRemovedAndBounded)
{
    EXPECT_STREQ(strip_quotes("\"a b\".aif"), "a b.aif");
    // PATH_MAX - 1 characters plus the NUL fill a path buffer exactly. The quotes do not count
    // against the limit, so the quoted name, two characters longer, still fits.
    const std::string longest(PATH_MAX - 1, 'q'), quoted = "\"" + longest + "\"";
    EXPECT_TRUE(strip_quotes_fits(quoted.c_str()));
    EXPECT_EQ(strip_quotes(quoted.c_str()), longest);
    const std::string longer = longest + "q";
    EXPECT_FALSE(strip_quotes_fits(longer.c_str()));
    EXPECT_EQ(std::strlen(strip_quotes(longer.c_str())), static_cast<size_t>(PATH_MAX - 1));
}

TEST(JoinPath, JoinsUpToThePathLimit)
{
    const std::string directory(100, 'd');
    // The 101 stands for the directory's 100 characters and the slash, so the joined path has
    // PATH_MAX - 1 characters; one more makes join_path return null.
    std::string name(PATH_MAX - 1 - 101, 'n');
    const char* joined = join_path(directory.c_str(), name.c_str());
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined, directory + "/" + name);
    name += 'n';
    EXPECT_EQ(join_path(directory.c_str(), name.c_str()), nullptr);
}

TEST_F(Files, ReadSearchesHereThenSsdirThenSfdir)
{
    write_file((root / "sf" / "y.aif").string(), "sf");
    write_file((root / "ss" / "y.aif").string(), "ss");
    write_file("here.aif", "here");
    int fd = open_sound_for_read("here.aif");
    EXPECT_GE(fd, 0);
    EXPECT_STREQ(last_open_path, "here.aif");
    close(fd);
    fd = open_sound_for_read("y.aif");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(std::string(last_open_path), (root / "ss" / "y.aif").string());
    close(fd);
    fs::remove(root / "ss" / "y.aif");
    // With a directory of that name under SSDIR, the search must go on to sfdir instead of
    // stopping there.
    fs::create_directories(root / "ss" / "y.aif");  // a directory is not a soundfile
    fd = open_sound_for_read("y.aif");
    EXPECT_EQ(std::string(last_open_path), (root / "sf" / "y.aif").string());
    close(fd);
}

TEST_F(Files, ReadFailures)
{
    std::string missing = (root / "missing.aif").string();
    EXPECT_LT(open_sound_for_read(missing.c_str()), 0);
    EXPECT_EQ(std::string(last_open_path), missing);
    EXPECT_FATAL(open_sound_for_read("missing.aif"), "missing.aif");
    // A joined path too long for the path buffer counts as not found there.
    EXPECT_FATAL(open_sound_for_read(std::string(PATH_MAX - 10, 'x').c_str()), "xxx");
    // A file of the name that cannot be opened is named with the reason.
    fs::create_symlink("loop.aif", "loop.aif");
    EXPECT_FATAL(open_sound_for_read("loop.aif"),
                 std::string("cannot open sound file loop.aif: ") + std::strerror(ELOOP));
    write_file((root / "sf" / "loop.aif").string(), "sf");
    int fd = open_sound_for_read("loop.aif");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(std::string(last_open_path), (root / "sf" / "loop.aif").string());
    close(fd);
}

TEST_F(Files, WriteModes)
{
    int fd = open_for_write("one.pv", 1);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat("one.pv", &st), 0);
    // umask returns the mask that was in force when the file was created, so the expected mode is
    // 0644 without those bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(022)));
    fd = open_for_write("two.pv", 2);
    close(fd);
    EXPECT_TRUE(fs::exists(root / "sf" / "two.pv"));
    EXPECT_EQ(std::string(last_open_path), (root / "sf" / "two.pv").string());
    std::string full = (root / "full.pv").string();
    // Mode 2 sends bare names to the sfdir directory, but a full name is used as it stands.
    fd = open_for_write(full.c_str(), 2);
    close(fd);
    EXPECT_TRUE(fs::exists(root / "full.pv"));
    EXPECT_FATAL(open_for_write("x", 0), "");
    EXPECT_FATAL(open_for_write("x", -1), "");
    std::string nowhere = (root / "no" / "dir" / "x").string();
    EXPECT_LT(open_for_write(nowhere.c_str(), 1), 0);

    // Without sfdir, mode 2 ends the program, while mode 3 prints a notice and writes in the
    // current directory.
    unsetenv("sfdir");
    read_directory_variables();
    EXPECT_FATAL(open_for_write("three.pv", 2), "three.pv");
    testing::internal::CaptureStdout();
    fd = open_for_write("four.pv", 3);
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    close(fd);
    EXPECT_TRUE(fs::exists("four.pv"));
}

} // namespace
