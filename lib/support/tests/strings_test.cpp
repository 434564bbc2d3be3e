/*
 * Checks where the strings database is looked for and how its messages are read. Each database
 * placed by the search tests carries its location as message 1, so the text that comes back tells
 * which file was opened. The opened database is remembered by the process, so it must be closed
 * before another search can take effect. Calls expected to end the program run in a child process
 * and leave this one without an open database.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "strings_database.h"
#include "test_db.h"

namespace fs = std::filesystem;

namespace {

// Each case runs the opener on a fresh directory tree, with its own
// environment and current directory, and restores them afterwards.
class StringsSearch : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(testing::TempDir()) / ("strings_" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char* d : {"cwd", "prog", "ss", "sf", "sa", "j"})
            fs::create_directories(root / d);
        saved_cwd = fs::current_path();
        fs::current_path(root / "cwd");
        // Variables left in the tester's environment could lead the search to a real database. The
        // lower-case name is cleared too, because names match in any case.
        for (const char* v : {"MVSTRNGS", "SSDIR", "SFDIR", "SADIR", "mvstrngs"})
            unsetenv(v);
    }
    void TearDown() override
    {
        // Forget the database first, or the next test would still find this one open.
        close_strings_database_for_tests();
        fs::current_path(saved_cwd);
        fs::remove_all(root);
        for (const char* v : {"MVSTRNGS", "SSDIR", "SFDIR", "SADIR", "mvstrngs"})
            unsetenv(v);
    }
    // A database whose message 1 names where it lies.
    void place(const fs::path& file, const std::string& label)
    {
        write_file(file.string(), make_db(3, {{1, label}}));
    }
    // Opens without capturing, for death tests.
    static void open_raw(std::vector<std::string> args)
    {
        // The pointers lead into the strings of args, which is held by value and so outlives the
        // call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // Ends the array as main's argv ends; it is not counted in the argument count.
        argv.push_back(nullptr);
        open_strings_database(static_cast<int>(args.size()), argv.data());
    }
    std::string open_with(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        // An empty list stands for a caller without arguments and passes a null argv with a count
        // of 0.
        open_strings_database(static_cast<int>(args.size()), args.empty() ? nullptr : argv.data());
        used = testing::internal::GetCapturedStderr();
        return message_text(1);
    }
    fs::path root, saved_cwd;
    std::string used;
};

TEST_F(StringsSearch, TakesTheFirstPlaceThatOpensInOrder)
{
    // No such program file is made; only its directory matters to the search.
    std::string prog = (root / "prog" / "tool").string();
    place(root / "j" / "my.db", "j");
    place(root / "env.db", "env");
    place(root / "cwd" / "morvel.txt", "cwd");
    place(root / "prog" / "morvel.txt", "prog");
    place(root / "ss" / "morvel.txt", "ss");
    place(root / "sf" / "morvel.txt", "sf");
    place(root / "sa" / "morvel.txt", "sa");
    setenv("mvstrngs", (root / "env.db").c_str(), 1);  // names match in any case
    setenv("SSDIR", (root / "ss").c_str(), 1);
    setenv("SFDIR", (root / "sf").c_str(), 1);
    setenv("SADIR", (root / "sa").c_str(), 1);

    std::string jdb = (root / "j" / "my.db").string();
    EXPECT_EQ(open_with({prog, "in.aif", "-j" + jdb}), "j");
    EXPECT_EQ(used, "Using " + jdb + "\n");
    close_strings_database_for_tests();
    // The path may be joined to -j or follow as the next argument, and the first -j wins: the
    // later -jnothing is not tried.
    EXPECT_EQ(open_with({prog, "-j", jdb, "-jnothing"}), "j");
    close_strings_database_for_tests();

    const char* order[] = {"env", "cwd", "prog", "ss", "sf", "sa"};
    const fs::path files[] = {root / "env.db", root / "cwd" / "morvel.txt", root / "prog" / "morvel.txt",
                              root / "ss" / "morvel.txt", root / "sf" / "morvel.txt", root / "sa" / "morvel.txt"};
    // Each round opens the best place left and then removes its file, so the next round must fall
    // through to the following one. The variable still names env.db after round 0, which shows
    // that a missing file there is passed over.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(open_with({prog}), order[i]);
        close_strings_database_for_tests();
        fs::remove(files[i]);
    }
}

TEST_F(StringsSearch, WithoutArgumentsSkipsTheProgramDirectory)
{
    // Must not be found: with no argv there is no program path to take a directory from.
    place(root / "prog" / "morvel.txt", "prog");
    place(root / "ss" / "morvel.txt", "ss");
    setenv("MVSTRNGS", (root / "missing.db").c_str(), 1);
    setenv("SSDIR", (root / "ss").c_str(), 1);
    EXPECT_EQ(open_with({}), "ss");
    EXPECT_EQ(used, "Using " + (root / "ss" / "morvel.txt").string() + "\n");
}

TEST_F(StringsSearch, DirectoriesAndOverlongCandidatesArePassedOver)
{
    fs::create_directories(root / "cwd" / "morvel.txt");  // a directory, not a database
    place(root / "ss" / "morvel.txt", "ss");
    // A candidate path of 400 characters is skipped, and the search goes on.
    setenv("MVSTRNGS", std::string(400, 'a').c_str(), 1);
    setenv("SSDIR", (root / "ss").c_str(), 1);
    EXPECT_EQ(open_with({"tool"}), "ss");
}

TEST_F(StringsSearch, FailuresEndTheProgram)
{
    // A file named with -j is binding: if it is missing, the program ends instead of searching the
    // other places.
    EXPECT_EXIT(open_raw({"tool", "-j", (root / "none").string()}), testing::ExitedWithCode(1),
                "failed to find DB file given in -j option");
    EXPECT_EXIT(open_raw({"tool", "-j"}), testing::ExitedWithCode(1), "failed to find DB file");
    EXPECT_EXIT(open_raw({"tool"}), testing::ExitedWithCode(1), "failed to find Strings DataBase file");
    // A database with zero entries is found and opened, yet still ends the program.
    write_file((root / "cwd" / "morvel.txt").string(), make_db(0, {}));
    EXPECT_EXIT(open_raw({"tool"}), testing::ExitedWithCode(1), "No memory for strings");
}

TEST_F(StringsSearch, LookupsAreCachedAndUnknownNumbersGiveTheNoTextMark)
{
    write_file((root / "cwd" / "morvel.txt").string(), make_db(4, {{1, "one"}, {3, "three %d"}}));
    open_with({"tool"});
    const char* first = message_text(3);
    EXPECT_STREQ(first, "three %d");
    // Comparing the pointers, not the texts, shows that the second lookup returns the cached copy.
    EXPECT_EQ(message_text(3), first);
    // 0 and 2 are inside the index but have no text, 4 is the first number past it, and negative
    // numbers must not index backwards.
    for (int n : {0, 2, 4, 1000, -1, -100000})
        EXPECT_STREQ(message_text(n), "? ? ?") << n;
    EXPECT_EQ(message_text(0), message_text(2));
}

// Damaged databases must give "? ? ?", never a huge allocation or a read
// past the file.
TEST_F(StringsSearch, DamagedDatabasesGiveTheNoTextMark)
{
    // Overwrites the index entry of message 1. The index starts at byte 53, after 49 filler bytes
    // and the 4-byte count, so entry 1 lies at 57 to 60.
    auto with_offset = [](uint32_t entry_offset) {
        std::string db = make_db(2, {{1, "text"}});
        for (int b = 0; b < 4; ++b)
            db[53 + 4 + b] = static_cast<char>(entry_offset >> (24 - 8 * b));
        return db;
    };
    std::string huge_count = make_db(2, {{1, "text"}});
    // Bytes 49 to 52 are the count, which now claims 4294967295 entries in a tiny file.
    huge_count[49] = huge_count[50] = huge_count[51] = huge_count[52] = '\xff';
    std::string huge_length = make_db(2, {{1, "text"}});
    // With two entries the index ends at byte 60, so 61 to 64 hold the length of text 1. Its top
    // byte turns the length 5 into 0x7F000005.
    huge_length[61] = '\x7f';
    std::string no_nul = make_db(2, {{1, "abc"}});
    no_nul.pop_back();
    // Byte 64 is the low byte of the length. The reader must add the terminator itself, since the
    // file no longer has one.
    no_nul[64] = 3;  // length 3: the text without its NUL
    struct Case {
        std::string db;
        const char* want;
    };
    // The offsets point past the end of the file, the lengths ask for more than it holds, and the
    // cut at 62 bytes leaves just one byte of the length field.
    const Case cases[] = {
        {with_offset(1000000), "? ? ?"},
        {with_offset(0xFFFFFFFFu), "? ? ?"},
        {huge_length, "? ? ?"},
        {make_db(2, {{1, "text"}}).substr(0, 62), "? ? ?"},
        {no_nul, "abc"},
    };
    for (const auto& c : cases) {
        write_file((root / "cwd" / "morvel.txt").string(), c.db);
        EXPECT_EQ(open_with({"tool"}), c.want);
        close_strings_database_for_tests();
    }
    write_file((root / "cwd" / "morvel.txt").string(), huge_count);
    open_with({"tool"});
    // A false count does not spoil entries that are really there. Entry 1 << 30 would lie 4 GB
    // into the index; that distance wraps to 0 in 32 bits and would land on entry 0.
    EXPECT_STREQ(message_text(1), "text");
    EXPECT_STREQ(message_text(1 << 30), "? ? ?");
}

} // namespace
