// End-to-end tests of cutlan: the built program run on soundfiles the tests
// write; its output checked byte by byte and, where present, by sox and
// sndfile-info.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../../../tests/sound_files.h"
#include "format.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using namespace sound_files;
namespace fs = std::filesystem;

using namespace test_support;

// GoogleTest takes ownership of the environment. It is registered during static initialisation, so
// its set-up runs before the first test.
const auto* database = testing::AddGlobalTestEnvironment(new TestDatabase);

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct RunOptions {
    long file_limit = -1;          // RLIMIT_FSIZE in bytes
    bool stdout_pipe = false;      // standard output a pipe instead of a file
    bool database_here = false;    // the database found in the run's folder
    std::vector<std::string> env;  // further variables, as "NAME=value"
};

// Whether a command of the machine runs (sox, sndfile-info).
bool have(const char* tool)
{
    // command -v belongs to the shell that std::system starts, and gives status 0 when the name
    // can be run. Its output is discarded, so that it does not mix with the test log.
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A directory of its own for each test; the program runs in it, with the
// strings database named by MVSTRNGS (cutlan takes no -j).
class Cutlan : public testing::Test {
protected:
    void SetUp() override { dir = scratch_dir("cutlan_"); }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    Outcome run(std::vector<std::string> args, const RunOptions& o = {}) const
    {
        ProgramRun p;
        p.argv = {MORVEL_BIN "/cutlan"};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        // Variables set on the tester's machine must not change where cutlan looks for sounds or
        // its database. A test that needs one of them adds it back through RunOptions::env, which
        // is appended last.
        p.env = environment_without({"SSDIR=", "SFDIR=", "SADIR=", "MVSTRNGS="});
        if (o.database_here)
            fs::copy_file(MORVEL_DB, dir / "morvel.txt", fs::copy_options::overwrite_existing);
        else
            p.env.push_back(std::string("MVSTRNGS=") + MORVEL_DB);
        p.env.insert(p.env.end(), o.env.begin(), o.env.end());
        p.dir = dir.string();
        p.file_limit = o.file_limit;
        p.stdout_pipe = o.stdout_pipe;
        Outcome r = run_program(p);
        // The strings database's line comes before anything of cutlan's.
        drop_first_line(r.err, "Using ");
        return r;
    }

    // A section of file copied into "out", made anew.
    Outcome run_section(const std::string& file, std::vector<std::string> args) const
    {
        fs::remove(path("out"));
        args.insert(args.end(), {"-o", "out", file});
        return run(args);
    }
    static std::string shown_section(const std::string& file, const std::vector<std::string>& args)
    {
        std::string shown = file;
        for (auto& a : args)
            shown += " " + a;
        return shown;
    }

    // Runs a command of the machine in the test directory; its output.
    std::string tool(const std::string& command, int* status = nullptr) const
    {
        std::string file = path(".tool");
        // Only the command's last part would be covered by this redirection if it were a list, so
        // a caller with several parts or redirections of its own puts them in parentheses.
        // Standard error goes into the same file as standard output. The status handed back is the
        // raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
        std::string line = "cd '" + dir.string() + "' && " + command + " >'" + file + "' 2>&1";
        int s = std::system(line.c_str());
        if (status)
            *status = s;
        return read_text(file);
    }

    fs::path dir;
};

uint32_t get_be32(const Bytes& b, size_t at)
{
    // Each byte is widened to unsigned before its shift: as a promoted int, a first byte of 128 or
    // more would be shifted into the sign bit.
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint32_t get_le32(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t get_be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint16_t get_le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// What an output file's header says, read by walking its chunks.
struct Parsed {
    bool ok = false;
    size_t data_at = 0;
    uint32_t data_size = 0;    // as declared
    uint32_t frames = 0;       // COMM frames (AIFF), 0 elsewhere
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t wav_tag = 0;
    uint32_t native_peaks = 0;  // peaks records of a native header
    int32_t native_format = 0;
};

// Takes the whole file in memory and leaves ok false at the first thing that does not fit. A
// native file has a fixed header of 1024 bytes holding small records; the other containers are
// walked chunk by chunk. The tests assert ok before they use data_at as an offset.
Parsed parse(const Bytes& b, Container c)
{
    Parsed p;
    if (c == Container::native) {
        if (b.size() < 1024 || get_le32(b, 0) != 107364)
            return p;
        p.channels = get_le32(b, 8);
        p.bits = 8 * get_le32(b, 12);
        // Records start at byte 16, each with a 16-bit code and a 16-bit size that counts these
        // four bytes too. A size of 0 must end the walk, since the position would no longer
        // advance.
        for (size_t at = 16; at + 4 <= 1024;) {
            uint16_t code = get_le16(b, at), size = get_le16(b, at + 2);
            if (code == 0 || size == 0)
                break;
            if (code == 1)
                ++p.native_peaks;
            if (code == 2)
                p.native_format = static_cast<int16_t>(get_le16(b, at + 4));
            at += size;
        }
        p.data_at = 1024;
        // The size of native data is what remains of the file after the header, not a declared
        // number, so here data_size follows the length of the file.
        p.data_size = static_cast<uint32_t>(b.size() - 1024);
        p.ok = true;
        return p;
    }
    // WAV stores its numbers with the low byte first, AIFF and AIFF-C with the high byte first.
    // The two lambdas hide this from the chunk walk.
    const bool big = c != Container::wav;
    auto u32 = [&](size_t at) { return big ? get_be32(b, at) : get_le32(b, at); };
    auto u16 = [&](size_t at) { return big ? get_be16(b, at) : get_le16(b, at); };
    // The size at byte 4 counts what follows the first 8 bytes, so a file of 244 bytes must say
    // 236. Asking for equality catches a header that was not completed after the copy.
    if (b.size() < 12 || u32(4) + 8 != b.size())
        return p;
    // The first chunk follows the container's id, size and type, 4 bytes each. The condition makes
    // sure that a chunk's own id and size are inside the file.
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            p.wav_tag = u16(at + 8);
            p.channels = u16(at + 10);
            p.bits = u16(at + 22);
        } else if (id == "COMM") {
            p.channels = u16(at + 8);
            p.frames = u32(at + 10);
            p.bits = u16(at + 14);
        } else if (id == "data") {
            p.data_at = at + 8;
            p.data_size = size;
        } else if (id == "SSND") {
            // An SSND chunk begins with an offset and a block size, 8 bytes that its size includes
            // but that are no samples. A chunk at 54 with offset 0 and size 20008 has its data at
            // 70, 20000 bytes long.
            p.data_at = at + 16 + u32(at + 8);
            p.data_size = size - 8;
        }
        // Chunks start at even positions: one of 5 bytes is followed by a pad byte and moves the
        // walk on by 14, while its declared size stays 5.
        at += 8 + size + (size & 1);
    }
    // A data_at of 0 means that no sample chunk was found. The data may end before the file does,
    // which leaves room for a pad byte or further chunks.
    p.ok = p.data_at != 0 && p.data_at + p.data_size <= b.size();
    return p;
}

// Frames of distinct values, so that any shift of the section shows.
Bytes ramp_data(const Format& f, int frames, int channels)
{
    std::vector<double> signal;
    // 37 and 60001 have no common factor, so a value comes back only after 60001 samples. The
    // values run from -30000 to 30000 and so fit 16 bits.
    for (int i = 0; i < frames * channels; ++i)
        signal.push_back(((i * 37) % 60001) - 30000.0);
    return encode(f, signal).data;
}

const char* extension(Container c)
{
    switch (c) {
    case Container::wav: return ".wav";
    case Container::aiff: return ".aif";
    case Container::aifc: return ".aifc";
    default: return ".snd";
    }
}

TEST_F(Cutlan, CopiesASectionOfEveryTypeAndFormatByteForByte)
{
    const bool sox = have("sox"), info = have("sndfile-info");
    const int frames = 10000, channels = 2, start = 1000, count = 5000;
    for (const Format& f : all_formats()) {
        if (f.container == Container::headerless)
            continue;
        SCOPED_TRACE(f.name);
        // Bytes in one frame; within this loop the name hides the namespace alias fs. For 16-bit
        // samples it is 4, so the output must hold 20000 bytes, equal to the input's data from
        // byte 4000 on.
        const int fs = bytes_per_sample(f.encoding) * channels;
        Bytes data = ramp_data(f, frames, channels);
        std::string in = std::string("in") + extension(f.container);
        std::string out = std::string("out") + extension(f.container);
        write_file(path(in), file_bytes(f, data, 22050, channels));
        Outcome r = run({"-S", std::to_string(start), "-Q", std::to_string(count), "-o", out, in});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The program narrows these seconds to a float before printing, so the expected value is
        // divided as a float too. The length in the other message, below, stays a double
        // throughout.
        EXPECT_TRUE(contains(r.out, text(1452, static_cast<long>(frames), static_cast<double>(frames / 22050.0f))))
            << r.out;
        EXPECT_TRUE(contains(r.err, text(1451, start, count, count / 22050.0))) << r.err;

        Bytes o = read_file(path(out));
        Parsed p = parse(o, f.container);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.channels, 2u);
        EXPECT_EQ(p.bits, 8u * bytes_per_sample(f.encoding));
        ASSERT_EQ(p.data_size, static_cast<uint32_t>(count * fs));
        // The comparison runs to the end of the output file, so stray bytes after the samples fail
        // it as well. Two channels make the data size even, hence no pad byte is expected there.
        EXPECT_TRUE(std::equal(o.begin() + static_cast<long>(p.data_at), o.end(),
                               data.begin() + start * fs))
            << "the samples are not the input's frames from the start frame on";
        if (f.container == Container::aiff || f.container == Container::aifc) {
            EXPECT_EQ(p.frames, static_cast<uint32_t>(count));
        }
        if (f.container == Container::wav) {
            // In a WAV file tag 3 marks floating-point samples and tag 1 integer PCM.
            EXPECT_EQ(p.wav_tag, f.encoding == Encoding::float32 ? 3u : 1u);
        }
        if (f.container == Container::native) {
            // Indexed by the value of Encoding, so the codes must stay in the order of its
            // enumerators.
            static const int codes[] = {257, 263, 259, 260, 261, 262};
            EXPECT_EQ(p.native_format, codes[static_cast<int>(f.encoding)]);
            continue;
        }
        if (info) {
            int status = 0;
            std::string listing = tool("sndfile-info " + out, &status);
            EXPECT_EQ(status, 0) << listing;
            EXPECT_TRUE(contains(listing, "Frames      : 5000")) << listing;
            EXPECT_TRUE(contains(listing, "Channels    : 2")) << listing;
            EXPECT_TRUE(contains(listing, "Sample Rate : 22050")) << listing;
        }
        if (sox) {
            // The decoded samples equal the input's over the same frames.
            int s1 = 0, s2 = 0;
            // Raw 32-bit floats carry no header, so the two decoded files can be compared whole.
            // In the trim arguments the trailing s makes sox count samples instead of seconds.
            tool("sox " + out + " -t f32 cut.f32", &s1);
            tool("sox " + in + " -t f32 ref.f32 trim " + std::to_string(start) + "s " +
                     std::to_string(count) + "s",
                 &s2);
            ASSERT_EQ(s1, 0);
            ASSERT_EQ(s2, 0);
            Bytes cut = read_file(path("cut.f32")), ref = read_file(path("ref.f32"));
            EXPECT_EQ(cut.size(), static_cast<size_t>(count * channels * 4));
            EXPECT_TRUE(cut == ref) << "sox decodes other sample values from the section";
        }
    }
}

TEST_F(Cutlan, SectionFlagsGiveTheStartAndTheCount)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    const int32_t frames = 2 * 44100;
    write_file(path("in.wav"), file_bytes(f, ramp_data(f, frames, 1), 44100, 1));
    struct Case {
        std::vector<std::string> args;
        int32_t start, count;
    };
    const Case cases[] = {
        {{"-T", "0.5", "-E", "1.5"}, 22050, 44100},
        {{"-S", "1000", "-Q", "500"}, 1000, 500},
        {{"-Z", "44100"}, 0, 44100},
        {{}, 0, frames},
        {{"-D", "2", "-Z", "1000"}, 0, 1000},
        {{"-Z", "1000", "-D", "1.5"}, 0, 66150},
        {{"-S", "100", "-T", "1.5"}, 66150, frames - 66150},
        {{"-T", "1.5", "-S", "100"}, 100, frames - 100},
        {{"-Z", "10", "-Q-5"}, 0, frames},
        {{"-Q", "0"}, 0, 0},
        {{"-E", "0.5"}, 0, 22050},
        {{"-S", "  +20x"}, 20, frames - 20},
        {{"-Sv"}, 0, frames},
        // 0.01 as a float is just below 0.01: 440.99999 frames.
        {{"-S200", "-E", "0.01"}, 200, 240},
        {{"-T", "nan"}, 0, frames},
        {{"-E", "1e300"}, 0, frames},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("in.wav");
        Outcome r = run(args);
        std::string shown;
        for (auto& a : c.args)
            shown += a + " ";
        ASSERT_EQ(r.status, 0) << shown << r.out << r.err;
        EXPECT_TRUE(contains(r.err, text(1451, c.start, c.count, c.count / 44100.0))) << shown << r.err;
        EXPECT_FALSE(contains(r.err, "start time")) << shown << "verbose without -v";
        Bytes o = read_file(path("test"));
        Parsed p = parse(o, Container::wav);
        ASSERT_TRUE(p.ok) << shown;
        EXPECT_EQ(p.data_size, static_cast<uint32_t>(2 * c.count)) << shown;
    }
}

TEST_F(Cutlan, FlagsCombineAndTheLastOutputNameWins)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    write_file(path("in.wav"), file_bytes(f, ramp_data(f, 100, 1), 8000, 1));
    Outcome r = run({"-vRN", "-Z", "50", "-oa.wav", "-o", "b.wav", "in.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The verbose line is printed before the section is worked out, so it shows the parameters as
    // given: only the end sample, 50, is in force, and the others still read -1.
    EXPECT_TRUE(contains(r.err, text(1450, -1.0, -1.0, -1.0, -1, 50, -1))) << r.err;
    EXPECT_EQ(r.err.back(), '\a') << "no bell at the end with -N";
    EXPECT_TRUE(fs::exists(path("b.wav")));
    // The output is created after all arguments are read, so an earlier name must leave no empty
    // file behind.
    EXPECT_FALSE(fs::exists(path("a.wav")));
    EXPECT_EQ(parse(read_file(path("b.wav")), Container::wav).data_size, 100u);
}

TEST_F(Cutlan, HeartbeatMarksOneBlockOf4096FramesEach)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    Bytes data = ramp_data(f, 60000, 2);
    write_file(path("in.wav"), file_bytes(f, data, 44100, 2));
    // Style 3 prints the block number and then one backspace for each of its digits, so block 10
    // is followed by two. Thirteen blocks cover both one and two digits.
    std::string counter;
    for (int b = 1; b <= 13; ++b)
        counter += std::to_string(b) + std::string(std::to_string(b).size(), '\b');
    struct Case {
        std::string flag;
        int frames;
        std::string marks;
    };
    // 10000 frames make blocks of 4096, 4096 and 1808, hence three marks. Blocks are counted from
    // 1, so the spinner starts with its second mark, '/', and reaches '|' at the fourth block.
    // Styles without a mark of their own, such as 12, ring the bell, and a count of 0 has no block
    // to mark.
    const Case cases[] = {
        {"-H", 10000, "/\b-\b\\\b"},
        {"-H1", 4096 * 4, "/\b-\b\\\b|\b"},
        {"-H0", 10000, ""},
        {"-H2", 10000, "..."},
        {"-H3", 4096 * 13, counter},
        {"-H12", 10000, "\a\a\a"},
        {"-H", 0, ""},
    };
    for (const Case& c : cases) {
        Outcome r = run({c.flag, "-Q", std::to_string(c.frames), "in.wav"});
        ASSERT_EQ(r.status, 0) << c.flag << r.err;
        const std::string line = text(1451, 0, c.frames, c.frames / 44100.0);
        ASSERT_TRUE(contains(r.err, line)) << r.err;
        // Everything after the section line must be exactly the marks, so any further text on
        // standard error during the copy fails the test.
        EXPECT_EQ(r.err.substr(r.err.find(line) + line.size()), c.marks) << c.flag << " " << c.frames;
        Bytes o = read_file(path("test"));
        Parsed p = parse(o, Container::wav);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.data_size, static_cast<uint32_t>(4 * c.frames));
        EXPECT_TRUE(std::equal(o.begin() + static_cast<long>(p.data_at), o.end(), data.begin()));
    }
}

TEST_F(Cutlan, TheCopyStopsAtTheEndOfTheSampleData)
{
    // A WAV file whose data chunk of 1001 mono 16-bit frames is followed by
    // another chunk: a count past the end copies the data only.
    const Format f{"wav", Container::wav, Encoding::int16};
    Bytes data = ramp_data(f, 1001, 1);
    Bytes file = file_bytes(f, data, 8000, 1);
    Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    file.insert(file.end(), list.begin(), list.end());
    add_le32(file, 0);
    file[4] = 0;  // the RIFF size is not checked by the reader
    write_file(path("in.wav"), file);
    Outcome r = run({"-S", "900", "-Q", "5000", "in.wav"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Bytes o = read_file(path("test"));
    Parsed p = parse(o, Container::wav);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.data_size, 2u * 101);
    EXPECT_TRUE(std::equal(o.begin() + static_cast<long>(p.data_at), o.end(), data.begin() + 1800));

    // A native file ends where the file ends; a part frame is no frame.
    const Format n{"native", Container::native, Encoding::int16};
    Bytes native = file_bytes(n, ramp_data(n, 600, 2), 8000, 2);
    native.push_back(1);
    write_file(path("in.snd"), native);
    r = run({"-S", "500", "in.snd"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(path("test")).size(), 1024u + 100 * 4);
}

// Where the input tells its length, a section that starts at or after the
// end of its sample data is refused before the output is made, and a count
// that runs past the end is reported as the frames really copied. Frame 0
// starts even an empty input, which copies to a header alone. An input
// that does not tell its length is copied until it runs out.
TEST_F(Cutlan, SectionsLieInTheInputThatTellsItsLength)
{
    const Format wav{"wav", Container::wav, Encoding::int16};
    const Format aiff{"aiff", Container::aiff, Encoding::int16};
    const Format native{"native", Container::native, Encoding::int8};
    const int32_t two_seconds = 2 * 44100;
    const Bytes mono = ramp_data(wav, two_seconds, 1);
    const Bytes stereo = ramp_data(aiff, two_seconds, 2);
    const Bytes bytes = ramp_data(native, two_seconds, 1);
    write_file(path("two.wav"), file_bytes(wav, mono, 44100, 1));
    write_file(path("two.aif"), file_bytes(aiff, stereo, 44100, 2));
    write_file(path("two.snd"), file_bytes(native, bytes, 44100, 1));
    write_file(path("empty.wav"), file_bytes(wav, {}, 44100, 1));
    // A file cut short: its header announces two seconds, it holds 1000 frames.
    write_file(path("short.wav"), file_bytes(wav, Bytes(mono.begin(), mono.begin() + 2000), 44100, 1,
                                             static_cast<uint32_t>(mono.size())));
    // A data size left 0 by its writer tells nothing; 1000 frames follow.
    Bytes stream = file_bytes(wav, Bytes(mono.begin(), mono.begin() + 2000), 44100, 1);
    std::fill(stream.begin() + 40, stream.begin() + 44, 0);
    write_file(path("stream.wav"), stream);

    struct Case {
        const char* file;
        std::vector<std::string> args;
        int32_t start, count;  // as reported, and count the frames copied
        int32_t holds;         // -1: copied; else refused, the input's length shown
    };
    const Case cases[] = {
        {"two.wav", {"-T", "3"}, 132300, 0, two_seconds},
        {"two.wav", {"-T", "3", "-D", "1"}, 132300, 0, two_seconds},
        {"two.wav", {"-T", "3", "-Q", "0"}, 132300, 0, two_seconds},
        {"two.wav", {"-S", "88200"}, 88200, 0, two_seconds},
        {"two.wav", {"-T", "2", "-E", "2.5"}, 88200, 0, two_seconds},
        {"two.wav", {"-S", "88199"}, 88199, 1, -1},
        {"two.wav", {"-S", "88199", "-Q", "10"}, 88199, 1, -1},
        {"two.wav", {"-T", "1.5", "-D", "1"}, 66150, 22050, -1},
        {"two.wav", {"-E", "5"}, 0, two_seconds, -1},
        {"two.wav", {"-Z", "100000"}, 0, two_seconds, -1},
        {"two.wav", {"-S", "100", "-Q", "0"}, 100, 0, -1},
        {"two.aif", {"-S", "88200", "-Q", "1"}, 88200, 0, two_seconds},
        {"two.aif", {"-S", "1000", "-Q", "100000"}, 1000, two_seconds - 1000, -1},
        {"two.snd", {"-T", "2"}, 88200, 0, two_seconds},
        {"two.snd", {"-T", "1.5", "-D", "1"}, 66150, 22050, -1},
        {"empty.wav", {}, 0, 0, -1},
        {"empty.wav", {"-S", "0", "-Q", "5"}, 0, 0, -1},
        {"empty.wav", {"-T", "3"}, 132300, 0, 0},
        {"short.wav", {"-S", "100"}, 100, 900, -1},
        {"short.wav", {"-S", "900", "-D", "1"}, 900, 100, -1},
        {"short.wav", {"-S", "1000"}, 1000, 0, 1000},
        {"stream.wav", {"-S", "100", "-Q", "50"}, 100, 50, -1},
        {"stream.wav", {"-T", "3"}, 132300, -132301, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown_section(c.file, c.args));
        Outcome r = run_section(c.file, c.args);
        const bool is_aiff = std::string(c.file) == "two.aif", is_native = std::string(c.file) == "two.snd";
        if (c.holds >= 0) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(contains(r.out, text(2000, c.start, c.start / 44100.0, c.holds, c.holds / 44100.0) + "\n"))
                << r.out;
            EXPECT_FALSE(contains(r.err, "copying")) << r.err;
            EXPECT_FALSE(fs::exists(path("out"))) << "the output was made for a section not in the input";
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, text(1451, c.start, c.count, c.count / 44100.0))) << r.err;
        const Container container = is_aiff ? Container::aiff : is_native ? Container::native : Container::wav;
        const Bytes& data = is_aiff ? stereo : is_native ? bytes : mono;
        const int fs = is_aiff ? 4 : is_native ? 1 : 2;
        Bytes o = read_file(path("out"));
        Parsed p = parse(o, container);
        ASSERT_TRUE(p.ok);
        const int32_t copied = std::max(c.count, 0);
        ASSERT_EQ(p.data_size, static_cast<uint32_t>(copied * fs));
        if (copied > 0) {
            EXPECT_TRUE(std::equal(o.begin() + static_cast<long>(p.data_at), o.end(), data.begin() + c.start * fs));
        }
    }
}

// An end before the start is refused before the output is made, whether or
// not the input tells its length; an end at the start copies to a complete
// header alone.
TEST_F(Cutlan, ASectionThatEndsBeforeItStartsIsRefused)
{
    const Format wav{"wav", Container::wav, Encoding::int16};
    const Format aiff{"aiff", Container::aiff, Encoding::int16};
    const Bytes mono = ramp_data(wav, 2 * 44100, 1);
    write_file(path("two.wav"), file_bytes(wav, mono, 44100, 1));
    write_file(path("two.aif"), file_bytes(aiff, mono, 44100, 1));
    Bytes stream = file_bytes(wav, mono, 44100, 1);
    std::fill(stream.begin() + 40, stream.begin() + 44, 0);
    write_file(path("stream.wav"), stream);

    struct Case {
        const char* file;
        std::vector<std::string> args;
        int32_t start, end;  // -1 for end: copied, with a count of 0
    };
    const Case cases[] = {
        {"two.wav", {"-S", "1000", "-Z", "500"}, 1000, 500},
        {"two.wav", {"-T", "0.5", "-E", "0.2"}, 22050, 8820},
        {"two.aif", {"-S", "100", "-Z", "99"}, 100, 99},
        {"two.wav", {"-S", "1", "-Z", "0"}, 1, 0},
        // 0.49999 s is 22049.56 frames: before the start, though the count
        // it gives truncates to 0.
        {"two.wav", {"-S", "22050", "-E", "0.49999"}, 22050, 22049},
        // Neither the input's length nor its lack matters.
        {"two.wav", {"-S", "100000", "-Z", "50"}, 100000, 50},
        {"stream.wav", {"-S", "1000", "-Z", "500"}, 1000, 500},
        {"two.wav", {"-S", "1000", "-Z", "1000"}, 1000, -1},
        {"two.wav", {"-T", "0.3", "-E", "0.3"}, 13230, -1},
        {"stream.wav", {"-S", "1000", "-Z", "1000"}, 1000, -1},
        {"two.aif", {"-S", "1000", "-Q", "0"}, 1000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown_section(c.file, c.args));
        Outcome r = run_section(c.file, c.args);
        if (c.end >= 0) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(contains(r.out, text(1996, c.end, c.end / 44100.0, c.start, c.start / 44100.0) + "\n"))
                << r.out;
            EXPECT_FALSE(contains(r.err, "copying")) << r.err;
            EXPECT_FALSE(fs::exists(path("out"))) << "the output was made for a section that ends before it starts";
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, text(1451, c.start, 0, 0.0))) << r.err;
        const bool is_aiff = std::string(c.file) == "two.aif";
        Parsed p = parse(read_file(path("out")), is_aiff ? Container::aiff : Container::wav);
        ASSERT_TRUE(p.ok) << "the header of a copy of nothing is not complete";
        EXPECT_EQ(p.data_size, 0u);
        EXPECT_EQ(p.data_at, read_file(path("out")).size());
    }
}

TEST_F(Cutlan, RewritingEachBlockLeavesACompleteHeaderWhenTheCopyFails)
{
    for (const Format& f : {Format{"WAV", Container::wav, Encoding::int16},
                            Format{"AIFF", Container::aiff, Encoding::int16},
                            Format{"AIFF-C", Container::aifc, Encoding::float32}}) {
        SCOPED_TRACE(f.name);
        Bytes data = ramp_data(f, 40000, 1);
        std::string in = std::string("in") + extension(f.container);
        write_file(path(in), file_bytes(f, data, 8000, 1));
        // Learn the header length from a copy of nothing.
        ASSERT_EQ(run({"-Q", "0", "-o", "empty", in}).status, 0);
        const size_t header = read_file(path("empty")).size();
        const size_t fs = static_cast<size_t>(bytes_per_sample(f.encoding));
        // Room for two and a half blocks.
        RunOptions o;
        o.file_limit = static_cast<long>(header + fs * 4096 * 5 / 2);
        Outcome r = run({"-R", "-o", "cut", in}, o);
        EXPECT_EQ(r.status, 1) << "a failed write passed for a complete copy";
        EXPECT_TRUE(contains(r.out, text(1791, "cut", std::strerror(EFBIG), text(2104).c_str()))) << r.out;
        Bytes o_bytes = read_file(path("cut"));
        Parsed p = parse(Bytes(o_bytes.begin(), o_bytes.begin() + static_cast<long>(header + 2 * 4096 * fs)),
                         f.container);
        // The header holds the two blocks completed.
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.data_size, 2 * 4096 * fs);
        if (p.frames) {
            EXPECT_EQ(p.frames, 2u * 4096);
        }
        EXPECT_TRUE(std::equal(o_bytes.begin() + static_cast<long>(p.data_at),
                               o_bytes.begin() + static_cast<long>(p.data_at + p.data_size), data.begin()));
        if (have("sndfile-info")) {
            std::string listing = tool("sndfile-info cut");
            EXPECT_TRUE(contains(listing, "Frames      : 8192")) << listing;
        }
    }
}

TEST_F(Cutlan, EachNativeHeaderCompletionAddsAPeaksRecordWhileThereIsRoom)
{
    const Format f{"native", Container::native, Encoding::int8};
    write_file(path("in.snd"), file_bytes(f, ramp_data(f, 4096 * 60, 1), 8000, 1));
    struct Case {
        int blocks;
        std::vector<std::string> flags;
        uint32_t peaks;
    };
    // With -R the header is completed after each block and once more at the end, so 3 blocks leave
    // 4 peaks records. 60 blocks complete it 61 times, but the header has room for only 49
    // records; the later completions must not spill into the samples. Without -R there is one
    // completion and one record.
    for (const Case& c : {Case{3, {"-R"}, 4}, Case{60, {"-R"}, 49}, Case{60, {}, 1}}) {
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-Q", std::to_string(4096 * c.blocks), "in.snd"});
        ASSERT_EQ(run(args).status, 0);
        Parsed p = parse(read_file(path("test")), Container::native);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.native_peaks, c.peaks) << c.blocks;
        EXPECT_EQ(p.native_format, 257);
        EXPECT_EQ(p.data_size, 4096u * c.blocks);
    }
}

TEST_F(Cutlan, StdoutTakesTheSoundAndSendsTheTextToStandardError)
{
    const Format f{"aiff", Container::aiff, Encoding::int16};
    Bytes data = ramp_data(f, 3000, 2);
    write_file(path("in.aif"), file_bytes(f, data, 11025, 2));
    // The same section written to a named file serves as the reference for what must arrive on
    // standard output.
    ASSERT_EQ(run({"-S", "10", "-o", "file.aif", "in.aif"}).status, 0);
    Outcome r = run({"-S", "10", "-o", "stdout", "in.aif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == read_text(path("file.aif"))) << "the sound on standard output differs";
    // This line normally goes to standard output; once "stdout" is the output name, descriptor 1
    // leads to standard error and the line must turn up there. The frames are passed as a long
    // because the program passes them so.
    EXPECT_TRUE(contains(r.err, text(1452, 3000L, static_cast<double>(3000 / 11025.0f)))) << r.err;
    // A second "stdout" must not send the sound to standard error.
    r = run({"-S", "10", "-o", "stdout", "-o", "stdout", "in.aif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == read_text(path("file.aif"))) << "the sound left standard output";

    // A pipe cannot take a header that is completed by seeking back.
    RunOptions pipe;
    pipe.stdout_pipe = true;
    r = run({"-o", "stdout", "in.aif"}, pipe);
    EXPECT_EQ(r.status, 1);
    // The seek test comes before the header is written, so the pipe must receive nothing at all,
    // not even a header.
    EXPECT_TRUE(r.out.empty()) << "sound was written to the pipe";
    EXPECT_TRUE(contains(r.err, text(1792))) << r.err;
}

// An output named by a path that cutlan cannot seek in (a FIFO, or
// /dev/stdout on a pipe) could never have its header completed: it is
// refused before anything is written, and a FIFO before it is opened, which
// would wait for a reader.
TEST_F(Cutlan, AnOutputItCannotSeekInIsRefusedBeforeAnyWrite)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    write_file(path("in.wav"), file_bytes(f, ramp_data(f, 100, 1), 8000, 1));
    const std::string cannot_seek = std::strerror(ESPIPE);
    ASSERT_EQ(mkfifo(path("ff").c_str(), 0644), 0);
    // Read and written by the test, so that neither open waits.
    const int fifo = ::open(path("ff").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    Outcome r = run({"-o", "ff", "in.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, text(2016, "ff", cannot_seek.c_str()) + "\n")) << r.out;
    char got[64];
    EXPECT_EQ(::read(fifo, got, sizeof got), -1) << "bytes were written into the FIFO";
    ::close(fifo);

    RunOptions pipe;
    pipe.stdout_pipe = true;
    r = run({"-o", "/dev/stdout", "in.wav"}, pipe);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(contains(r.out, "RIFF")) << "the header was written into the pipe";
    EXPECT_TRUE(contains(r.out, text(2016, "/dev/stdout", cannot_seek.c_str()) + "\n")) << r.out;
}

// A device takes the sound but holds no header to complete: the copy
// succeeds there and says on the console what a copy to a file says.
TEST_F(Cutlan, ADeviceTakesTheCopyWithoutTheHeaderCompleted)
{
    const std::string cutlan = std::string("MVSTRNGS='") + MORVEL_DB + "' '" MORVEL_BIN "/cutlan' -S 10";
    struct Case {
        const char* flags;
        const char* device;  // the output, and the file it is compared with
        const char* file;
    };
    const Case cases[] = {
        {"", "-o /dev/null", "-o out"},
        {"-R", "-o /dev/null", "-o out"},
        {"", "-o stdout >/dev/null", "-o stdout >out"},
        {"-R -H3", "-o stdout >/dev/null", "-o stdout >out"},
    };
    for (const Format& f : {Format{"WAV", Container::wav, Encoding::int16},
                            Format{"AIFF", Container::aiff, Encoding::int16},
                            Format{"AIFF-C", Container::aifc, Encoding::float32},
                            Format{"native", Container::native, Encoding::int16}}) {
        const std::string in = std::string("in") + extension(f.container);
        write_file(path(in), file_bytes(f, ramp_data(f, 10000, 2), 8000, 2));
        for (const Case& c : cases) {
            const std::string line = cutlan + " " + c.flags + " " + in + " ";
            SCOPED_TRACE(line + c.device);
            int to_device = 0, to_file = 0;
            const std::string shown = tool("(" + line + c.device + ")", &to_device);
            const std::string expected = tool("(" + line + c.file + ")", &to_file);
            ASSERT_EQ(to_file, 0) << expected;
            EXPECT_EQ(to_device, 0) << shown;
            EXPECT_EQ(shown, expected);
        }
    }
}

TEST_F(Cutlan, AnOutputOverAFileTheRunReadsIsRefused)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    Bytes input = file_bytes(f, ramp_data(f, 100, 1), 8000, 1);
    fs::create_directory(dir / "sounds");
    write_file(path("in.wav"), input);
    write_file(path("sounds/found.wav"), input);
    fs::create_symlink("in.wav", dir / "link.wav");
    const Bytes db = read_file(MORVEL_DB);
    struct Case {
        std::vector<std::string> args;
        std::string refused;  // the name in the message
        int message;
        bool database_here;
    };
    // The same file is reached by its plain name, by another spelling, through a symbolic link and
    // through the directory search, so comparing names would not be enough to refuse them. The
    // message repeats the output name as it was typed.
    const Case cases[] = {
        {{"-o", "in.wav", "in.wav"}, "in.wav", 1582, false},
        {{"-o", "./in.wav", "in.wav"}, "./in.wav", 1582, false},
        {{"-o", "link.wav", "in.wav"}, "link.wav", 1582, false},
        {{"-o", "sounds/found.wav", "found.wav"}, "sounds/found.wav", 1582, false},
        {{"-o", "morvel.txt", "in.wav"}, "morvel.txt", 1900, true},
        {{"-o", "./morvel.txt", "in.wav"}, "./morvel.txt", 1900, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        RunOptions o;
        o.database_here = c.database_here;
        // Lets "found.wav", which is not in the run's directory, be opened from sounds, while the
        // output names that file by its path.
        o.env = {"SSDIR=sounds"};
        Outcome r = run(c.args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, text(c.message, c.refused.c_str()) + "\n")) << r.out;
        // The exit status alone would not do: a refusal that came after opening the output for
        // writing could already have emptied the file.
        EXPECT_TRUE(read_file(path("in.wav")) == input) << "the input was overwritten";
        EXPECT_TRUE(read_file(path("sounds/found.wav")) == input) << "the input was overwritten";
        if (c.database_here) {
            EXPECT_TRUE(read_file(path("morvel.txt")) == db) << "the strings database was overwritten";
        }
    }
}

// The header is completed by seeking back to the start of standard output:
// a standard output that cannot be rewritten there is refused before any
// byte is written.
TEST_F(Cutlan, StdoutThatCannotTakeTheHeaderRewriteIsRefusedBeforeAnyWrite)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    const Bytes input = file_bytes(f, ramp_data(f, 100, 1), 8000, 1);
    const std::string cutlan = std::string("MVSTRNGS='") + MORVEL_DB + "' '" MORVEL_BIN "/cutlan' -o stdout in.wav";
    struct Case {
        std::string command;
        std::string before;  // out.wav before the run
        std::string message;
        std::string after;   // out.wav after it
    };
    const Case cases[] = {
        // Appended writes land at the end wherever the rewrite seeks.
        {"(" + cutlan + " >>out.wav)", "", text(1971), ""},
        {"(" + cutlan + " >>out.wav)", "older bytes", text(1971), "older bytes"},
        // The header would be rewritten over the bytes before it.
        {"({ printf x; " + cutlan + "; } >out.wav)", "", text(1972), "x"},
        // Opened without emptying: the old bytes would stay after the copy.
        {"(" + cutlan + " 1<>out.wav)", std::string(50000, 'o'), text(2015), std::string(50000, 'o')},
        // Standard output is the input itself.
        {"(" + cutlan + " 1<>in.wav)", "", text(1582, "stdout"), ""},
        // Standard output is closed: the sound has nowhere to go.
        {"(" + cutlan + " >&-)", "", text(2013), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        write_file(path("in.wav"), input);
        write_text(path("out.wav"), c.before);
        int status = 0;
        std::string shown = tool(c.command, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
        EXPECT_TRUE(contains(shown, c.message + "\n")) << shown;
        EXPECT_EQ(read_text(path("out.wav")), c.after);
        EXPECT_TRUE(read_file(path("in.wav")) == input) << "the input was overwritten";
    }
}

// An input name is taken up to the platform's path limit, and one beyond it
// is refused as too long, not as a file that cannot be opened.
TEST_F(Cutlan, InputNamesAsLongAsAPathMayBe)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    const Bytes input = file_bytes(f, ramp_data(f, 100, 1), 8000, 1);
    // PATH_MAX counts the terminating NUL, so the longest usable name has one character less.
    const std::string longest = deep_path(dir.string(), PATH_MAX - 1);
    write_file(longest, input);
    Outcome r = run({"-o", "out.wav", longest});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without section flags the whole input is copied, and type, format, channels and rate are
    // kept, so even the header must come out the same.
    EXPECT_TRUE(read_file(path("out.wav")) == input);

    const std::string beyond = longest + "x";
    r = run({"-o", "other.wav", beyond});
    EXPECT_EQ(r.status, 1);
    // The message shows only the last 100 characters of such a name, after three dots.
    EXPECT_TRUE(contains(r.err, text(1902, ("..." + beyond.substr(beyond.size() - 100)).c_str())))
        << r.err;
    EXPECT_FALSE(fs::exists(path("other.wav")));
}

TEST_F(Cutlan, UsageAndOptionErrorsExitWithStatusOne)
{
    const Format f{"wav", Container::wav, Encoding::int16};
    Bytes input = file_bytes(f, ramp_data(f, 100, 1), 8000, 1);
    write_file(path("in.wav"), input);
    const std::string usage_head = text(1426);
    char unknown_x[40], unknown_j[40];
    format_into(unknown_x, sizeof unknown_x, message_text(1334), 'x');
    format_into(unknown_j, sizeof unknown_j, message_text(1334), 'j');
    struct Case {
        std::vector<std::string> args;
        std::string err;  // on standard error, with the usage
        std::string out;  // on standard output
    };
    const Case cases[] = {
        {{}, text(939), ""},
        {{"-x", "in.wav"}, unknown_x, ""},
        {{"-j", MORVEL_DB, "in.wav"}, unknown_j, ""},
        {{"in.wav", "other.wav"}, text(1287), ""},
        {{"-v"}, text(149), ""},
        {{"in.wav", "-S"}, "", text(1417)},
        {{"-S", "-5", "in.wav"}, "", text(1417)},
        {{"in.wav", "-T"}, "", text(1419)},
        {{"-T", "in.wav"}, text(149), ""},
        {{"-Z"}, "", text(25)},
        {{"-E"}, "", text(1438)},
        {{"-D"}, "", text(1970)},
        {{"-Q"}, "", text(1445)},
        {{"-o"}, "", text(1052)},
        {{"-o", "stdin", "in.wav"}, "", text(156)},
        {{"missing.wav"}, "", text(642, "missing.wav")},
        {{"/nonexistent/in.wav"}, text(2011, "/nonexistent/in.wav", "/nonexistent/in.wav", std::strerror(ENOENT)), ""},
        {{"-o", "no/such/dir/out.wav", "in.wav"}, "", text(632, "no/such/dir/out.wav", std::strerror(ENOENT))},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (auto& a : c.args)
            shown += a + " ";
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << shown;
        if (!c.err.empty()) {
            EXPECT_TRUE(contains(r.err, c.err)) << shown << r.err;
            if (c.err != text(2011, "/nonexistent/in.wav", "/nonexistent/in.wav", std::strerror(ENOENT))) {
                EXPECT_TRUE(contains(r.err, usage_head)) << shown << r.err;
            }
        }
        if (!c.out.empty()) {
            EXPECT_TRUE(contains(r.out, c.out + "\n")) << shown << r.out;
        }
    }
    EXPECT_TRUE(read_file(path("in.wav")) == input) << "the input was overwritten";
}

} // namespace
