// The README's commands, run as a new user runs them after the set-up
// command, so that the README cannot drift from what the programs do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_programs.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

struct Block {
    int line;  // of the opening fence
    std::string text;
};

// The README's ```sh blocks, in order.
std::vector<Block> shell_blocks()
{
    std::vector<Block> blocks;
    std::string readme = read_text(MORVEL_SOURCE "/README.md");
    size_t at = 0;
    int line = 1;
    bool inside = false;
    while (at < readme.size()) {
        size_t end = readme.find('\n', at);
        if (end == std::string::npos)
            end = readme.size();
        std::string text = readme.substr(at, end - at);
        if (!inside && text == "```sh") {
            inside = true;
            blocks.push_back({line, ""});
        } else if (inside && text == "```") {
            inside = false;
        } else if (inside) {
            blocks.back().text += text + "\n";
        }
        at = end + 1;
        ++line;
    }
    return blocks;
}

// A fresh folder as a checkout looks after the set-up command: the built
// programs in build/bin and the shipped examples.
fs::path fresh_checkout()
{
    fs::path dir = scratch_dir("readme_");
    fs::create_directories(dir / "build");
    fs::create_symlink(MORVEL_BIN, dir / "build" / "bin");
    fs::create_symlink(MORVEL_SOURCE "/examples", dir / "examples");
    return dir;
}

Outcome run_script(const fs::path& dir, const std::string& script)
{
    ProgramRun p;
    p.argv = {"/bin/bash", "-e", "-x", "-c", script};
    // Nothing of the tester's environment but the command search path and
    // the sanitizer build's settings.
    p.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            p.env.push_back(std::string(name) + "=" + value);
    p.dir = dir.string();
    return run_program(p);
}

TEST(Readme, ShippedExamplesAreTheGeneratorsOutput)
{
    fs::path dir = scratch_dir("readme_");
    Outcome r = run_script(dir, MORVEL_BIN "/make_example chord.wav chord.lpc chord.rl");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"chord.wav", "chord.lpc", "chord.rl"})
        EXPECT_EQ(read_text((dir / name).string()), read_text(MORVEL_SOURCE "/examples/" + std::string(name)))
            << name;
}

// The first block is the set-up: its build is this build, and its last
// command makes the analysis file the later examples start from. Every
// later block that does not build or test the suite runs as written.
TEST(Readme, EveryCommandAfterTheSetUpRunsAsWritten)
{
    std::vector<Block> blocks = shell_blocks();
    ASSERT_FALSE(blocks.empty()) << "the README shows no commands";
    const std::string& setup = blocks.front().text;
    size_t last = setup.rfind("&& ");
    ASSERT_NE(last, std::string::npos) << setup;
    std::string main_job = setup.substr(last + 3);

    fs::path dir = fresh_checkout();
    std::string script = main_job;
    int ran = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
        const std::string& text = blocks[i].text;
        if (text.find("cmake ") != std::string::npos || text.find(".ci/run") != std::string::npos)
            continue;
        script += "# README line " + std::to_string(blocks[i].line) + "\n" + text;
        ++ran;
    }
    EXPECT_GT(ran, 0);
    Outcome r = run_script(dir, script);
    EXPECT_EQ(r.status, 0) << "the last command traced failed:\n" << r.err;
}

} // namespace
