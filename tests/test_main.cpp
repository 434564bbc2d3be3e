// The main of every test program: each run gets a temporary directory of its
// own, so that tests run side by side (ctest -j) never share a scratch file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string scratch_dir;
pid_t owner = 0;

// Also runs when a test ends the program through exit(); a forked death-test
// child shares the directory and must leave it to its parent.
void remove_scratch_dir()
{
    if (getpid() != owner || scratch_dir.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir, ignored);
}

} // namespace

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvel_test_XXXXXX";
    if (char* dir = mkdtemp(pattern.data())) {
        scratch_dir = dir;
        owner = getpid();
        setenv("TEST_TMPDIR", dir, 1);
        std::atexit(remove_scratch_dir);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
