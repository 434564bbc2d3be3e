// End-to-end tests of how the four programs that read soundfiles (spekto,
// kernix, cutlan, hullox) find and open their input: from a pipe or a FIFO,
// and a file of the name that they may not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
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
        // The listing and the log are made before the input is opened.
        {"spekto", {"-V", "listing.txt", "--", "log.txt"}, {"out.pv"}, "out.pv"},
        {"kernix", {}, {"out.cv"}, "out.cv"},
        {"cutlan", {"-o", "out.snd"}, {}, "out.snd"},
        {"hullox", {"-o", "out.env"}, {}, "out.env"},
    };
    return all;
}

// A generous bound on a run that must end: a hang fails the test.
constexpr unsigned WATCHDOG_SECONDS = 60;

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
        p.watchdog_seconds = WATCHDOG_SECONDS;
        return p;
    }

    void remove_output(const Program& program) const { fs::remove(path(program.output)); }

    // What a run made: every file but the input and the captured output.
    std::vector<std::string> made_files() const
    {
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string leaf = entry.path().filename().string();
            if (leaf != "in.snd" && leaf != "in.fifo" && leaf != ".stdout" && leaf != ".stderr")
                made.push_back(leaf);
        }
        return made;
    }

    void remove_made_files() const
    {
        for (const std::string& leaf : made_files())
            fs::remove(path(leaf));
    }

    fs::path dir;
};

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// More sample data than a pipe holds at once, so that a writer cut off
// shows in what is read.
constexpr int FRAMES = 48000;

// Six seconds of a tone at 8000 Hz in each kind of file.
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
    std::vector<double> signal(FRAMES);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 12000.0 * std::sin(0.3 * static_cast<double>(i));
    return file_bytes(format, encode(format, signal).data, 8000);
}

enum class Feed { stdin_pipe, fifo };

// Every program refuses, before it makes its output, an input that it
// cannot read from a pipe or FIFO, saying that the input must be a file it
// can seek in; hullox reads native data from either as from the file, and
// refuses headerless data as it refuses the file. A FIFO is opened once:
// none is left waiting for a writer that is gone.
TEST_F(SoundInput, FromAPipeOrFifoOnlyWhatStreamsIsRead)
{
    for (const Kind& kind : KINDS) {
        const Bytes sound = sound_of(kind.format);
        write_file(path("in.snd"), sound);
        for (const Program& program : programs()) {
            remove_output(program);
            Outcome from_file = run_program(program_run(program, "in.snd"));
            const bool streams = std::string(program.name) == "hullox" &&
                                 (kind.format.container == Container::native ||
                                  kind.format.container == Container::headerless);
            const std::string file_output = read_text(path(program.output));
            for (Feed feed : {Feed::stdin_pipe, Feed::fifo}) {
                const std::string name = feed == Feed::stdin_pipe ? "/dev/stdin" : "in.fifo";
                const std::string what = std::string(program.name) + " reading " + kind.name + " from " + name;
                remove_made_files();
                fs::remove(path("in.fifo"));
                ProgramRun p = program_run(program, name);
                p.feed = as_text(sound);
                if (feed == Feed::stdin_pipe) {
                    p.feed_stdin = true;
                } else {
                    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
                    p.feed_fifo = path("in.fifo");
                }
                Outcome r = run_program(p);
                ASSERT_FALSE(r.signalled) << what << ": ended by signal " << r.status - 128;
                if (streams) {
                    EXPECT_EQ(r.status, from_file.status) << what << "\n" << r.out << r.err;
                    EXPECT_EQ(read_text(path(program.output)), file_output) << what;
                    if (kind.format.container == Container::headerless) {
                        EXPECT_NE(r.out.find(text(1930, name.c_str())), std::string::npos) << what << "\n" << r.out;
                    } else {
                        // The first line and one a quarter second.
                        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
                        EXPECT_EQ(std::count(file_output.begin(), file_output.end(), '\n'), 1 + FRAMES / 2000) << what;
                    }
                    continue;
                }
                EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
                EXPECT_NE(r.out.find(text(1980, name.c_str()) + "\n"), std::string::npos)
                    << what << "\n" << r.out << r.err;
                EXPECT_EQ(made_files(), std::vector<std::string>{}) << what;
            }
        }
    }
}

// An input named without a folder that is found only where it may not be
// read, or only as a folder, is reported as such, with the first such place
// and the system's reason, not as missing; a readable file later in the
// search is read instead.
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
        std::vector<std::string> folders = {};
    };
    const Case cases[] = {
        {"here only", {"in.wav"}, {}, "in.wav", false},
        {"here and in SSDIR", {"in.wav", "ss/in.wav"}, {}, "in.wav", false},
        {"in SFDIR only", {"sf/in.wav"}, {}, "sf/in.wav", false},
        {"here, readable in SSDIR", {"in.wav"}, {"ss/in.wav"}, "ss/in.wav", true},
        {"here, readable in SFDIR", {"in.wav"}, {"sf/in.wav"}, "sf/in.wav", true},
        {"a folder here", {}, {}, "in.wav", false, {"in.wav"}},
        {"a folder in SFDIR only", {}, {}, "sf/in.wav", false, {"sf/in.wav"}},
        {"a folder here, unreadable in SSDIR", {"ss/in.wav"}, {}, "in.wav", false, {"in.wav"}},
        {"a folder here, readable in SSDIR", {}, {"ss/in.wav"}, "ss/in.wav", true, {"in.wav"}},
    };
    for (const Case& c : cases) {
        for (const Program& program : programs()) {
            const std::string what = std::string(program.name) + ", " + c.what;
            for (const char* file : {"in.wav", "ss/in.wav", "sf/in.wav"})
                fs::remove(path(file));
            remove_output(program);
            fs::remove(path("listing.txt"));
            fs::remove(path("log.txt"));
            for (const std::string& file : c.unreadable) {
                write_file(path(file), sound);
                fs::permissions(path(file), unreadable);
            }
            for (const std::string& file : c.readable)
                write_file(path(file), sound);
            for (const std::string& folder : c.folders) {
                fs::create_directory(path(folder));
                fs::permissions(path(folder), fs::perms::all);
            }
            ProgramRun p = program_run(program, "in.wav", {"SSDIR=ss", "SFDIR=sf"});
            p.no_permissions = true;
            Outcome r = run_program(p);
            if (!r.cannot_run.empty())
                GTEST_SKIP() << r.cannot_run;
            EXPECT_EQ(r.out.find("cannot find sound file"), std::string::npos) << what << "\n" << r.out;
            if (c.read) {
                EXPECT_NE(r.out.find("WAV " + c.named + ": " + std::to_string(FRAMES) + " frames"), std::string::npos)
                    << what << "\n" << r.out << r.err;
                continue;
            }
            const bool folder =
                std::find(c.folders.begin(), c.folders.end(), c.named) != c.folders.end();
            const char* why = folder ? std::strerror(EISDIR) : "Permission denied";
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_NE(r.out.find(text(1981, c.named.c_str(), why) + "\n"), std::string::npos)
                << what << "\n" << r.out << r.err;
            EXPECT_FALSE(fs::exists(path(program.output))) << what;
        }
    }
}

// What a program prints on standard error for an input it cannot open.
std::string cannot_open(const Program& program, const std::string& name, int reason)
{
    const std::string program_name = program.name;
    const char* why = std::strerror(reason);
    if (program_name == "spekto")
        return "spekto error: " + text(2010, name.c_str(), why) + "\n" + text(518);
    if (program_name == "kernix")
        return text(679, text(2010, name.c_str(), why).c_str()) + text(516);
    // cutlan and hullox start with their last argument, the input here.
    if (program_name == "cutlan")
        return text(2011, name.c_str(), name.c_str(), why);
    return name + ": error while opening " + name + ": " + why + "\n";
}

// An input named as a path (from the root or from a dot) that cannot be
// opened is named with the system's reason; each program keeps the rest of
// its message.
TEST_F(SoundInput, AnInputThatCannotBeOpenedIsNamedWithTheReason)
{
    write_file(path("in.wav"), sound_of(KINDS[0].format));
    fs::permissions(path("in.wav"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(path("sub"));
    struct Case {
        std::string name;
        bool unprivileged;
        int reason;
    };
    const Case cases[] = {
        {"./none.wav", false, ENOENT},
        {path("none.wav"), false, ENOENT},
        {"./sub", false, EISDIR},
        {"./in.wav", true, EACCES},
    };
    for (const Case& c : cases) {
        for (const Program& program : programs()) {
            const std::string what = std::string(program.name) + " " + c.name;
            remove_output(program);
            fs::remove(path("listing.txt"));
            fs::remove(path("log.txt"));
            ProgramRun p = program_run(program, c.name);
            p.no_permissions = c.unprivileged;
            Outcome r = run_program(p);
            if (!r.cannot_run.empty())
                GTEST_SKIP() << r.cannot_run;
            drop_first_line(r.err, "Using ");
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, cannot_open(program, c.name, c.reason)) << what << "\n" << r.out;
            EXPECT_FALSE(fs::exists(path(program.output))) << what;
        }
    }
}

// A name up to the path limit is shown whole, with the reason, in the
// message for an input, an output, spekto's listing and log that cannot be
// opened or made.
TEST_F(SoundInput, NamesUpToThePathLimitAreShownWholeWithTheReason)
{
    write_file(path("in.wav"), sound_of(KINDS[0].format));
    // Its folders are gone: nothing of that name opens or can be made.
    const std::string name = deep_path(dir.string(), PATH_MAX - 1);
    fs::remove_all(dir / "deep");
    ASSERT_EQ(name.size(), static_cast<size_t>(PATH_MAX - 1));
    const char* why = std::strerror(ENOENT);
    const char* long_name = name.c_str();
    struct Case {
        Program program;
        std::string input;
        std::string out, err;  // a part of standard output, of standard error
    };
    std::vector<Case> cases = {
        {{"spekto", {}, {name}, ""}, "in.wav", "", "spekto error: " + text(632, long_name, why) + "\n"},
        {{"spekto", {"-V", name}, {"out.pv"}, ""}, "in.wav", "", "spekto error: " + text(273, long_name, why) + "\n"},
        {{"spekto", {"--", name}, {"out.pv"}, ""}, "in.wav", "", "spekto error: " + text(1990, long_name, why) + "\n"},
        {{"kernix", {}, {name}, ""}, "in.wav", "", text(679, text(632, long_name, why).c_str())},
        {{"cutlan", {"-o", name}, {}, ""}, "in.wav", text(632, long_name, why) + "\n", ""},
        {{"hullox", {"-o", name}, {}, ""}, "in.wav", "hullox: cannot create the envelope file " + name + ": " + why + "\n", ""},
    };
    for (const Program& program : programs())
        cases.push_back({program, name, "", cannot_open(program, name, ENOENT)});
    for (const Case& c : cases) {
        std::string what = c.program.name;
        for (const std::string& a : c.program.before)
            what += " " + a.substr(0, 12);
        what += " " + c.input.substr(0, 12);
        for (const std::string& a : c.program.after)
            what += " " + a.substr(0, 12);
        Outcome r = run_program(program_run(c.program, c.input));
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    }
}

} // namespace

// An input refused for its name or for what it holds says that, with each
// program's prefix, not that it could not be opened.
TEST_F(SoundInput, AnInputRefusedForWhatItIsSaysWhy)
{
    // A native header whose sample format (code 258) is recognised but not
    // converted.
    Bytes sound = sound_of(KINDS[3].format);
    sound[20] = 0x02;
    sound[21] = 0x01;
    write_file(path("in.snd"), sound);
    const std::string too_long(PATH_MAX + 10, 'x');
    struct Case {
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"in.snd", text(52, "in.snd", text(589).c_str())},
        {too_long, text(1902, ("..." + too_long.substr(too_long.size() - 100)).c_str())},
    };
    for (const Case& c : cases) {
        for (const Program& program : programs()) {
            const std::string what = std::string(program.name) + " " + c.input.substr(0, 12);
            remove_made_files();
            Outcome r = run_program(program_run(program, c.input));
            drop_first_line(r.err, "Using ");
            const std::string name = program.name;
            std::string said = name == "hullox" ? r.out : r.err;
            std::string expected = c.reason + "\n";
            if (name == "spekto")
                expected = "spekto error: " + expected + text(518);
            else if (name == "kernix")
                expected = text(679, c.reason.c_str()) + text(516);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(said, expected) << what;
            EXPECT_EQ((r.out + r.err).find("cannot open"), std::string::npos) << what;
            EXPECT_FALSE(fs::exists(path(program.output))) << what;
        }
    }
}
