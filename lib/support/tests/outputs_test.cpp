#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "errors.h"
#include "outputs.h"
#include "overwrite.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::text;
using test_support::write_text;

namespace {

class Outputs : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::open_test_database();
        dir = test_support::scratch_dir("outputs_");
        saved = fs::current_path();
        fs::current_path(dir);
        write_text("old", "the user's file\n");
        forget_outputs_for_tests();
        forget_guarded_files_for_tests();
    }
    void TearDown() override
    {
        forget_outputs_for_tests();
        forget_guarded_files_for_tests();
        fs::current_path(saved);
    }
    fs::path dir, saved;
};

void write_some(int fd)
{
    ASSERT_EQ(write(fd, "half", 4), 4);
}

// What a run that ends with status 1 leaves, in a process of its own, for
// the removal happens as the process exits.
TEST_F(Outputs, AFailedRunLeavesWhatItDidNotWrite)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* name;         // what to look at afterwards
        const char* left;         // what it holds then; null: removed
    } cases[] = {
        {"an existing file opened, not yet emptied", [] { open_output("old", 0644); }, "old",
         "the user's file\n"},
        {"an existing file emptied and half written",
         [] {
             int fd = open_output("old", 0644);
             empty_outputs();
             write_some(fd);
         },
         "old", nullptr},
        {"a file the run made, never emptied", [] { open_output("new", 0644); }, "new", nullptr},
        {"a file made through a dangling link: the file goes, the link stays",
         [] {
             fs::create_symlink("made", "link");
             int fd = open_output("link", 0644);
             empty_outputs();
             write_some(fd);
         },
         "link", nullptr},
        {"a kept output",
         [] {
             int fd = open_output("old", 0644);
             empty_outputs();
             write_some(fd);
             keep_outputs();
         },
         "old", "half"},
        {"a file that took the output's name since", [] {
             open_output("new", 0644);
             empty_outputs();
             fs::remove("new");
             write_text("new", "another file\n");
         },
         "new", "another file\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT({ c.run(); std::exit(1); }, testing::ExitedWithCode(1), "") << c.what;
        if (c.left) {
            EXPECT_EQ(read_text(c.name), c.left) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(c.name)) << c.what;
        }
        EXPECT_EQ(fs::is_symlink("link"), std::string(c.name) == "link") << c.what;
        fs::remove("link");
        fs::remove("new");
        write_text("old", "the user's file\n");
    }
}

// The outputs are compared by the files they opened, and nothing is emptied
// when one of them is refused.
TEST_F(Outputs, AnOutputThatIsAFileOfTheRunIsRefusedBeforeAnythingIsEmptied)
{
    write_text("in", "input");
    guard_input(identity_of_path("in"));
    fs::create_hard_link("old", "other");
    struct Case {
        const char* second;
        std::string reason;
    } cases[] = {
        {"in", text(1582, "in")},
        {"other", text(1901, "other")},
    };
    for (const Case& c : cases) {
        forget_outputs_for_tests();
        ASSERT_GE(open_output("old", 0644), 0);
        ASSERT_GE(open_output(c.second, 0644), 0);
        EXPECT_FALSE(empty_outputs()) << c.second;
        EXPECT_EQ(error_text, c.reason);
        EXPECT_EQ(read_text("old"), "the user's file\n");
        EXPECT_EQ(read_text("in"), "input");
    }
}

// A failed write is told with what became of the file: removed when the run
// made or emptied it, kept when the run keeps it, nothing for a device.
TEST_F(Outputs, AFailedWriteTellsWhatBecameOfTheFile)
{
    struct Case {
        const char* what;
        std::function<void()> open;
        const char* name;
        std::string fate;
        bool left;
    } cases[] = {
        {"a file the run made", [] { open_output("new", 0644); }, "new", text(2101), false},
        {"a file the run emptied",
         [] {
             open_output("old", 0644);
             empty_outputs();
         },
         "old", text(2101), false},
        {"a file the run keeps",
         [] {
             open_output("old", 0644);
             empty_outputs();
             keep_outputs();
         },
         "old", text(2104), true},
        {"a device", [] { open_output("/dev/null", 0644); }, "/dev/null", "", true},
    };
    for (const Case& c : cases) {
        c.open();
        EXPECT_EQ(fate_of_failed_output(c.name), c.fate) << c.what;
        EXPECT_EQ(fs::exists(c.name), c.left) << c.what;
        forget_outputs_for_tests();
        write_text("old", "the user's file\n");
    }
}

// A half-made output moved while the run wrote it is emptied where it
// lies, and the message says so: not that the file now of its name could
// not be removed, for that one is left as it is.
TEST_F(Outputs, AFileMovedMidRunIsEmptiedWhereItLiesAndToldSo)
{
    struct Case {
        const char* what;
        bool name_taken;
        std::string fate;
    } cases[] = {
        {"moved away", false, text(2111)},
        {"moved, and another file took its name", true, text(2112)},
    };
    for (const Case& c : cases) {
        int fd = open_output("new", 0644);
        ASSERT_TRUE(empty_outputs());
        write_some(fd);
        fs::rename("new", "moved");
        if (c.name_taken)
            write_text("new", "another file\n");
        EXPECT_EQ(fate_of_failed_output("new"), c.fate) << c.what;
        EXPECT_EQ(read_text("moved"), "") << c.what;
        EXPECT_EQ(fs::exists("new"), c.name_taken) << c.what;
        if (c.name_taken) {
            EXPECT_EQ(read_text("new"), "another file\n") << c.what;
        }
        forget_outputs_for_tests();
        fs::remove("new");
        fs::remove("moved");
    }
}

namespace {

volatile sig_atomic_t interrupted = 0;
void note_interrupt(int) { interrupted = 1; }

} // namespace

// A write interrupted by a signal before it wrote anything is made again,
// by the stream outputs as by write_all: the output is not cut short.
TEST_F(Outputs, AnInterruptedWriteIsMadeAgain)
{
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // Held open for reading, so that the output opens at once; drained only
    // once the write waiting for room has been interrupted.
    int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Full already, so that the write waits before it has written anything:
    // only then does the signal make it fail.
    int filler = open("fifo", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    size_t filled = 0;
    for (char chunk[4096] = {}; write(filler, chunk, sizeof chunk) == static_cast<ssize_t>(sizeof chunk);)
        filled += sizeof chunk;
    close(filler);
    struct sigaction action {}, saved {};
    action.sa_handler = note_interrupt;  // no SA_RESTART: the write returns EINTR
    sigaction(SIGUSR1, &action, &saved);
    const std::string bytes(4 * 65536, 'x');
    interrupted = 0;
    const pthread_t writer = pthread_self();
    std::string drained;
    std::thread drainer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(writer, SIGUSR1);
        while (!interrupted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fcntl(reader, F_SETFL, 0);
        char chunk[65536];
        ssize_t n;
        while ((n = read(reader, chunk, sizeof chunk)) > 0)
            drained.append(chunk, static_cast<size_t>(n));
    });
    FILE* stream = open_output_stream("fifo");
    ASSERT_NE(stream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    const int reason = close_output_stream(stream);
    drainer.join();
    close(reader);
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(reason, 0) << std::strerror(reason);
    EXPECT_EQ(drained.size(), filled + bytes.size());
}

// An output stream is buffered in blocks of its file's own size, as a
// stream of the handle itself would be: the first block reaches the file
// once it is full, not at a size of the library's own.
TEST_F(Outputs, AStreamWritesInBlocksOfItsFilesSize)
{
    FILE* stream = open_output_stream("blocks");
    ASSERT_NE(stream, nullptr);
    struct stat status;
    ASSERT_EQ(stat("blocks", &status), 0);
    const auto block = static_cast<size_t>(status.st_blksize);
    if (block == BUFSIZ)
        GTEST_SKIP() << "this file system's block is the library's own size";
    for (size_t i = 0; i <= block; ++i)
        std::fputc('x', stream);
    ASSERT_EQ(stat("blocks", &status), 0);
    EXPECT_EQ(static_cast<size_t>(status.st_size), block);
    EXPECT_EQ(close_output_stream(stream), 0);
    EXPECT_EQ(fs::file_size("blocks"), block + 1);
}

// A stream output keeps the system's reason for its first failed write,
// which a later write or the close would otherwise hide.
TEST_F(Outputs, AStreamKeepsTheReasonItsFirstWriteFailed)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FILE* stream = open_output_stream("/dev/full");
    ASSERT_NE(stream, nullptr);
    std::fputs("some text\n", stream);
    std::fflush(stream);
    errno = 0;
    EXPECT_EQ(output_stream_error(stream), ENOSPC);
    EXPECT_EQ(close_output_stream(stream), ENOSPC);

    stream = open_output_stream("fine");
    std::fputs("some text\n", stream);
    EXPECT_EQ(output_stream_error(stream), 0);
    EXPECT_EQ(close_output_stream(stream), 0);
    EXPECT_EQ(read_text("fine"), "some text\n");
}

} // namespace
