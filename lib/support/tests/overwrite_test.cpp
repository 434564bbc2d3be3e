#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "files.h"
#include "overwrite.h"
#include "strings_database.h"
#include "test_db.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::text;

namespace {

class Overwrite : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::open_test_database();
        dir = test_support::scratch_dir("overwrite_");
        saved = fs::current_path();
        fs::current_path(dir);
        fs::create_directories("sub");
        test_support::write_text("in.wav", "input");
        forget_guarded_files_for_tests();
    }
    void TearDown() override
    {
        forget_guarded_files_for_tests();
        fs::current_path(saved);
        unsetenv("SSDIR");
        read_directory_variables();
    }
    fs::path dir, saved;
};

// Every name that leads to the input is refused with the input message, and
// the input is left as it was.
TEST_F(Overwrite, EveryNameOfTheInputIsRefused)
{
    fs::create_symlink("in.wav", "link.wav");
    fs::create_hard_link("in.wav", "hard.wav");
    guard_input(identity_of_sound_input("in.wav"));
    const std::string names[] = {"in.wav",   "./in.wav", "sub/../in.wav",
                                 "link.wav", "hard.wav", (dir / "in.wav").string()};
    for (const std::string& name : names) {
        EXPECT_FALSE(claim_output(name.c_str())) << name;
        EXPECT_EQ(error_text, text(1582, name.c_str()));
    }
    EXPECT_EQ(test_support::read_text("in.wav"), "input");
    EXPECT_TRUE(claim_output("out.pv"));
}

TEST_F(Overwrite, InputFoundUnderSsdirIsGuarded)
{
    test_support::write_text("sub/deep.wav", "deep");
    setenv("SSDIR", (dir / "sub").c_str(), 1);
    guard_input(identity_of_sound_input("\"deep.wav\""));
    EXPECT_FALSE(claim_output("sub/deep.wav"));
    EXPECT_TRUE(claim_output("deep.wav"));
}

// Two names for one output, whether or not the file exists yet.
TEST_F(Overwrite, TwoOutputsOfOneFileAreRefused)
{
    struct Case {
        const char* first;
        const char* second;
        bool exists;
    };
    const Case cases[] = {{"a.txt", "./a.txt", false}, {"b.txt", "sub/../b.txt", true},
                          {"sub/c.txt", "./sub/c.txt", false}};
    for (const Case& c : cases) {
        forget_guarded_files_for_tests();
        if (c.exists)
            test_support::write_text(c.first, "x");
        EXPECT_TRUE(claim_output(c.first)) << c.first;
        EXPECT_FALSE(claim_output(c.second)) << c.second;
        EXPECT_EQ(error_text, text(1901, c.second));
    }
    // An output claimed before it existed and made since is still known.
    forget_guarded_files_for_tests();
    EXPECT_TRUE(claim_output("made.txt"));
    test_support::write_text("made.txt", "now");
    EXPECT_FALSE(claim_output("./made.txt"));
}

// Creating through a symbolic link makes its target, even one not there
// yet: every output is compared by where its links lead.
TEST_F(Overwrite, LinksAreFollowedToWhatTheyWouldCreate)
{
    struct Link {
        const char* name;
        std::string target;
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        const char* first;  // claimed before, or none
        const char* second;
        int refused;  // the message for the second, 0 when both may be written
    };
    const std::string database = fs::absolute(MORVEL_DB).string();
    const Case cases[] = {
        {"a dangling link, then its target", {{"lst", "out.pv"}}, "lst", "out.pv", 1901},
        {"the target, then a dangling link to it", {{"lst", "out.pv"}}, "out.pv", "lst", 1901},
        {"two dangling links to one file", {{"a", "out.pv"}, {"b", "./out.pv"}}, "a", "b", 1901},
        {"a relative target from the link's folder", {{"sub/up", "../out.pv"}}, "out.pv", "sub/up", 1901},
        {"not from the current folder", {{"sub/here", "out.pv"}}, "out.pv", "sub/here", 0},
        {"an absolute target", {{"abs", (dir / "out.pv").string()}}, "abs", "./out.pv", 1901},
        {"a chain of dangling links", {{"a", "sub/b"}, {"sub/b", "../out.pv"}}, "out.pv", "a", 1901},
        {"a chain that ends at the input", {{"a", "sub/b"}, {"sub/b", "../in.wav"}}, nullptr, "a", 1582},
        {"a link to the database", {{"db", database}}, nullptr, "db", 1900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_guarded_files_for_tests();
        guard_input(identity_of_sound_input("in.wav"));
        for (const Link& l : c.links)
            fs::create_symlink(l.target, l.name);
        if (c.first) {
            EXPECT_TRUE(claim_output(c.first));
        }
        EXPECT_EQ(claim_output(c.second), c.refused == 0);
        if (c.refused) {
            EXPECT_EQ(error_text, text(c.refused, c.second));
        }
        for (const Link& l : c.links)
            fs::remove(l.name);
    }
    // A claimed link whose target is made since still leads to it.
    forget_guarded_files_for_tests();
    fs::create_symlink("made.pv", "lst");
    EXPECT_TRUE(claim_output("lst"));
    test_support::write_text("made.pv", "now");
    EXPECT_FALSE(claim_output("./made.pv"));
    // A loop names no file: creating through it fails, and says so.
    fs::create_symlink("loop2", "loop1");
    fs::create_symlink("loop1", "loop2");
    EXPECT_FALSE(identity_of_path("loop1").known);
}

TEST_F(Overwrite, TheStringsDatabaseIsRefused)
{
    EXPECT_FALSE(claim_output(MORVEL_DB));
    EXPECT_EQ(error_text, text(1900, MORVEL_DB));
}

// Devices are read and written without harm, whatever their names.
TEST_F(Overwrite, DevicesAreNeverRefused)
{
    guard_input(identity_of_path("/dev/null"));
    EXPECT_TRUE(claim_output("/dev/null"));
    EXPECT_TRUE(claim_output("/dev/null"));
    EXPECT_FALSE(identity_of_path("nowhere/x").known);
}

// Naming the input must not open a FIFO: that would wait for a writer, or
// take what one writes from the open that reads it.
TEST_F(Overwrite, AFifoInputIsNotOpenedToBeNamed)
{
    ASSERT_EQ(mkfifo("in.fifo", 0644), 0);
    for (const char* name : {"in.fifo", "./in.fifo"}) {
        // The alarm turns a wait for a writer into a failed test.
        EXPECT_EXIT(
            {
                alarm(10);
                std::exit(identity_of_sound_input(name).known ? 2 : 0);
            },
            testing::ExitedWithCode(0), "")
            << name;
    }
}

[[maybe_unused]] void stop_with_little_memory(std::string db)
{
    char a0[] = "t", a1[] = "-j";
    char* argv[] = {a0, a1, db.data(), nullptr};
    open_strings_database(3, argv);
    rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
    out_of_memory(1234);
}

// The stop for want of memory must not need memory: with a database whose
// text 989 cannot be loaded, it ends with a fixed text instead of calling
// itself until the stack runs out.
TEST(OutOfMemory, StopsWhenItsOwnTextCannotBeLoaded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not mix with the sanitizer's shadow memory";
#else
    auto dir = test_support::scratch_dir("oom_");
    std::string db = (dir / "huge.txt").string();
    // Text 989 claims 2 GB; the file is made that long, sparse.
    std::string bytes = make_db(990, {});
    uint32_t offset = static_cast<uint32_t>(bytes.size());
    for (int b = 0; b < 4; ++b)
        bytes[53 + 4 * 989 + b] = static_cast<char>(offset >> (24 - 8 * b));
    put_be32(bytes, 0x80000000u);
    test_support::write_text(db, bytes);
    fs::resize_file(db, offset + 4 + 0x80000000ull);
    close_strings_database_for_tests();
    EXPECT_EXIT(stop_with_little_memory(db), testing::ExitedWithCode(1),
                "cannot allocate 1234 bytes: out of memory");
    test_support::open_test_database();
#endif
}

} // namespace
