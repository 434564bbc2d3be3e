// End-to-end tests of the six converters: the built programs run on files
// the tests write, their output compared byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "format.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

using namespace test_support;

const auto* database = testing::AddGlobalTestEnvironment(new TestDatabase);

void put32(Bytes& b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        b += static_cast<char>(v >> s);
}
void put16(Bytes& b, uint32_t v)
{
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
}
void putf(Bytes& b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}

struct RunOptions {
    std::vector<std::string> env;  // NAME=value added to a clean environment
    long file_limit = -1;          // RLIMIT_FSIZE in bytes
    bool database_variable = true; // MVSTRNGS names the strings database
    bool unprivileged = false;     // as a user who may not read what is locked
};

// A directory of its own for each test; the programs run in it and find the
// strings database through MVSTRNGS, since most of them take no -j.
class Convert : public testing::Test {
protected:
    void SetUp() override { dir = scratch_dir("convert_"); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    void write(const std::string& name, const Bytes& bytes) const { write_text(path(name), bytes); }

    Bytes read(const std::string& name) const { return read_text(path(name)); }

    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    Outcome run(const std::string& program, std::vector<std::string> args,
                const RunOptions& o = {}) const
    {
        ProgramRun p;
        p.argv = {std::string(MORVEL_BIN "/") + program};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        if (o.database_variable)
            p.env.push_back("MVSTRNGS=" MORVEL_DB);
        p.env.insert(p.env.end(), o.env.begin(), o.env.end());
        p.dir = dir.string();
        p.file_limit = o.file_limit;
        p.no_permissions = o.unprivileged;
        Outcome r = run_program(p);
        if (r.signalled)
            r.status = -1;
        // Every converter names the strings database it uses first.
        drop_first_line(r.err, "Using ");
        return r;
    }

    // A shell command line, run like the programs; with memory_limit the run
    // is held far below what an 8 GB buffer would take (an address-space
    // limit, or the sanitizer's own allocation limit, whose shadow memory no
    // such limit fits).
    Outcome run_shell(const std::string& command, bool memory_limit = false) const
    {
        ProgramRun p;
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS=", "ASAN_OPTIONS="});
        p.env.push_back("MVSTRNGS=" MORVEL_DB);
        std::string line = "exec " + command;
        if (memory_limit) {
#if defined(__SANITIZE_ADDRESS__)
            p.env.push_back("ASAN_OPTIONS=detect_leaks=0:max_allocation_size_mb=500");
#else
            line = "ulimit -v 500000 && " + line;
#endif
        }
        p.argv = {"/bin/sh", "-c", line};
        p.dir = dir.string();
        Outcome r = run_program(p);
        drop_first_line(r.err, "Using ");
        return r;
    }

    // Runs a shell line as it stands, pipelines and FIFOs included; a writer
    // left waiting on the FIFO "fifo" is let go.
    Outcome run_line(const std::string& line) const
    {
        ProgramRun p;
        p.argv = {"/bin/sh", "-c", line};
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        p.env.push_back("MVSTRNGS=" MORVEL_DB);
        p.dir = dir.string();
        Outcome r = run_program(p);
        drop_first_line(r.err, "Using ");
        if (exists("fifo"))
            close(open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK));
        return r;
    }

    fs::path dir;
};

// ---- LPC analysis files -------------------------------------------------

struct Lpc {
    int32_t magic = 999;
    int32_t values_per_frame = 0;
    int32_t frame_count = 0;
    float floats[3] = {0.5f, 44100.0f, -1.25f};
    std::string header_text;
    std::vector<float> values;  // frame after frame
    int32_t header_bytes = -1;  // -1: 28 plus the text
};

Bytes lpc_bytes(const Lpc& l)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(l.header_bytes >= 0 ? l.header_bytes
                                                       : 28 + int32_t(l.header_text.size())));
    put32(b, static_cast<uint32_t>(l.magic));
    put32(b, static_cast<uint32_t>(l.values_per_frame));
    put32(b, static_cast<uint32_t>(l.frame_count));
    for (float f : l.floats)
        putf(b, f);
    b += l.header_text;
    for (float v : l.values)
        putf(b, v);
    return b;
}

TEST_F(Convert, LpcRoundTripAndTextLayout)
{
    struct Case {
        const char* what;
        Lpc lpc;
        std::string text;
    } cases[] = {
        {"frames and a header text",
         {999, 3, 2, {0.5f, 44100.0f, -1.25f}, "example text", {0.5f, -2.25f, 1024.125f, 0, 3, -0.0625f}},
         "40,999,3,2,0.500000,44100.000000,-1.250000example text\n"
         "0.500000,-2.250000,1024.125000\n0.000000,3.000000,-0.062500\n"},
        {"no header text", {999, 1, 1, {1, 2, 3}, "", {7}},
         "28,999,1,1,1.000000,2.000000,3.000000\n7.000000\n"},
        // An exponent mark that begins the text stays in the text.
        {"text that begins like an exponent", {999, 1, 1, {1, 2, 3}, "e+x", {7}},
         "31,999,1,1,1.000000,2.000000,3.000000e+x\n7.000000\n"},
        {"line feeds and commas in the text", {999, 2, 1, {1, 2, 3}, "a,b\nc\n", {1, 2}},
         "34,999,2,1,1.000000,2.000000,3.000000a,b\nc\n\n1.000000,2.000000\n"},
        {"no values in a frame", {999, 0, 5, {1, 2, 3}, "t", {}},
         "29,999,0,5,1.000000,2.000000,3.000000t\n"},
        {"no frames", {999, 4, 0, {1, 2, 3}, "", {}},
         "28,999,4,0,1.000000,2.000000,3.000000\n"},
        {"negative frame count", {999, 4, -3, {1, 2, 3}, "", {}},
         "28,999,4,-3,1.000000,2.000000,3.000000\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes original = lpc_bytes(c.lpc);
        write("in.lpc", original);
        Outcome out = run("polrut", {"in.lpc", "out.txt"});
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(read("out.txt"), c.text);
        Outcome back = run("polrin", {"out.txt", "back.lpc"});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(read("back.lpc"), original);
    }
}

// polrin reads bytes as they are: any one character separates values, and a
// carriage return after the header text of an old text file is reported but
// costs no frame data.
TEST_F(Convert, PolrinSeparatorsAndCarriageReturns)
{
    Lpc lpc{999, 3, 2, {1, 2, 3}, "", {0.5f, 1, 2, 3, 4, 5}};
    struct Case {
        const char* text;
        const char* err;
    } cases[] = {
        {"28,999,3,2,1.0,2.0,3.0\n0.5 1\r2\n3\n\n  4;5", ""},
        {"28, 999, 3, 2, 1, 2, 3\r\n0.500000,1.000000,2.000000\r\n3,4,5\r\n",
         "Failed to read string\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        write("in.txt", c.text);
        Outcome r = run("polrin", {"in.txt", "out.lpc"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read("out.lpc"), lpc_bytes(lpc));
    }
}

TEST_F(Convert, PolrutRefusals)
{
    Lpc truncated{999, 2, 3, {1, 2, 3}, "", {1, 2, 3, 4, 5}};
    Lpc long_text{999, 0, 0, {1, 2, 3}, "abc", {}};
    long_text.header_bytes = 2000000000;
    Lpc small{999, 0, 0, {1, 2, 3}, "", {}};
    small.header_bytes = 27;
    Lpc negative{999, -1, 2, {1, 2, 3}, "", {}};
    struct Case {
        const char* what;
        Bytes input;
        std::string err;
    } cases[] = {
        {"other magic", lpc_bytes(Lpc{998, 0, 0, {1, 2, 3}, "", {}}), text(274)},
        {"short header", lpc_bytes(Lpc{}).substr(0, 27), text(274)},
        {"header bytes below 28", lpc_bytes(small), text(274)},
        {"negative values per frame", lpc_bytes(negative), text(274)},
        {"missing frame data", lpc_bytes(truncated), text(1801, "in.lpc")},
        {"missing header text", lpc_bytes(long_text), text(1801, "in.lpc")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.lpc", c.input);
        Outcome r = run("polrut", {"in.lpc", "out.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // The input is checked before the output is made.
        EXPECT_FALSE(exists("out.txt"));
    }
}

// A huge values-per-frame count sizes no buffer: with no frames nothing is
// read, and frames that do not arrive are refused as they fail to arrive.
TEST_F(Convert, PolrutTakesNoFrameBufferOfTheAnnouncedSize)
{
    for (int32_t frames : {0, -3}) {
        SCOPED_TRACE(frames);
        write("in.lpc", lpc_bytes(Lpc{999, INT32_MAX, frames, {1, 2, 3}, "", {}}));
        Outcome r = run_shell(MORVEL_BIN "/polrut in.lpc out.txt", true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read("out.txt"),
                  "28,999,2147483647," + std::to_string(frames) + ",1.000000,2.000000,3.000000\n");
    }
    // From a pipe the length is not known before the data arrives.
    write("in.lpc", lpc_bytes(Lpc{999, INT32_MAX, 2, {1, 2, 3}, "", {1, 2, 3}}));
    Outcome r = run_shell("cat in.lpc | " MORVEL_BIN "/polrut /dev/stdin out.txt", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text(1801, "/dev/stdin"));
}

// A pipe or a FIFO has no length up front: the data converts as a file's
// does, and a header that announces more than arrives is still refused.
TEST_F(Convert, PolrutReadsStreams)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<float> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back(static_cast<float>(i) * 0.25f - 100);
    Lpc big{999, 1500, 2, {1, 2, 3}, std::string(5000, 't'), values};
    Lpc truncated{999, 2, 3, {1, 2, 3}, "", {1, 2, 3, 4, 5}};
    Lpc long_text{999, 0, 0, {1, 2, 3}, "abc", {}};
    long_text.header_bytes = 2000000000;
    struct Case {
        const char* what;
        Lpc lpc;
        int status;
        std::string err;  // %s: the input's name
    } cases[] = {
        {"frames and a header text", Lpc{999, 2, 2, {1, 2, 3}, "text", {1, 2, 3, 4}}, 0, ""},
        {"more than one read's worth", big, 0, ""},
        {"missing frame data", truncated, 1, message_text(1801)},
        {"missing header text", long_text, 1, message_text(1801)},
    };
    struct Stream {
        const char* command;
        const char* name;
    } streams[] = {
        {"cat in.lpc | " MORVEL_BIN "/polrut /dev/stdin out.txt", "/dev/stdin"},
        {"cat in.lpc > fifo & " MORVEL_BIN "/polrut fifo out.txt", "fifo"},
    };
    for (auto& c : cases) {
        write("in.lpc", lpc_bytes(c.lpc));
        Outcome from_file = run("polrut", {"in.lpc", "file.txt"});
        for (auto& stream : streams) {
            SCOPED_TRACE(std::string(c.what) + " through " + stream.name);
            Outcome r = run_shell(stream.command);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err, format_string(c.err.c_str(), stream.name));
            if (c.status == 0) {
                EXPECT_EQ(read("out.txt"), read("file.txt"));
            }
            EXPECT_EQ(from_file.status, c.status);
        }
    }
}

// polrut writes the third float with six decimals and the header text right
// after it: a text that begins like more of a number must not join it.
TEST_F(Convert, LpcHeaderTextsThatContinueANumber)
{
    const char* texts[] = {"0abc", "7", "-x", "+5", ".25", "e5", "E-3", "e", "1.5e3 text"};
    const float thirds[] = {-1.25f, 1e30f, 0.0f, 0.000001f};
    for (const char* header_text : texts) {
        for (float third : thirds) {
            SCOPED_TRACE(std::string(header_text) + " after " + std::to_string(third));
            Bytes original = lpc_bytes(Lpc{999, 1, 1, {0.5f, 2, third}, header_text, {7}});
            write("in.lpc", original);
            ASSERT_EQ(run("polrut", {"in.lpc", "out.txt"}).status, 0);
            Outcome back = run("polrin", {"out.txt", "back.lpc"});
            EXPECT_EQ(back.status, 0);
            EXPECT_EQ(back.err, "");
            EXPECT_EQ(read("back.lpc"), original);
        }
    }
}

TEST_F(Convert, PolrinRefusals)
{
    // A header line that is no LPC header makes no file; a text that fails
    // later leaves none behind.
    struct Case {
        const char* what;
        std::string input;
        std::string err;
    } cases[] = {
        {"other magic", "28,998,0,0,1,2,3\n", "Not an LPC header: its second value is 998, not 999\n"},
        {"header bytes below 28", "20,999,0,0,1,2,3\n",
         "Not an LPC header: its size is below 28, or it has frames of a negative size\n"},
        {"frames of a negative size", "28,999,-1,2,1,2,3\n",
         "Not an LPC header: its size is below 28, or it has frames of a negative size\n"},
        {"six header values", "28,999,0,0,1,2\n", "Failed to read LPC header\n"},
        {"a field that is no number", "28,999,x,0,1,2,3\n", "Failed to read LPC header\n"},
        {"a field beyond 32 bits", "4294967324,999,0,0,1,2,3\n", "Failed to read LPC header\n"},
        {"text ends inside the header text", "31,999,0,0,1,2,3ab", "Failed to read string\n"},
        {"a value that is no number", "28,999,2,2,1,2,3\n1,2\n3,x\n", "Failed to read LPC frame 2\n"},
        {"text ends before the frames", "28,999,2,2,1,2,3\n1,2\n", "Failed to read LPC frame 2\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.txt", c.input);
        Outcome r = run("polrin", {"in.txt", "out.lpc"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out.lpc"));
    }
}

// ---- Phase-vocoder analysis files ---------------------------------------

struct Pvoc {
    int32_t magic = 517730;
    int32_t ByteOffset = 56;
    int32_t DataSize = 0;
    int32_t BSize = 16;
    std::vector<float> values = {};
    Bytes extra = "";  // bytes after the values
};

Bytes pvoc_bytes(const Pvoc& p)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(p.magic));
    put32(b, static_cast<uint32_t>(p.ByteOffset));
    put32(b, static_cast<uint32_t>(p.DataSize));
    put32(b, 36);
    putf(b, 44100.0f);
    put32(b, 1);
    put32(b, 1024);
    put32(b, 256);
    put32(b, static_cast<uint32_t>(p.BSize));
    put32(b, 2);
    putf(b, 0.5f);
    putf(b, 2.5e6f);
    put32(b, 0);
    put32(b, 0);  // the first info bytes
    for (float v : p.values)
        putf(b, v);
    return b + p.extra;
}

constexpr const char* TITLE =
    "ByteOffset,DataSize,dFormat,Rate,Channels,FrameSize,FrameInc,BSize,frameFormat,MinFreq,"
    "MaxFreq,LogLin\n";

std::string values_line(int32_t DataSize, int32_t BSize)
{
    return format_string("56,%d,36,44100,1,1024,256,%d,2,0.5,2.5e+06,0\n", DataSize, BSize);
}

TEST_F(Convert, PvocRoundTripAndTextLayout)
{
    struct Case {
        const char* what;
        Pvoc pvoc;
        std::string frames;
    } cases[] = {
        {"two frames", {517730, 56, 32, 16, {0.5f, 440, -3.25f, 0.015625f, 1e-7f, 2.5e6f, 0, -1}},
         "0.5,440,-3.25,0.015625\n1e-07,2.5e+06,0,-1\n"},
        {"no data size", {517730, 56, -1, 16, {}}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes original = pvoc_bytes(c.pvoc);
        write("in.pv", original);
        Outcome out = run("frarut", {"in.pv", "out.txt"});
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(read("out.txt"), TITLE + values_line(c.pvoc.DataSize, c.pvoc.BSize) + c.frames);
        Outcome back = run("frarin", {"out.txt", "back.pv"});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(read("back.pv"), original);
    }
}

// A frame size that is no multiple of 4 exports the whole floats of each
// frame, and a remainder of the data size is left out. The import writes
// frames of the size its header gives, zero bytes after the floats, so that
// what it makes exports to the same text again.
TEST_F(Convert, PvocPartialFloatsAndFrames)
{
    auto floats = [](std::vector<float> values) {
        Bytes b;
        for (float v : values)
            putf(b, v);
        return b;
    };
    const Bytes zero2(2, '\0');
    struct Case {
        const char* what;
        int32_t DataSize, BSize;
        Bytes frames;  // the bytes after the header, both ways
        std::string text;
        Bytes back;
    } cases[] = {
        {"frames of two floats and 2 bytes", 25, 10,
         floats({1, 2}) + "ab" + floats({0, 1}) + "cd" + "xyzwv", "1,2\n0,1\n",
         floats({1, 2}) + zero2 + floats({0, 1}) + zero2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.pv", pvoc_bytes(Pvoc{517730, 56, c.DataSize, c.BSize, {}, c.frames}));
        Outcome out = run("frarut", {"in.pv", "out.txt"});
        EXPECT_EQ(out.status, 0) << out.err;
        const std::string text = TITLE + values_line(c.DataSize, c.BSize) + c.text;
        ASSERT_EQ(read("out.txt"), text);
        Outcome back = run("frarin", {"out.txt", "back.pv"});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(read("back.pv"), pvoc_bytes(Pvoc{517730, 56, c.DataSize, c.BSize, {}, c.back}));
        Outcome again = run("frarut", {"back.pv", "again.txt"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(read("again.txt"), text) << "frarin made a file that does not export to its text";
    }
}

// A frame too short for a value exports as an empty line, although frarin
// refuses such a header: no file it makes has one.
TEST_F(Convert, FrarutFramesOfNoValue)
{
    struct Case {
        const char* what;
        int32_t DataSize, BSize;
        Bytes frames;
    } cases[] = {
        {"frames of 1 byte", 2, 1, "abc"},
        {"frames of 3 bytes", 7, 3, "abcdefg"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.pv", pvoc_bytes(Pvoc{517730, 56, c.DataSize, c.BSize, {}, c.frames}));
        Outcome out = run("frarut", {"in.pv", "out.txt"});
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(read("out.txt"), TITLE + values_line(c.DataSize, c.BSize) + "\n\n");
    }
}

// The frames are read from byte 56 on whatever ByteOffset says: bytes
// between 56 and ByteOffset lead the first frame line.
TEST_F(Convert, FrarutIgnoresByteOffset)
{
    write("in.pv", pvoc_bytes(Pvoc{517730, 64, 16, 8, {7, 8, 1, 2, 3, 4}}));
    Outcome out = run("frarut", {"in.pv", "out.txt"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(read("out.txt"), TITLE + std::string("64,16,36,44100,1,1024,256,8,2,0.5,2.5e+06,0\n") +
                                   "7,8\n1,2\n");
}

// frarin does not tie values to lines; carriage returns of old text files
// pass, and the last value needs no line feed after it.
TEST_F(Convert, FrarinReadsLooseText)
{
    Pvoc p{517730, 56, 32, 16, {0.5f, 1, 2, 3, 4, 5, 6, 7}};
    struct Case {
        const char* what;
        std::string text;
        std::vector<float> values;
        std::string err;
    } cases[] = {
        {"carriage returns",
         std::string(TITLE).replace(std::string(TITLE).size() - 1, 1, "\r\n") +
             "56,32,36,44100,1,1024,256,16,2,0.5,2.5e+06,0\r\n\r\n  0.5,1,2,3\r\n4,5,6,7\r\n",
         {0.5f, 1, 2, 3, 4, 5, 6, 7}, ""},
        {"values across lines", TITLE + values_line(32, 16) + "0.5\n1,2\n3,4,5,6,7\n",
         {0.5f, 1, 2, 3, 4, 5, 6, 7}, ""},
        {"last line without its line feed", TITLE + values_line(32, 16) + "0.5,1,2,3\n4,5,6,7",
         {0.5f, 1, 2, 3, 4, 5, 6, 7}, ""},
        {"carriage return without its line feed",
         TITLE + values_line(32, 16) + "0.5,1,2,3\r\n4,5,6,7\r", {0.5f, 1, 2, 3, 4, 5, 6, 7}, ""},
        {"blank line among the frames", TITLE + values_line(32, 16) + "0.5,1,2,3\n\n4,5,6,7\n",
         {0.5f, 1, 2, 3, 0, 4, 5, 6}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.txt", c.text);
        Outcome r = run("frarin", {"in.txt", "out.pv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        Pvoc want = p;
        want.values = c.values;
        EXPECT_EQ(read("out.pv"), pvoc_bytes(want));
    }
}

// A text that ends before the values its header announces is reported once
// and the import stops there, however much the header announces: nothing is
// made up for the values that are not there, and the file begun is removed.
TEST_F(Convert, FrarinTextEndsEarly)
{
    struct Case {
        const char* what;
        int32_t DataSize;
        std::string frames;
    } cases[] = {
        {"second frame cut short", 32, "0.5,1,2,3\n4,5\n"},
        {"a comma and then the end", 32, "0.5,1,2,3\n4,5,6,"},
        {"blanks after the last value", 32, "0.5,1,2,3\n4 \n \t"},
        {"no frame lines", 32, ""},
        {"a header that announces 2 GB", 2147483632, "0.5,1,2,3\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.txt", TITLE + values_line(c.DataSize, 16) + c.frames);
        RunOptions limited;
        limited.file_limit = 1 << 20;
        Outcome r = run("frarin", {"in.txt", "out.pv"}, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, text(473));
        EXPECT_FALSE(exists("out.pv"));
    }
}

TEST_F(Convert, FrarutRefusals)
{
    struct Case {
        const char* what;
        Bytes input;
        std::string err;
    } cases[] = {
        {"short file", pvoc_bytes(Pvoc{}).substr(0, 40),
         text(420, 56, 40) + text(256, message_text(1150))},
        {"other magic", pvoc_bytes(Pvoc{517731}), text(256, message_text(1077))},
        {"frame size 0", pvoc_bytes(Pvoc{517730, 56, 32, 0, {}}), text(256, message_text(1802))},
        {"negative frame count", pvoc_bytes(Pvoc{517730, 56, -32, 16, {}}),
         text(256, message_text(1802))},
        {"missing frames", pvoc_bytes(Pvoc{517730, 56, 32, 16, {1, 2, 3, 4, 5}}),
         text(1801, "in.pv")},
        {"huge frame size", pvoc_bytes(Pvoc{517730, 56, 2000000000, 2000000000, {}}),
         text(1801, "in.pv")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.pv", c.input);
        Outcome r = run("frarut", {"in.pv", "out.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out.txt"));
    }
}

// The analysis library seeks to the header, which a pipe cannot: frarut
// says so, and makes no output, rather than blame the file's contents.
TEST_F(Convert, FrarutRefusesPipes)
{
    write("in.pv", pvoc_bytes(Pvoc{517730, 56, 16, 16, {1, 2, 3, 4}}));
    const std::string frarut = MORVEL_BIN "/frarut";
    struct Case {
        const char* what;
        std::string command;  // run by the shell
        std::string name;
    } cases[] = {
        {"a pipe", "cat in.pv | exec " + frarut + " /dev/stdin out.txt", "/dev/stdin"},
        {"a FIFO", "mkfifo fifo && { cat in.pv >fifo & } && exec " + frarut + " fifo out.txt", "fifo"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("fifo"));
        Outcome r = run_line(c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, text(2003, c.name.c_str()));
        EXPECT_FALSE(exists("out.txt"));
    }
}

TEST_F(Convert, FrarinRefusals)
{
    struct Case {
        const char* what;
        std::string input;
        std::string err;
    } cases[] = {
        {"no title", values_line(0, 16), text(1804)},
        {"title cut short", "ByteOffset,DataSize\n" + values_line(0, 16), text(1804)},
        {"eleven values", std::string(TITLE) + "56,0,36,44100,1,1024,256,16,2,0.5,2.5e+06\n",
         text(1805)},
        {"a value beyond 32 bits",
         std::string(TITLE) + "56,4294967296,36,44100,1,1024,256,16,2,0.5,2.5e+06,0\n", text(1805)},
        {"frame size 0", TITLE + values_line(16, 0), text(1806)},
        {"negative frame count", TITLE + values_line(-32, 16), text(1806)},
        {"frames of 1 byte", TITLE + values_line(1000000, 1), text(2020)},
        {"frames of 3 bytes and no data", TITLE + values_line(0, 3), text(2020)},
        {"a value of 100 characters", TITLE + values_line(16, 16) + std::string(100, '1') + "\n",
         text(1807)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.txt", c.input);
        Outcome r = run("frarin", {"in.txt", "out.pv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out.pv"));
    }
}

// A header is refused exactly when its frames are too short for a value,
// and before the output is made: a file of its name stays as it was.
TEST_F(Convert, FrarinFramesMustHoldAValue)
{
    const Bytes old = "an older file";
    auto frame = [](float value, size_t padding) {
        Bytes b;
        putf(b, value);
        return b + Bytes(padding, '\0');
    };
    struct Case {
        int32_t BSize;
        Bytes made;  // the output after the run
    } cases[] = {
        {2, old},
        {4, pvoc_bytes(Pvoc{517730, 56, 8, 4, {}, frame(1, 0) + frame(2, 0)})},
        {7, pvoc_bytes(Pvoc{517730, 56, 14, 7, {}, frame(1, 3) + frame(2, 3)})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.BSize);
        write("out.pv", old);
        write("in.txt", TITLE + values_line(2 * c.BSize, c.BSize) + "1\n2\n");
        Outcome r = run("frarin", {"in.txt", "out.pv"});
        EXPECT_EQ(r.status, c.made == old ? 1 : 0);
        EXPECT_EQ(r.err, c.made == old ? text(2020) : "");
        EXPECT_EQ(read("out.pv"), c.made);
    }
}

// ---- Run-list analysis files --------------------------------------------

Bytes run_list(const std::vector<int>& values)
{
    Bytes b;
    for (int v : values)
        put16(b, static_cast<uint32_t>(v));
    return b;
}

constexpr int END = 32767;

TEST_F(Convert, RunListRoundTripAndTextLayout)
{
    Bytes original = run_list({1, 2, 3, END, -4, END, -32768, 32766, 0, END, 10, END});
    write("in.run", original);
    Outcome out = run("parrut", {"in.run", "out.txt"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, text(764, "in.run", 24));
    EXPECT_EQ(read("out.txt"), "1,2,3\n-4\n-32768,32766,0\n10\n");
    Outcome back = run("parrin", {"out.txt", "back.run"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(read("back.run"), original);
}

// Every run-list file parrut can load comes back byte for byte through its
// text form: empty runs, an unfinished last run and every value a run holds.
TEST_F(Convert, RunListFilesComeBackByteForByte)
{
    std::vector<std::vector<int>> files = {
        {END},
        {END, END},
        {7},
        {-32768, 32766, 0},
        {1, END, END, 2, 3},
        {END, -1, END, 0},
    };
    std::mt19937 random(20240611);
    for (int i = 0; i < 40; ++i) {
        std::vector<int> values(1 + random() % 60);
        for (int& v : values) {
            // Run ends come often, so that empty runs are common.
            v = random() % 4 == 0 ? END : static_cast<int>(random() % 65535) - 32768;
        }
        files.push_back(values);
    }
    for (auto& values : files) {
        Bytes original = run_list(values);
        SCOPED_TRACE(testing::PrintToString(values));
        write("in.run", original);
        ASSERT_EQ(run("parrut", {"in.run", "out.txt"}).status, 0);
        Outcome back = run("parrin", {"out.txt", "back.run"});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(read("back.run"), original);
    }
}

TEST_F(Convert, ParrutEmptyAndUnfinishedRuns)
{
    write("in.run", run_list({END, END, 5, END, 6, 7}));
    Outcome r = run("parrut", {"in.run", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("out.txt"), "\n\n5\n6,7");
}

// The file is looked for under SADIR when it is not in the current
// directory, and is named by the joined path.
TEST_F(Convert, ParrutAnalysisDirectory)
{
    fs::create_directories(dir / "sa");
    write("sa/in.run", run_list({1, END}));
    Outcome r = run("parrut", {"in.run", "out.txt"}, {{"SADIR=sa"}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, text(764, "sa/in.run", 4));
    EXPECT_EQ(read("out.txt"), "1\n");
}

// A pipe or a FIFO tells no size: it is loaded whole as a file is, and
// gives the text the file gives; one that holds nothing, or an odd byte,
// is refused as such a file is.
TEST_F(Convert, ParrutLoadsPipesAndFifosWhole)
{
    // Beyond what a pipe holds at once.
    std::vector<int> many;
    for (int i = 0; i < 150000; ++i)
        many.push_back(i % 7 == 0 ? END : i % 30000 - 15000);
    const std::string parrut = MORVEL_BIN "/parrut";
    struct Case {
        const char* what;
        Bytes input;
        std::string command;  // run by the shell; in.run holds the input
        std::string name;     // as the loader names it
    } cases[] = {
        {"a pipe", run_list({1, 2, END, -3, END}), "cat in.run | exec " + parrut + " /dev/stdin out.txt",
         "/dev/stdin"},
        {"a long pipe", run_list(many), "cat in.run | exec " + parrut + " /dev/stdin out.txt", "/dev/stdin"},
        {"a FIFO", run_list(many), "mkfifo fifo && { cat in.run >fifo & } && exec " + parrut + " fifo out.txt",
         "fifo"},
        {"an empty pipe", "", ": | exec " + parrut + " /dev/stdin out.txt", "/dev/stdin"},
        {"an odd byte", run_list({1, END}) + "x", "cat in.run | exec " + parrut + " /dev/stdin out.txt",
         "/dev/stdin"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write("in.run", c.input);
        const Outcome file = run("parrut", {"in.run", "out.txt"});
        const Bytes text = read("out.txt");
        fs::remove(path("out.txt"));

        Outcome r = run_line(c.command);
        EXPECT_EQ(r.status, file.status) << r.out << r.err;
        std::string out = file.out, err = file.err;
        for (std::string* s : {&out, &err})
            if (size_t at = s->find("in.run"); at != std::string::npos)
                s->replace(at, 6, c.name);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(exists("out.txt"), file.status == 0);
        if (file.status == 0) {
            EXPECT_EQ(read("out.txt"), text) << "not the text of the same run-list file";
        }
    }
}

TEST_F(Convert, ParrinImport)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<int> values;
    } cases[] = {
        {"empty text", "", {}},
        {"empty line", "\n", {END}},
        {"an empty line is an empty run", "1\n\n2\n", {1, END, END, 2, END}},
        {"so is a lone carriage return", "1\r\n\r\n\r2\r\n", {1, END, END, 2, END}},
        // A line of blanks is a field without digits.
        {"a line of blanks", "1\n \n2\n", {1, END, 0, END, 2, END}},
        {"blanks, tabs and carriage returns", "1\n\n \r\n\t\t\n2\n", {1, END, END, 0, END, 0, END, 2, END}},
        {"last line without its line feed", "1\n5,6", {1, END, 5, 6}},
        {"last line of one value", "1\n7", {1, END, 7}},
        {"comma at the end of the text", "1,", {1, 0}},
        {"blanks at the end of the text", "1\n  ", {1, END, 0}},
        {"the end of the text after a line feed", "1\n", {1, END}},
        {"empty fields inside a line", "1,,2,\n,\n", {1, 0, 2, 0, END, 0, 0, END}},
        {"32767 and its aliases end a run", "32767,98303\n", {END, END, END}},
        {"low 16 bits", "65535,32768,-32769\n", {-1, -32768, 32767, END}},
        {"empty fields and junk", ",x, 12 ,-3z\n", {0, 0, 12, -3, END}},
        {"carriage returns", "1,2\r\n3\r\n", {1, 2, END, 3, END}},
        {"control-Z ends the text", "1\n\x1a" "2\n", {1, END}},
        {"control-Z after a last value", "1\n5\x1a" "2\n", {1, END, 5}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.txt", c.text);
        Outcome r = run("parrin", {"in.txt", "out.run"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("out.run"), run_list(c.values));
    }
    // The bytes as computed: 10 is 0A 00.
    write("in.txt", "10\n");
    run("parrin", {"in.txt", "out.run"});
    EXPECT_EQ(read("out.run"), Bytes("\x0a\x00\xff\x7f", 4));
}

TEST_F(Convert, RunListRefusals)
{
    write("odd.run", run_list({1, END}) + "x");
    write("empty.run", "");
    write("long.txt", std::string(100, '1') + "\n");
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"odd length", "parrut", {"odd.run", "out.txt"}, text(764, "odd.run", 5),
         text(1809, "odd.run", 5)},
        {"empty file", "parrut", {"empty.run", "out.txt"}, text(1812, "empty.run") + "\n", ""},
        {"missing file", "parrut", {"none.run", "out.txt"},
         text(300, text(637, "none.run", "No such file or directory").c_str()), ""},
        {"parrut argument count", "parrut", {"odd.run"}, "", ""},
        {"parrin argument count", "parrin", {"a", "b", "c"}, "", text(517)},
        {"parrin missing input", "parrin", {"none.txt", "out.run"}, "",
         text(213, "none.txt", "No such file or directory")},
        {"field of 100 characters", "parrin", {"long.txt", "out.run"}, "", text(1807)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (std::string(c.program) == "parrut") {
            EXPECT_FALSE(exists("out.txt"));  // the input is loaded first
        }
    }
}

// ---- All six ------------------------------------------------------------

// A create that fails says why, not only which file.
TEST_F(Convert, ArgumentsAndFiles)
{
    const char* NO_FOLDER = "No such file or directory";
    write("in.lpc", lpc_bytes(Lpc{}));
    write("in.pv", pvoc_bytes(Pvoc{}));
    write("in.run", run_list({1, END}));
    write("in.txt", "1\n");
    // The outputs are made once the inputs have passed their checks.
    write("lpc.txt", "28,999,0,0,1.000000,2.000000,3.000000\n");
    write("pv.txt", TITLE + values_line(0, 16));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"polrut", {"in.lpc"}, ""},
        {"polrut", {"none", "out"}, text(214, "none", NO_FOLDER)},
        {"polrut", {"in.lpc", "no/out"}, text(215, "no/out", NO_FOLDER)},
        // -j is seen by the database opener and still counts as an argument.
        {"polrin", {"-j", MORVEL_DB, "in.txt", "out"}, ""},
        {"polrin", {"none", "out"}, "Cannot open input file none: No such file or directory\n"},
        {"polrin", {"lpc.txt", "no/out"}, "Cannot open output file no/out: No such file or directory\n"},
        {"frarut", {"in.pv"}, text(1139) + "argc=2\n"},
        {"frarut", {"none", "out"}, text(214, "none", NO_FOLDER)},
        {"frarut", {"in.pv", "no/out"}, text(215, "no/out", NO_FOLDER)},
        {"frarin", {"a", "b", "c"}, text(1139) + "argc=4\n"},
        {"frarin", {"none", "out"}, text(214, "none", NO_FOLDER)},
        {"frarin", {"pv.txt", "no/out"}, text(215, "no/out", NO_FOLDER)},
        {"parrut", {"in.run", "no/out"}, text(215, "no/out", NO_FOLDER)},
        {"parrin", {"in.txt", "no/out"}, text(216, "no/out", NO_FOLDER)},
        {"frarin", {"pv.txt", "."}, text(215, ".", "Is a directory")},
        {"polrin", {"lpc.txt", "."}, "Cannot open output file .: Is a directory\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        Outcome r = run(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// An input that cannot be opened is named with the system's reason, a file
// the user may not read as much as a missing one; parrut then blames no
// unset SADIR, nor a SADIR that holds no such file.
TEST_F(Convert, AnInputThatCannotBeOpenedIsNamedWithTheReason)
{
    const char* DENIED = "Permission denied";
    fs::permissions(dir, fs::perms::all);
    write("locked", "28,999,0,0,1.000000,2.000000,3.000000\n");
    fs::permissions(path("locked"), fs::perms::none);
    fs::create_directory(path("sa"));
    fs::permissions(path("sa"), fs::perms::all);
    struct Case {
        const char* program;
        std::vector<std::string> env;
        std::string out, err;
    } cases[] = {
        {"polrut", {}, "", text(214, "locked", DENIED)},
        {"polrin", {}, "", "Cannot open input file locked: Permission denied\n"},
        {"frarut", {}, "", text(214, "locked", DENIED)},
        {"frarin", {}, "", text(214, "locked", DENIED)},
        {"parrin", {}, "", text(213, "locked", DENIED)},
        {"parrut", {}, text(300, text(636, "locked", DENIED).c_str()), ""},
        {"parrut", {"SADIR=sa"}, text(300, text(636, "locked", DENIED).c_str()), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.env.empty() ? "" : " with " + c.env[0]));
        RunOptions o;
        o.env = c.env;
        o.unprivileged = true;
        Outcome r = run(c.program, {"locked", "out"}, o);
        if (!r.cannot_run.empty())
            GTEST_SKIP() << r.cannot_run;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out"));
    }
}

// One valid input of each converter.
struct Conversion {
    const char* program;
    const char* input;
    Bytes bytes;
};

std::vector<Conversion> conversions()
{
    return {
        {"polrut", "in.lpc", lpc_bytes(Lpc{999, 1, 1, {1, 2, 3}, "t", {7}})},
        {"polrin", "in.txt", "29,999,1,1,1.000000,2.000000,3.000000t\n7.000000\n"},
        {"frarut", "in.pv", pvoc_bytes(Pvoc{517730, 56, 16, 16, {1, 2, 3, 4}})},
        {"frarin", "in.txt", TITLE + values_line(16, 16) + "1,2,3,4\n"},
        {"parrut", "in.run", run_list({1, END})},
        {"parrin", "in.txt", "1\n"},
    };
}

// No converter writes over the file it reads, however the output is named,
// nor over the strings database it opened; the refusal comes before the
// output is made, so the file stays byte for byte as it was.
TEST_F(Convert, OutputsNeverOverwriteTheInputOrTheDatabase)
{
    struct Case {
        const char* what;
        const char* output;  // IN: the input's name
        int message;
        RunOptions options;
    } cases[] = {
        {"the same name", "IN", 1582, {}},
        {"another name of the same file", "./IN", 1582, {}},
        {"a symbolic link to it", "link", 1582, {}},
        {"the database found in the current folder", "morvel.txt", 1900, {{}, -1, false}},
        {"the database named by MVSTRNGS", "./strings.db", 1900, {{"MVSTRNGS=strings.db"}, -1, false}},
    };
    std::string database = read_text(MORVEL_DB);
    for (auto& conversion : conversions()) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(conversion.program) + ": " + c.what);
            fs::remove_all(dir);
            fs::create_directories(dir);
            write(conversion.input, conversion.bytes);
            fs::create_symlink(conversion.input, dir / "link");
            write("morvel.txt", database);
            write("strings.db", database);
            std::string output = c.output;
            if (size_t at = output.find("IN"); at != std::string::npos)
                output.replace(at, 2, conversion.input);
            Outcome r = run(conversion.program, {conversion.input, output}, c.options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, text(300, text(c.message, output.c_str()).c_str()));
            EXPECT_EQ(read(conversion.input), conversion.bytes);
            EXPECT_EQ(read("morvel.txt"), database);
            EXPECT_EQ(read("strings.db"), database);
        }
    }
    // parrut's input may be the one found under SADIR.
    fs::create_directories(dir / "sa");
    write("sa/found.run", run_list({1, END}));
    Outcome r = run("parrut", {"found.run", "sa/found.run"}, {{"SADIR=sa"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text(300, text(1582, "sa/found.run").c_str()));
    EXPECT_EQ(read("sa/found.run"), run_list({1, END}));
}

// A read that fails is an error, not an input that ended: the first read
// of /proc/self/mem fails, for nothing is mapped at its start. A folder is
// refused as it is opened, with its reason.
TEST_F(Convert, InputsThatCannotBeReadFail)
{
    fs::create_directories(dir / "folder");
    const std::string mem = "/proc/self/mem";
    const std::string is_folder = std::strerror(EISDIR);
    struct Case {
        const char* program;
        std::string input, out, err;
    } cases[] = {
        {"polrut", mem, "", text(1811, mem.c_str())},
        {"polrin", mem, "", text(1811, mem.c_str())},
        {"frarut", mem, "", text(420, 56, 0) + text(256, message_text(1150))},
        {"frarin", mem, "", text(1811, mem.c_str())},
        {"parrin", mem, "", text(1811, mem.c_str())},
        {"polrut", "folder", "", text(214, "folder", is_folder.c_str())},
        {"polrin", "folder", "", "Cannot open input file folder: " + is_folder + "\n"},
        {"frarut", "folder", "", text(214, "folder", is_folder.c_str())},
        {"frarin", "folder", "", text(214, "folder", is_folder.c_str())},
        {"parrut", "folder", text(300, text(636, "folder", is_folder.c_str()).c_str()), ""},
        {"parrin", "folder", "", text(213, "folder", is_folder.c_str())},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.input);
        Outcome r = run(c.program, {c.input, "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// Only polrin hands its arguments to the strings-database opener: it finds
// the database beside the program and honours -j, while the other five,
// with neither MVSTRNGS nor a database in the current directory, find none
// and stop before their first message.
TEST_F(Convert, StringsDatabaseArguments)
{
    write("in.txt", "28,999,0,0,1,2,3\n");
    RunOptions bare;
    bare.database_variable = false;
    const std::string not_found = "failed to find Strings DataBase file.";

    Outcome found = run("polrin", {"in.txt", "out.lpc"}, bare);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.err, "");  // its "Using" line names MORVEL_DB, beside the program
    EXPECT_EQ(read("out.lpc"), lpc_bytes(Lpc{999, 0, 0, {1, 2, 3}, "", {}}));
    Outcome with_j = run("polrin", {"-jnone/morvel.txt", "in.txt"}, bare);
    EXPECT_EQ(with_j.status, 1);
    EXPECT_EQ(with_j.err, "failed to find DB file given in -j option.\n");

    for (const char* program : {"polrut", "frarut", "frarin", "parrut", "parrin"}) {
        SCOPED_TRACE(program);
        // With the opener given the arguments, -j would name the database.
        Outcome r = run(program, {"-j", MORVEL_DB}, bare);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(not_found, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// An output that cannot be written whole is an error, not a success.
TEST_F(Convert, ShortWritesFail)
{
    std::vector<float> many(4096, 0.5f);
    write("in.lpc", lpc_bytes(Lpc{999, 64, 64, {1, 2, 3}, "", many}));
    write("in.pv", pvoc_bytes(Pvoc{517730, 56, 4096 * 4, 64, many}));
    std::vector<int> runs(8192, 1234);
    write("in.run", run_list(runs));
    run("polrut", {"in.lpc", "lpc.txt"});
    run("frarut", {"in.pv", "pv.txt"});
    run("parrut", {"in.run", "run.txt"});
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"polrut", {"in.lpc", "out"}, text(1803, "out", std::strerror(EFBIG), text(2101).c_str())},
        {"polrin", {"lpc.txt", "out"}, "Failed to write output file out: " + std::string(std::strerror(EFBIG)) + text(2101) + "\n"},
        {"frarut", {"in.pv", "out"}, text(1803, "out", std::strerror(EFBIG), text(2101).c_str())},
        {"frarin", {"pv.txt", "out"}, text(1803, "out", std::strerror(EFBIG), text(2101).c_str())},
        {"parrut", {"in.run", "out"}, text(1803, "out", std::strerror(EFBIG), text(2101).c_str())},
        {"parrin", {"run.txt", "out"}, text(1803, "out", std::strerror(EFBIG), text(2101).c_str())},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.program);
        Outcome r = run(c.program, c.args, {{}, 1000});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
