// End-to-end tests of what a run leaves in its outputs, in all ten programs:
// a refused run makes no file and changes none, a run that fails once it has
// begun to write removes what it wrote (or empties it, and says so) and
// tells why, no output may be a file the run reads or writes, however it is
// named, and an output holds just what the run wrote, whatever the standard
// handles are.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

const auto* database = testing::AddGlobalTestEnvironment(new TestDatabase);

// Stands for the output's name in a command line.
const std::string OUT = "@OUT";

class FailedRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch_dir("failed_runs_");
        // A copy of the database, so that a run that wrote over it shows.
        fs::create_directory(dir / "db");
        fs::copy_file(MORVEL_DB, dir / "db" / "morvel.txt");
        fs::copy_file(MORVEL_SOURCE "/examples/chord.wav", dir / "in.wav");
        fs::copy_file(MORVEL_SOURCE "/examples/chord.lpc", dir / "in.lpc");
        fs::copy_file(MORVEL_SOURCE "/examples/chord.rl", dir / "in.rl");
        for (const std::vector<std::string>& made :
             {std::vector<std::string>{"spekto", "in.wav", "in.pv"}, {"frarut", "in.pv", "pv.txt"},
              {"polrut", "in.lpc", "lpc.txt"}, {"parrut", "in.rl", "rl.txt"}})
            ASSERT_EQ(run(made).status, 0) << made[0];
        const std::string wav = read_text(path("in.wav"));
        // 200 frames under a header that tells so, and a file cut short
        // after 128 of the 11025 frames its header announces: neither
        // holds the 256 frames of spekto's first frame.
        std::string short_wav = wav.substr(0, 44 + 400);
        short_wav.replace(40, 4, std::string("\x90\x01\x00\x00", 4));
        short_wav.replace(4, 4, std::string("\xb4\x01\x00\x00", 4));
        write_text(path("short.wav"), short_wav);
        write_text(path("cut.wav"), wav.substr(0, 44 + 256));
        write_text(path("magic.txt"), "28,998,1,1,0.000000,0.000000,0.000000\n1.000000\n");
        const std::string pv_text = read_text(path("pv.txt"));
        write_text(path("pv_short.txt"), pv_text.substr(0, pv_text.size() / 2));
        write_text(path("long.txt"), "1,2\n" + std::string(120, '7') + "\n");
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    Outcome run(std::vector<std::string> args, long file_limit = -1) const
    {
        ProgramRun p;
        p.file_limit = file_limit;
        return run_as(args, p);
    }

    // The same with all the console text in out, which no file-size limit
    // cuts short.
    Outcome run_told(std::vector<std::string> args, long file_limit = -1) const
    {
        ProgramRun p;
        p.file_limit = file_limit;
        p.stdout_pipe = true;
        p.stderr_on_stdout = true;
        return run_as(args, p);
    }

    // The same with the settings of p beyond the command and its folder.
    Outcome run_as(std::vector<std::string> args, ProgramRun p) const
    {
        p.argv = {std::string(MORVEL_BIN "/") + args[0]};
        p.argv.insert(p.argv.end(), args.begin() + 1, args.end());
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.push_back("MVSTRNGS=" + path("db/morvel.txt"));
        p.dir = dir.string();
        return run_program(p);
    }

    // Every file in the folder and what it holds, but the captured output.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string leaf = entry.path().filename().string();
            if (!entry.is_directory() && leaf != ".stdout" && leaf != ".stderr")
                all[fs::relative(entry.path(), dir).string()] = read_text(entry.path().string());
        }
        return all;
    }

    // Puts the folder back as it was, so that a run that spoiled a file
    // spoils no later case.
    void restore(const std::map<std::string, std::string>& view) const
    {
        for (const auto& [name, bytes] : files())
            if (!view.count(name))
                fs::remove(dir / name);
        for (const auto& [name, bytes] : view)
            write_text(path(name), bytes);
    }

    // What differs between two views of the folder, by name: "" when none.
    static std::string changes(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after)
    {
        std::string listed;
        for (const auto& [name, bytes] : after) {
            auto was = before.find(name);
            if (was == before.end())
                listed += " made " + name + " (" + std::to_string(bytes.size()) + " bytes);";
            else if (was->second != bytes)
                listed += " changed " + name + ";";
        }
        for (const auto& [name, bytes] : before)
            if (!after.count(name))
                listed += " removed " + name + ";";
        return listed;
    }

    static std::vector<std::string> with_output(std::vector<std::string> args, const std::string& name)
    {
        for (std::string& a : args)
            if (a == OUT)
                a = name;
        return args;
    }

    fs::path dir;
};

struct Case {
    const char* what;
    std::vector<std::string> args;
    long file_limit = -1;
};

// Each program making its output from the inputs of the folder.
const std::vector<std::string> EVERY_PROGRAM[] = {
    {"spekto", "in.wav", OUT},       {"kernix", "in.wav", OUT},      {"cutlan", "-o", OUT, "in.wav"},
    {"hullox", "-w", "0.001", "-o", OUT, "in.wav"},                  {"frarut", "in.pv", OUT},
    {"frarin", "pv.txt", OUT},       {"polrut", "in.lpc", OUT},      {"polrin", "lpc.txt", OUT},
    {"parrut", "in.rl", OUT},        {"parrin", "rl.txt", OUT},
};

const char* const CONVERTERS[] = {"frarut", "frarin", "polrut", "polrin", "parrut", "parrin"};

std::string both(const Outcome& r)
{
    return r.out + r.err;
}

// Refusals that can be made before writing: the file the user had under the
// output's name is left as it was, and none is made where there was none.
TEST_F(FailedRun, ARefusedRunChangesNoFile)
{
    std::vector<Case> cases = {
        {"frarut given a text", {"frarut", "pv.txt", OUT}},
        {"frarin given an analysis file", {"frarin", "in.pv", OUT}},
        {"polrut given a text", {"polrut", "lpc.txt", OUT}},
        {"polrin given an LPC file", {"polrin", "in.lpc", OUT}},
        {"polrin given a magic number that is not 999", {"polrin", "magic.txt", OUT}},
        {"parrut given a file of odd length", {"parrut", "magic.txt", OUT}},
        {"spekto given a file too short for one frame", {"spekto", "short.wav", OUT}},
        {"spekto given a file shorter than its header says", {"spekto", "cut.wav", OUT}},
        {"kernix given a file shorter than its header says", {"kernix", "cut.wav", OUT}},
        {"spekto's listing, when its log cannot be made",
         {"spekto", "-V", OUT, "--", "nodir/log.txt", "in.wav", "made.pv"}},
        {"spekto's listing, when its input is refused", {"spekto", "-V", OUT, "cut.wav", "made.pv"}},
        {"cutlan given a start past the end", {"cutlan", "-S", "99999", "-o", OUT, "in.wav"}},
        {"hullox given a window shorter than a sample", {"hullox", "-w", "0.00001", "-o", OUT, "in.wav"}},
    };
    fs::create_directory(dir / "adir");
    for (const char* program : CONVERTERS)
        cases.push_back({"a converter given a folder", {program, "adir", OUT}});
    for (const Case& c : cases) {
        for (bool existing : {true, false}) {
            const std::string name = existing ? "kept.out" : "new.out";
            if (existing)
                write_text(path(name), "the user's file\n");
            const auto before = files();
            Outcome r = run(with_output(c.args, name));
            EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
            EXPECT_EQ(changes(before, files()), "")
                << c.what << " (" << c.args[0] << ")" << (existing ? ", over a file" : ", as a new file");
            fs::remove(path(name));
        }
    }
}

// Once writing has begun, a full disk, a file-size limit or input that
// turns out bad ends the run with status 1 and removes what it wrote: no
// file is left whose header claims data it does not hold.
TEST_F(FailedRun, AFailureAfterWritingBeganLeavesNoHalfMadeFile)
{
    const bool have_full = access("/dev/full", W_OK) == 0;
    constexpr long LIMIT = 100;
    const Case cases[] = {
        {"spekto", {"spekto", "in.wav", OUT}, LIMIT},
        {"spekto with a listing on a full disk", {"spekto", "-V", "/dev/full", "in.wav", OUT}},
        {"spekto's listing, when the analysis file fails", {"spekto", "-V", OUT, "in.wav", "/dev/full"}},
        {"kernix", {"kernix", "in.wav", OUT}, LIMIT},
        {"cutlan", {"cutlan", "-o", OUT, "in.wav"}, LIMIT},
        {"hullox", {"hullox", "-w", "0.001", "-o", OUT, "in.wav"}, LIMIT},
        {"frarut", {"frarut", "in.pv", OUT}, LIMIT},
        {"frarin", {"frarin", "pv.txt", OUT}, LIMIT},
        {"frarin given a text that ends early", {"frarin", "pv_short.txt", OUT}},
        {"polrut", {"polrut", "in.lpc", OUT}, LIMIT},
        {"polrin", {"polrin", "lpc.txt", OUT}, LIMIT},
        {"parrut", {"parrut", "in.rl", OUT}, LIMIT},
        {"parrin", {"parrin", "rl.txt", OUT}, LIMIT},
        {"parrin given a value too long", {"parrin", "long.txt", OUT}},
    };
    for (const Case& c : cases) {
        if (!have_full && c.file_limit < 0 && std::string(c.what).find("full") != std::string::npos)
            continue;
        for (bool existing : {true, false}) {
            const std::string name = existing ? "kept.out" : "new.out";
            if (existing)
                write_text(path(name), "the user's file\n");
            auto expected = files();
            expected.erase(name);
            Outcome r = run(with_output(c.args, name), c.file_limit);
            EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
            EXPECT_EQ(changes(expected, files()), "") << c.what << (existing ? ", over a file" : ", as a new file");
            fs::remove(path(name));
        }
    }
}

// What a failed run keeps: the -- log, which holds the failure, and files
// that are no regular files (a device reached through a link here).
TEST_F(FailedRun, TheLogAndWhatIsMeantToStayAreKept)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    Outcome r = run({"spekto", "--", "log.txt", "-V", "/dev/full", "in.wav", "out.pv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(read_text(path("log.txt")).find("cannot write the verbose listing /dev/full"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("out.pv")));

    fs::create_symlink("/dev/full", path("full"));
    r = run({"hullox", "-o", "full", "in.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(path("full")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A name that leads to a file of the run only once the run has opened it
// (/proc/self/fd/N) is compared by the file it opens: it is refused before
// anything is emptied, whichever file of the run it reaches.
TEST_F(FailedRun, OutputsAreComparedByTheFilesTheyOpen)
{
    write_text(path("lst"), "the user's listing\n");
    const std::vector<std::string> commands[] = {
        {"spekto", "in.wav", OUT},        {"spekto", "-V", "lst", "in.wav", OUT},
        {"kernix", "in.wav", OUT},        {"cutlan", "-o", OUT, "in.wav"},
        {"hullox", "-o", OUT, "in.wav"},  {"frarut", "in.pv", OUT},
        {"frarin", "pv.txt", OUT},        {"polrut", "in.lpc", OUT},
        {"polrin", "lpc.txt", OUT},       {"parrut", "in.rl", OUT},
        {"parrin", "rl.txt", OUT},
    };
    const auto before = files();
    for (const auto& command : commands) {
        // Beyond the standard three, every handle a run holds is a file it
        // reads or writes.
        for (int fd = 3; fd <= 10; ++fd) {
            const std::string name = "/proc/self/fd/" + std::to_string(fd);
            Outcome r = run(with_output(command, name));
            EXPECT_EQ(r.status, 1) << command[0] << " " << name << "\n" << r.out << r.err;
            EXPECT_EQ(changes(before, files()), "") << command[0] << " " << name;
            restore(before);
        }
    }
}

// A converter given a folder as its input names it with the system's reason.
TEST_F(FailedRun, AFolderGivenAsInputIsNamedWithItsReason)
{
    fs::create_directory(dir / "adir");
    for (const char* program : CONVERTERS) {
        Outcome r = run({program, "adir", "out"});
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_NE(both(r).find("adir: " + std::string(std::strerror(EISDIR)) + "\n"), std::string::npos)
            << program << "\n" << both(r);
        EXPECT_FALSE(fs::exists(path("out"))) << program;
    }
}

// A write that fails names the file and the system's reason, then says what
// became of the file: removed, or nothing to say of a device.
TEST_F(FailedRun, AFailedWriteNamesTheFileTheReasonAndWhatBecameOfIt)
{
    const bool have_full = access("/dev/full", W_OK) == 0;
    const std::string removed = std::string(std::strerror(EFBIG)) + text(2101) + "\n";
    const std::string full = std::string(std::strerror(ENOSPC)) + "\n";
    for (const std::vector<std::string>& command : EVERY_PROGRAM) {
        write_text(path("wf.out"), "the user's file\n");
        Outcome r = run_told(with_output(command, "wf.out"), 100);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_NE(both(r).find("wf.out: " + removed), std::string::npos) << command[0] << "\n" << both(r);
        EXPECT_FALSE(fs::exists(path("wf.out"))) << command[0];
        if (!have_full)
            continue;
        r = run(with_output(command, "/dev/full"));
        EXPECT_EQ(r.status, 1) << command[0] << " to /dev/full";
        EXPECT_NE(both(r).find("/dev/full: " + full), std::string::npos) << command[0] << "\n" << both(r);
    }
    // The listing and the log of spekto, which the run keeps.
    const Case logs[] = {
        {"the listing", {"spekto", "-V", "wf.out", "in.wav", "/dev/null"}, 100},
        {"the log", {"spekto", "-v", "--", "wf.out", "in.wav", "/dev/null"}, 100},
    };
    for (const Case& c : logs) {
        Outcome r = run_told(c.args, c.file_limit);
        EXPECT_EQ(r.status, 1) << c.what;
        const bool kept = std::string(c.what) == "the log";
        const std::string fate = kept ? text(2104) : text(2101);
        EXPECT_NE(both(r).find("wf.out: " + std::string(std::strerror(EFBIG)) + fate + "\n"), std::string::npos)
            << c.what << "\n" << both(r);
        EXPECT_EQ(fs::exists(path("wf.out")), kept) << c.what;
        fs::remove(path("wf.out"));
    }
}

// An output the user may write in a folder the user may not change cannot
// be removed when the run fails: it is emptied through the run's handle,
// and the run says so, with the reason.
TEST_F(FailedRun, AHalfMadeFileThatCannotBeRemovedIsEmptiedAndNamed)
{
    struct Failure {
        std::vector<std::string> args;
        long file_limit;
        bool write_failed;
    };
    std::vector<Failure> failures;
    for (const std::vector<std::string>& command : EVERY_PROGRAM)
        failures.push_back({command, 100, true});
    failures.push_back({{"spekto", "in.wav", OUT}, 4096, true});
    failures.push_back({{"frarin", "pv_short.txt", OUT}, -1, false});
    const std::string reason = std::strerror(EACCES);
    for (const Failure& f : failures) {
        fs::create_directory(dir / "ro");
        write_text(path("ro/out"), "the user's file\n");
        fs::permissions(path("ro/out"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read |
                                            fs::perms::others_write);
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        ProgramRun p;
        p.file_limit = f.file_limit;
        p.no_permissions = true;
        p.stdout_pipe = true;
        p.stderr_on_stdout = true;
        Outcome r = run_as(with_output(f.args, "ro/out"), p);
        fs::permissions(dir / "ro", fs::perms::owner_all);
        if (!r.cannot_run.empty())
            GTEST_SKIP() << r.cannot_run;
        const std::string what = f.args[0] + " " + std::to_string(f.file_limit);
        EXPECT_EQ(r.status, 1) << what;
        ASSERT_TRUE(fs::exists(path("ro/out"))) << what;
        EXPECT_EQ(fs::file_size(path("ro/out")), 0u) << what;
        const std::string said = f.write_failed ? text(2102, reason.c_str()) + "\n" : text(2105, "ro/out", reason.c_str());
        EXPECT_NE(both(r).find(said), std::string::npos) << what << "\n" << both(r);
        fs::remove_all(dir / "ro");
    }
}

// With the handles nearly used up, an output whose handle cannot be copied
// (the copy through which a file that cannot be removed is emptied) is
// refused as it opens, with the reason, rather than written and later
// emptied through a handle that is closed. At every limit the user's file is
// left as it was or emptied, and never holds part of a run.
TEST_F(FailedRun, AnOutputWithoutACopyOfItsHandleIsRefusedAsItOpens)
{
    const std::string too_many = "ro/out: " + std::string(std::strerror(EMFILE));
    for (const std::vector<std::string>& command : {std::vector<std::string>{"hullox", "-w", "0.001", "-o", OUT, "in.wav"},
                                                    {"frarut", "in.pv", OUT}}) {
        bool refused_as_it_opened = false;
        for (long limit = 4; limit <= 12; ++limit) {
            fs::create_directory(dir / "ro");
            write_text(path("ro/out"), "the user's file\n");
            fs::permissions(path("ro/out"), fs::perms::all);
            fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            ProgramRun p;
            p.file_limit = 100;
            p.open_files_limit = limit;
            p.no_permissions = true;
            p.stdout_pipe = true;
            p.stderr_on_stdout = true;
            Outcome r = run_as(with_output(command, "ro/out"), p);
            fs::permissions(dir / "ro", fs::perms::owner_all);
            const std::string left = read_text(path("ro/out"));
            fs::remove_all(dir / "ro");
            if (!r.cannot_run.empty())
                GTEST_SKIP() << r.cannot_run;
            const std::string what = command[0] + " with " + std::to_string(limit) + " handles";
            EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
            EXPECT_TRUE(left.empty() || left == "the user's file\n") << what << " left: " << left << "\n" << r.out;
            if (left.empty()) {
                EXPECT_NE(r.out.find(text(2102, std::strerror(EACCES))), std::string::npos) << what << "\n" << r.out;
            }
            refused_as_it_opened = refused_as_it_opened || r.out.find(too_many) != std::string::npos;
        }
        EXPECT_TRUE(refused_as_it_opened) << command[0] << ": no limit reached the copy of the output's handle";
    }
}

// A program that cannot open /dev/null in place of a closed standard stream
// stops with status 1 and says why on a stream that is left.
TEST_F(FailedRun, AClosedStreamWithoutAStandInIsSaid)
{
    for (const std::vector<std::string>& command : EVERY_PROGRAM) {
        const auto before = files();
        ProgramRun p;
        p.closed = {1};
        p.no_null_device = true;
        p.no_permissions = true;
        Outcome r = run_as(with_output(command, "made.out"), p);
        if (!r.cannot_run.empty())
            GTEST_SKIP() << r.cannot_run;
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_EQ(r.err, "cannot open /dev/null in place of the closed standard output: " +
                             std::string(std::strerror(EACCES)) + "\n")
            << command[0];
        EXPECT_EQ(changes(before, files()), "") << command[0];
    }
}

// With standard input, output or error closed, a file the run opens must not
// take their place: every output holds just what a normal run writes, and
// no console text, however long the file was before.
TEST_F(FailedRun, ClosedStandardHandlesLeaveEveryOutputAsANormalRunWritesIt)
{
    const std::vector<int> closed_sets[] = {{0, 1, 2}, {0, 1}, {1, 2}, {0}, {1}, {2}};
    for (const std::vector<std::string>& command : EVERY_PROGRAM) {
        Outcome normal = run(with_output(command, "ref.out"));
        const std::string made = read_text(path("ref.out"));
        ASSERT_FALSE(made.empty()) << command[0];
        for (const std::vector<int>& closed : closed_sets) {
            std::string which;
            for (int fd : closed)
                which += " " + std::to_string(fd);
            write_text(path("stale.out"), std::string(made.size() + 5000, 'x'));
            ProgramRun p;
            p.closed = closed;
            Outcome r = run_as(with_output(command, "stale.out"), p);
            EXPECT_EQ(r.status, normal.status) << command[0] << " with" << which << " closed";
            EXPECT_TRUE(read_text(path("stale.out")) == made) << command[0] << " with" << which << " closed";
        }
    }
}

// Old lines, more of them than a run writes, in a file a standard stream
// goes to.
std::string old_lines(size_t beyond)
{
    std::string old;
    for (int line = 1; old.size() <= beyond + 10000; ++line)
        old += std::to_string(line) + "\n";
    return old;
}

// The programs that print their stopping message on standard output.
bool stops_on_stdout(const std::string& program)
{
    return program == "cutlan" || program == "hullox";
}

// Each program, and spekto's listing, as outputs that may be a standard
// stream's file.
std::vector<std::vector<std::string>> every_output()
{
    std::vector<std::vector<std::string>> commands(std::begin(EVERY_PROGRAM), std::end(EVERY_PROGRAM));
    commands.push_back({"spekto", "-V", OUT, "in.wav", "listed.pv"});
    return commands;
}

// An output that proves to be the file a standard stream goes to, however
// it is named (/dev/stdout, /proc/self/fd/1, the name the shell redirected),
// holds just what a normal run writes, however that file was opened: the
// console text of that stream goes to the other one, or nowhere when both
// go there, and so does what was printed before the output was opened.
TEST_F(FailedRun, ConsoleTextNeverLandsInAnOutput)
{
    struct Setting {
        const char* what;
        std::string name;
        int flags;
        bool both;
    };
    const Setting settings[] = {
        {"> f", "/dev/stdout", O_WRONLY | O_TRUNC, false},
        {">> f", "f", O_WRONLY | O_APPEND, false},
        {"1<> f", "/proc/self/fd/1", O_RDWR, false},
        {"> f 2>&1", "f", O_WRONLY | O_TRUNC, true},
        {">> f 2>&1", "/dev/stdout", O_WRONLY | O_APPEND, true},
    };
    for (const std::vector<std::string>& command : every_output()) {
        Outcome normal = run(with_output(command, "ref.out"));
        ASSERT_EQ(normal.status, 0) << command[0] << "\n" << normal.err;
        const std::string made = read_text(path("ref.out"));
        const std::string last_line = normal.out.substr(normal.out.rfind('\n', normal.out.size() - 2) + 1);
        for (const Setting& s : settings) {
            const std::string what = command[0] + " " + s.name + " " + s.what;
            write_text(path("f"), old_lines(made.size()));
            ProgramRun p;
            p.stdout_file = path("f");
            p.stdout_flags = s.flags;
            p.stderr_on_stdout = s.both;
            Outcome r = run_as(with_output(command, s.name), p);
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
            EXPECT_TRUE(read_text(path("f")) == made) << what;
            // Standard output's text, the last line included, went to
            // standard error.
            if (!s.both && !normal.out.empty()) {
                EXPECT_NE(r.err.find(last_line), std::string::npos) << what << "\n" << r.err;
            }
        }
        write_text(path("f"), old_lines(made.size()));
        ProgramRun p;
        p.stderr_file = path("f");
        p.stderr_flags = O_WRONLY | O_APPEND;
        Outcome r = run_as(with_output(command, "/dev/stderr"), p);
        EXPECT_EQ(r.status, 0) << command[0] << " 2>> f\n" << r.out;
        EXPECT_TRUE(read_text(path("f")) == made) << command[0] << " 2>> f";
    }
}

// Such an output is the caller's file, never removed; a run that fails
// after writing began empties it, and says so.
TEST_F(FailedRun, AFailedRunIntoAStandardStreamsFileLeavesItEmpty)
{
    struct Failure {
        const char* what;
        std::vector<std::string> args;
        long file_limit;
        std::string said;
    };
    const std::string too_large = ": " + std::string(std::strerror(EFBIG)) + text(2107, "output");
    const Failure failures[] = {
        {"a text that ends early", {"frarin", "pv_short.txt", "/dev/stdout"}, -1, text(2109, "/dev/stdout", "output")},
        {"a write past the size limit", {"frarin", "pv.txt", "/dev/stdout"}, 100, "/dev/stdout" + too_large},
        {"a write past the size limit", {"hullox", "-w", "0.001", "-o", "/dev/stdout", "in.wav"}, 100,
         "/dev/stdout" + too_large},
        {"a write past the size limit", {"spekto", "in.wav", "/dev/stdout"}, 4096, "/dev/stdout" + too_large},
        {"a sound past the size limit", {"cutlan", "-o", "stdout", "in.wav"}, 100, "stdout" + too_large},
    };
    for (const Failure& f : failures) {
        const std::string what = f.args[0] + ", " + f.what;
        const bool appending = f.args[0] != "cutlan";
        write_text(path("f"), appending ? old_lines(0) : "");
        ProgramRun p;
        p.stdout_file = path("f");
        p.stdout_flags = O_WRONLY | (appending ? O_APPEND : 0);
        p.stderr_pipe = true;
        p.file_limit = f.file_limit;
        Outcome r = run_as(f.args, p);
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        ASSERT_TRUE(fs::exists(path("f"))) << what;
        EXPECT_EQ(fs::file_size(path("f")), 0u) << what;
        EXPECT_NE(r.err.find(f.said), std::string::npos) << what << "\n" << r.err;
    }
}

// An output that proves to be a standard stream closed when the run began
// would take the run's work into the /dev/null that stands in for it: it is
// refused before anything is written, and said on the stream left open.
// /dev/null named as such is no such stream.
TEST_F(FailedRun, AnOutputThatIsAClosedStandardStreamIsRefused)
{
    std::vector<std::vector<std::string>> commands = every_output();
    commands.push_back({"spekto", "--", OUT, "in.wav", "logged.pv"});
    for (const std::vector<std::string>& command : commands) {
        for (int closed : {1, 2}) {
            const std::string name = closed == 1 ? "/dev/stdout" : "/dev/stderr";
            const std::string what = command[0] + " " + name + " closed";
            const auto before = files();
            ProgramRun p;
            p.closed = {closed};
            Outcome r = run_as(with_output(command, name), p);
            EXPECT_EQ(r.status, 1) << what << "\n" << both(r);
            EXPECT_EQ(changes(before, files()), "") << what;
            // Said on the stream that is open, whichever the program uses.
            EXPECT_NE(both(r).find(text(2014, closed == 1 ? "output" : "error", name.c_str())), std::string::npos)
                << what << "\n" << both(r);
        }
    }
    ProgramRun p;
    p.closed = {1};
    EXPECT_EQ(run_as({"hullox", "-o", "/dev/null", "in.wav"}, p).status, 0);
}

// A console reader that goes away (`| head`) ends no run: console text goes
// unchecked, the outputs are finished and the status says how they went. An
// output that is the pipe itself fails with its reason.
TEST_F(FailedRun, AConsoleReaderThatGoesAwayCostsNoOutput)
{
    std::vector<std::vector<std::string>> commands(std::begin(EVERY_PROGRAM), std::end(EVERY_PROGRAM));
    commands.push_back({"spekto", "-v", "in.wav", OUT});
    for (const std::vector<std::string>& command : commands) {
        ASSERT_EQ(run(with_output(command, "ref.out")).status, 0) << command[0];
        for (bool both_streams : {false, true}) {
            const std::string what = command[0] + (both_streams ? " 2>&1 | head -0" : " | head -0");
            ProgramRun p;
            p.stdout_reader_gone = true;
            p.stderr_on_stdout = both_streams;
            Outcome r = run_as(with_output(command, "gone.out"), p);
            EXPECT_FALSE(r.signalled) << what << ": ended by signal " << r.status - 128;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_TRUE(read_text(path("gone.out")) == read_text(path("ref.out"))) << what;
        }
    }
    for (const std::vector<std::string>& command : EVERY_PROGRAM) {
        ProgramRun p;
        p.stdout_reader_gone = true;
        Outcome r = run_as(with_output(command, "/dev/stdout"), p);
        EXPECT_FALSE(r.signalled) << command[0] << ": ended by signal " << r.status - 128;
        EXPECT_EQ(r.status, 1) << command[0];
        // cutlan refuses a pipe before it writes; hullox says why on the
        // pipe itself.
        if (!stops_on_stdout(command[0])) {
            EXPECT_NE(r.err.find("/dev/stdout: " + std::string(std::strerror(EPIPE))), std::string::npos)
                << command[0] << "\n" << r.err;
        }
    }
}

} // namespace
