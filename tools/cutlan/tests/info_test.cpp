// The soundfile information lister, run in a child whose standard output
// goes to a file the test reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../../tests/sound_files.h"
#include "format.h"
#include "info.h"
#include "records.h"
#include "strings_database.h"
#include "test_support.h"

namespace {

using namespace sound_files;
using test_support::text;

// TempDir() ends with a path separator, so the name is joined on directly. The names are fixed: a
// second call with the same name gives the same file.
std::string temp(const std::string& name) { return testing::TempDir() + "info_" + name; }

// The lister's standard output for the arguments; it must exit with 0.
std::string listing(std::vector<std::string> args)
{
    test_support::open_test_database();
    const std::string out = temp("listing");
    // print_sound_info takes a full argument vector, so argv[0] must be filled before the caller's
    // arguments. args is a copy, and the caller's vector stays as it was.
    args.insert(args.begin(), "info");
    // The child keeps the redirection of descriptor 1 and the exit away from the test process.
    // stdout is flushed before dup2, or text still buffered from the test would land in the
    // listing. The block has no exit of its own: print_sound_info must end the process with 0, and
    // a plain return fails the check.
    EXPECT_EXIT(
        {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            std::fflush(stdout);
            dup2(fd, 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            print_sound_info(static_cast<int>(args.size()), argv.data());
        },
        testing::ExitedWithCode(0), "");
    // The child has ended by now, and its exit flushed stdout, so the file is complete. O_TRUNC
    // keeps an earlier listing out of it.
    Bytes b = read_file(out);
    return std::string(b.begin(), b.end());
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Writes a sound whose sample bytes are all zero and returns its path; the caller removes the
// file. 100 frames of one int16 channel make 200 bytes of data.
std::string write_sound(const std::string& name, const Format& f, int frames, int channels, uint32_t rate)
{
    std::string path = temp(name);
    write_file(path, file_bytes(f, Bytes(static_cast<size_t>(frames * channels * bytes_per_sample(f.encoding)), 0),
                                rate, channels));
    return path;
}

TEST(SoundInfo, ListsTypeChannelsFormatDurationAndSizes)
{
    test_support::open_test_database();
    struct Case {
        Format format;
        int channels;
        std::string type_line;  // empty: the path and a colon
        std::string word;
        int offset;
    };
    const Case cases[] = {
        // A plain AIFF file gets the default record: a sustain loop of mode 1.
        {{"aiff", Container::aiff, Encoding::int16}, 2, text(565) + text(84, 1, 0) + "\n", text(1246), 54},
        {{"aifc", Container::aifc, Encoding::float32}, 1, text(188) + text(85) + "\n", text(1005), 80},
        {{"wav", Container::wav, Encoding::int16}, 3, text(567), "3-channel", 44},
        {{"wav", Container::wav, Encoding::uint8}, 5, text(567), "5-channel", 44},
        {{"native", Container::native, Encoding::int16}, 4, "", text(1148), 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.name);
        const int frames = 22050, size = bytes_per_sample(c.format.encoding);
        std::string path = write_sound(c.format.name, c.format, frames, c.channels, 44100);
        std::string out = listing({path});
        // Any encoding other than int16 and uint8 counts as float32 here, so a case with a further
        // encoding needs its own branch.
        const int format = c.format.encoding == Encoding::int16 ? SAMPLE_INT16
                           : c.format.encoding == Encoding::uint8 ? SAMPLE_UINT8
                                                                  : SAMPLE_FLOAT32;
        // The three texts are joined, so they must follow one another in the listing with nothing
        // between. For the first case, 22050 frames at 44100 last 0.5 seconds, 2 bytes give 16
        // bits, and 22050 * 2 * 2 gives 88200 bytes of data.
        std::string expected = (c.type_line.empty() ? path + ":\n" : c.type_line) +
                               text(579, 44100, c.word.c_str(), size * 8, sample_format_name(format), 0.5) +
                               text(576, c.offset, frames * c.channels * size, frames);
        EXPECT_TRUE(contains(out, expected)) << out << "\nexpected:\n" << expected;
        std::remove(path.c_str());
    }
}

TEST(SoundInfo, ANativeHeaderWithAHugeSampleSizeIsListedAsItSays)
{
    test_support::open_test_database();
    // Format record 260, but a sample size whose bit count needs 64 bits.
    Bytes b;
    add_le32(b, 107364);
    add_le32(b, bits_of(8000.0f));
    add_le32(b, 1);
    // 0x40000000 bytes are 2^30, and times 8 that is 2^33 bits, or 8589934592, which 32 bits
    // cannot hold.
    add_le32(b, 0x40000000);
    for (uint32_t v : {2u, 8u, 260u, 1u})
        add_le16(b, v);
    // The data starts at 1024 and is 64 bytes long. That is less than one sample of 2^30 bytes, so
    // the listing shows 0 frames and a duration of 0.0.
    b.resize(1024 + 64, 0);
    const std::string path = temp("huge.snd");
    write_file(path, b);
    std::string out = listing({path});
    // The cast comes before the multiplication, so the expected bit count is itself formed in 64
    // bits. The format name still reads int16, whatever the sample size says.
    EXPECT_TRUE(contains(out, text(579, 8000, text(1005).c_str(), int64_t{0x40000000} * 8,
                                   sample_format_name(SAMPLE_INT16), 0.0)))
        << out;
    EXPECT_TRUE(contains(out, text(576, 1024, 64, 0))) << out;
    std::remove(path.c_str());
}

TEST(SoundInfo, PassesOverTheDatabaseOptionAndGoesOnAfterFilesItCannotList)
{
    test_support::open_test_database();
    std::string a = write_sound("a.wav", {"wav", Container::wav, Encoding::int16}, 100, 1, 8000);
    std::string raw = temp("raw");
    write_file(raw, Bytes(100, 7));
    const std::string missing = "/nonexistent/dir/b.wav";
    // The size line of a.wav: 100 mono frames of 2 bytes are 200 bytes, starting at 44. It marks
    // the file as listed in the cases below.
    const std::string line = text(576, 44, 200, 100);

    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The option's value comes as the next argument, joined to the option, or not at all when -j
    // is last. In the last two cases the bad file stands first, so a lister that stopped there
    // would miss a.wav.
    const Case cases[] = {
        {{}, ""},
        {{"-j", "strings.db", a}, line},
        {{"-jstrings.db", a}, line},
        {{a, "-j"}, line},
        {{raw, a}, text(74, raw.c_str())},
        {{missing, a}, text(73, missing.c_str())},
    };
    for (const Case& c : cases) {
        std::string out = listing(c.args);
        // Every string contains the empty one, so a run without files needs an exact comparison.
        if (c.expected.empty()) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_TRUE(contains(out, c.expected)) << out;
        // Each file is listed once; the database file is none of them.
        EXPECT_EQ(out.find(line), out.rfind(line)) << out;
        // With no such line both searches above return npos and compare equal; this check shows
        // that the line is there at all.
        EXPECT_TRUE(contains(out, line)) << out;
    }
    std::remove(a.c_str());
    std::remove(raw.c_str());
}

} // namespace
