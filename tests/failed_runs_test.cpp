// End-to-end tests of what a run that fails leaves behind, in all ten
// programs: a refused run makes no file and changes none, a run that fails
// once it has begun to write removes what it wrote, and no output may be a
// file the run reads or writes, however it is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_programs.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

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
        p.argv = {std::string(MORVEL_BIN "/") + args[0]};
        p.argv.insert(p.argv.end(), args.begin() + 1, args.end());
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.push_back("MVSTRNGS=" + path("db/morvel.txt"));
        p.dir = dir.string();
        p.file_limit = file_limit;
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

// Refusals that can be made before writing: the file the user had under the
// output's name is left as it was, and none is made where there was none.
TEST_F(FailedRun, ARefusedRunChangesNoFile)
{
    const Case cases[] = {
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
    for (const Case& c : cases) {
        for (bool existing : {true, false}) {
            const std::string name = existing ? "kept.out" : "new.out";
            if (existing)
                write_text(path(name), "the user's file\n");
            const auto before = files();
            Outcome r = run(with_output(c.args, name));
            EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
            EXPECT_EQ(changes(before, files()), "") << c.what << (existing ? ", over a file" : ", as a new file");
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

} // namespace
