// End-to-end tests of how the four programs that read soundfiles (spekto,
// kernix, cutlan, hullox) find and open their input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sound_files.h"
#include "test_support.h"

namespace {

using namespace sound_files;
using namespace test_support;
namespace fs = std::filesystem;

const auto* database = testing::AddGlobalTestEnvironment(new TestDatabase);

// A program and its command line around the input name; output is the one
// file it makes.
struct Program {
    const char* name;
    std::vector<std::string> before, after;
    const char* output;
};

const std::vector<Program>& programs()
{
    static const std::vector<Program> all = {
        {"spekto", {}, {"out.pv"}, "out.pv"},
        {"kernix", {}, {"out.cv"}, "out.cv"},
        {"cutlan", {"-o", "out.snd"}, {}, "out.snd"},
        {"hullox", {"-o", "out.env"}, {}, "out.env"},
    };
    return all;
}

class SoundInput : public testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch_dir("sound_input_");
        // Open to the unprivileged user of the runs that need one.
        fs::permissions(dir, fs::perms::all);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // The database comes through MVSTRNGS: only spekto takes -j.
    ProgramRun program_run(const Program& program, const std::string& input,
                           std::vector<std::string> variables = {}) const
    {
        ProgramRun p;
        p.argv = {std::string(MORVEL_BIN "/") + program.name};
        p.argv.insert(p.argv.end(), program.before.begin(), program.before.end());
        p.argv.push_back(input);
        p.argv.insert(p.argv.end(), program.after.begin(), program.after.end());
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.push_back(std::string("MVSTRNGS=") + MORVEL_DB);
        p.env.insert(p.env.end(), variables.begin(), variables.end());
        p.dir = dir.string();
            return p;
    }

    void remove_output(const Program& program) const { fs::remove(path(program.output)); }

    fs::path dir;
};

// Half a second of a 16-bit tone at 8000 Hz in each kind of file.
struct Kind {
    const char* name;
    Format format;
};

const Kind KINDS[] = {
    {"WAV", {"WAV 16-bit", Container::wav, Encoding::int16}},
    {"AIFF", {"AIFF 16-bit", Container::aiff, Encoding::int16}},
    {"AIFF-C", {"AIFF-C 32-bit float", Container::aifc, Encoding::float32}},
    {"native", {"native 16-bit", Container::native, Encoding::int16}},
    {"headerless", {"headerless 16-bit", Container::headerless, Encoding::int16}},
};

Bytes sound_of(const Format& format)
{
    std::vector<double> signal(4000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 12000.0 * std::sin(0.3 * static_cast<double>(i));
    return file_bytes(format, encode(format, signal).data, 8000);
}

// An input named without a folder that is found only where it may not be
// read is reported as such, with the place and the system's reason, not as
// missing; a readable file later in the search is read instead.
TEST_F(SoundInput, AFileThatCannotBeReadIsNamedWithTheReason)
{
    const Bytes sound = sound_of(KINDS[0].format);
    fs::create_directories(path("ss"));
    fs::create_directories(path("sf"));
    fs::permissions(path("ss"), fs::perms::all);
    fs::permissions(path("sf"), fs::perms::all);
    const auto unreadable = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* what;
        std::vector<std::string> unreadable;  // files the run may not read
        std::vector<std::string> readable;
        std::string named;                    // the place the message names, or the file read
        bool read;
    };
    const Case cases[] = {
        {"here only", {"in.wav"}, {}, "in.wav", false},
        {"here and in SSDIR", {"in.wav", "ss/in.wav"}, {}, "in.wav", false},
        {"in SFDIR only", {"sf/in.wav"}, {}, "sf/in.wav", false},
        {"here, readable in SSDIR", {"in.wav"}, {"ss/in.wav"}, "ss/in.wav", true},
        {"here, readable in SFDIR", {"in.wav"}, {"sf/in.wav"}, "sf/in.wav", true},
    };
    for (const Case& c : cases) {
        for (const Program& program : programs()) {
            const std::string what = std::string(program.name) + ", " + c.what;
            for (const char* file : {"in.wav", "ss/in.wav", "sf/in.wav"})
                fs::remove(path(file));
            remove_output(program);
            for (const std::string& file : c.unreadable) {
                write_file(path(file), sound);
                fs::permissions(path(file), unreadable);
            }
            for (const std::string& file : c.readable)
                write_file(path(file), sound);
            ProgramRun p = program_run(program, "in.wav", {"SSDIR=ss", "SFDIR=sf"});
            p.no_permissions = true;
            Outcome r = run_program(p);
            if (!r.cannot_run.empty())
                GTEST_SKIP() << r.cannot_run;
            EXPECT_EQ(r.out.find("cannot find sound file"), std::string::npos) << what << "\n" << r.out;
            if (c.read) {
                EXPECT_NE(r.out.find("WAV " + c.named + ": 4000 frames"), std::string::npos)
                    << what << "\n" << r.out << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_NE(r.out.find(text(1981, c.named.c_str(), "Permission denied") + "\n"), std::string::npos)
                << what << "\n" << r.out << r.err;
            EXPECT_FALSE(fs::exists(path(program.output))) << what;
        }
    }
}

} // namespace
