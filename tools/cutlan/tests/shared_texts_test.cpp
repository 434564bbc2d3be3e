// Texts that several programs print under one number must read right in
// each of them: the built programs run, their words compared as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Whether a line of text is the message, alone or after a "NAME error: ".
bool has_line(const std::string& text, const std::string& message)
{
    // The rest of a line must equal the message, so extra words before or after it fail.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == message)
            return true;
        // Only the first ": " is tried, and whatever precedes it is accepted: "kernix error:
        // unknown option" matches "unknown option".
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line.substr(colon + 2) == message)
            return true;
    }
    return false;
}

TEST(SharedTexts, ReadRightInEveryProgramThatPrintsThem)
{
    const fs::path dir = scratch_dir("shared_texts_");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string message;
    };
    // An option under test stands last, so its value is missing. The -x cases name both files,
    // which leaves the option as the only thing to complain about. No in.wav is written here: the
    // arguments must be refused before the file matters.
    const Case cases[] = {
        {"spekto", {}, "no file names given"},
        {"kernix", {}, "no file names given"},
        {"cutlan", {}, "no file names given"},
        {"spekto", {"-d"}, "-d needs a duration"},
        {"kernix", {"-d"}, "-d needs a duration"},
        {"cutlan", {"-D"}, "-D needs a duration"},
        {"spekto", {"-b"}, "-b needs a begin time"},
        {"kernix", {"-b"}, "-b needs a begin time"},
        {"spekto", {"-c"}, "-c needs a channel"},
        {"kernix", {"-c"}, "-c needs a channel"},
        {"spekto", {"-s"}, "-s needs a sample rate"},
        {"kernix", {"-s"}, "-s needs a sample rate"},
        {"spekto", {"in.wav"}, "give one input and one output file, after the options"},
        {"kernix", {"in.wav"}, "give one input and one output file, after the options"},
        {"spekto", {"-x", "in.wav", "out"}, "unknown option"},
        {"kernix", {"-x", "in.wav", "out"}, "unknown option"},
    };
    for (const Case& c : cases) {
        ProgramRun p;
        p.argv = {std::string(MORVEL_BIN "/") + c.program};
        p.argv.insert(p.argv.end(), c.args.begin(), c.args.end());
        // Settings of the caller's environment would change what the programs find. MVSTRNGS is
        // dropped before it is set to the test database, so the child gets one value for it.
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.push_back(std::string("MVSTRNGS=") + MORVEL_DB);
        p.dir = dir.string();
        Outcome r = run_program(p);
        std::string shown = c.program;
        for (const std::string& a : c.args)
            shown += " " + a;
        EXPECT_EQ(r.status, 1) << shown;
        // The two outputs are searched together, so the message may come on either stream.
        EXPECT_TRUE(has_line(r.out + r.err, c.message)) << shown << "\n" << r.out << r.err;
    }
    // The checks in the loop are EXPECTs, which go on after a failure, so the directory is removed
    // even then.
    fs::remove_all(dir);
}

} // namespace
