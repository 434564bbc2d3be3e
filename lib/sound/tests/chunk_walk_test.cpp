// The chunk walks of the AIFF, AIFF-C and WAV readers against the sizes in
// the file: container sizes that an unfinished or streaming write leaves,
// and sample data beyond what the 32-bit records count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "aifc.h"
#include "aiff.h"
#include "format_fixtures.h"
#include "sound_builders.h"
#include "test_programs.h"
#include "wav.h"

namespace {

class ChunkWalk : public testing::Test {
protected:
    void SetUp() override { open_test_database(); }
};

// A good file of each format and where its size fields are.
struct Form {
    const char* tag;
    HeaderReader reader;
    Bytes file;
    bool big_endian;
    uint32_t first_chunk_end;  // container size that holds the form type and the first chunk
    size_t data_size_at;       // the size field of the data chunk
    uint32_t data_size_over;   // what that field counts besides the samples
};

std::vector<Form> forms(const Bytes& data)
{
    return {
        {"AIFF", read_aiff_header, sound_builders::aiff_file(1, 16, 44100, data), true, 4 + 26, 42, 8},
        {"AIFF-C", read_aifc_header, sound_builders::aifc_file(1, 44100, data), true, 4 + 12, 60, 8},
        {"WAV", read_wav_header, sound_builders::wav_file(1, 16, 44100, data), false, 4 + 24, 40, 0},
    };
}

void put_field(const Form& f, Bytes& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * (f.big_endian ? 3 - k : k)));
}

// The path of a program on PATH, or "" when it is missing.
std::string tool_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

int failed_parts()
{
    const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i)
        n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

// False, with the stop's message as a failure, when the reader stops the
// program: a fatal stop must not end the test program.
bool reader_returns(HeaderReader reader, const std::string& path)
{
    const int before = failed_parts();
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            read_header_quietly(reader, path);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << path;
    return failed_parts() == before;
}

// The file with its container size replaced by each that an unfinished or
// streaming write leaves: 0, the form type alone, the form type and the
// first chunk only; and the right size.
std::vector<std::pair<uint32_t, Bytes>> with_container_sizes(const Form& f)
{
    std::vector<std::pair<uint32_t, Bytes>> files;
    for (uint32_t size : {0u, 4u, f.first_chunk_end, static_cast<uint32_t>(f.file.size() - 8)}) {
        files.emplace_back(size, f.file);
        put_field(f, files.back().second, 4, size);
    }
    return files;
}

TEST_F(ChunkWalk, ContainerSizeLeftByAnUnfinishedWriteIsNoFalseRefusal)
{
    for (const Form& f : forms(Bytes(40, 0x21))) {
        const ReadResult good = read_header_bytes(f.reader, f.file, "walk.snd");
        for (const auto& [size, file] : with_container_sizes(f)) {
            const std::string path = write_temp("walk.snd", file);
            if (!reader_returns(f.reader, path))
                continue;
            const ReadResult r = read_header_file(f.reader, path);
            EXPECT_EQ(r.header.data_offset, good.header.data_offset) << f.tag << " size " << size;
            EXPECT_EQ(r.header.data_size, 40) << f.tag << " size " << size;
            EXPECT_EQ(r.header.channels, 1) << f.tag << " size " << size;
            EXPECT_EQ(r.header.sample_rate, 44100) << f.tag << " size " << size;
            EXPECT_EQ(r.position, r.header.data_offset) << f.tag << " size " << size;
            EXPECT_EQ(r.out, good.out) << f.tag << " size " << size;
        }
    }
}

TEST_F(ChunkWalk, LibsndfileReadsTheSameUnfinishedWrites)
{
    const std::string sndfile_info = tool_path("sndfile-info");
    if (sndfile_info.empty())
        GTEST_SKIP() << "sndfile-info is missing";
    const auto dir = test_support::scratch_dir("sndfile_info_");
    for (const Form& f : forms(Bytes(40, 0x21))) {
        const SoundHeader h = read_header_bytes(f.reader, f.file, "walk.snd").header;
        const int frames = h.data_size / h.sample_size / h.channels;
        for (const auto& [size, file] : with_container_sizes(f)) {
            const std::string path = write_temp("walk.snd", file);
            test_support::Outcome o = test_support::run_program({{sndfile_info, path}, {}, dir.string()});
            EXPECT_NE(o.out.find("Frames      : " + std::to_string(frames) + "\n"), std::string::npos)
                << f.tag << " size " << size << "\n" << o.out;
        }
    }
}

// An AIFF and an AIFF-C file whose FORM chunk holds a text chunk after the
// sample data, so that the data does not close it.
std::vector<Form> forms_with_text_after_the_data(const Bytes& data)
{
    std::vector<Form> files;
    for (const Form& f : forms(data)) {
        if (!f.big_endian)
            continue;
        Form g = f;
        add_bytes(g.file, be_chunk("(c) ", {'m', 'e'}));
        put_field(g, g.file, 4, static_cast<uint32_t>(g.file.size() - 8));
        files.push_back(g);
    }
    return files;
}

// A COMM chunk both forms read: 2 channels at 8000 Hz, compression FL32.
Bytes other_comm()
{
    Bytes b;
    add_be16(b, 2);
    add_be32(b, 0);
    add_be16(b, 16);
    add_extended(b, 8000.0);
    add_id(b, "FL32");
    add_be16(b, 0);  // empty name and its pad byte
    return be_chunk("COMM", b);
}

size_t skipped_chunks(const std::string& out)
{
    size_t n = 0;
    for (size_t at = out.find("skipping chunk"); at != std::string::npos; at = out.find("skipping chunk", at + 1))
        ++n;
    return n;
}

void expect_same_reading(const ReadResult& r, const ReadResult& good, const std::string& what)
{
    EXPECT_EQ(skipped_chunks(r.out), 0u) << what;
    EXPECT_TRUE(r.out == good.out) << what << ": " << r.out.size() << " bytes of output, not " << good.out.size()
                                   << "\n" << r.out.substr(0, 300);
    EXPECT_EQ(r.header.channels, good.header.channels) << what;
    EXPECT_EQ(r.header.sample_rate, good.header.sample_rate) << what;
    EXPECT_EQ(r.header.data_offset, good.header.data_offset) << what;
    EXPECT_EQ(r.header.data_size, good.header.data_size) << what;
    EXPECT_EQ(r.position, good.header.data_offset) << what;
}

TEST_F(ChunkWalk, BytesAfterAFormThatHoldsItsChunksAreNoChunks)
{
    Bytes other_ssnd;
    add_be32(other_ssnd, 0);
    add_be32(other_ssnd, 0);
    other_ssnd.resize(408, 0x33);
    const std::pair<const char*, Bytes> trailers[] = {
        {"4 KB of zeros", Bytes(4096, 0)},
        {"an SSND chunk", be_chunk("SSND", other_ssnd)},
        {"a COMM chunk", other_comm()},
    };
    for (const Form& f : forms_with_text_after_the_data(Bytes(40, 0x21))) {
        const ReadResult good = read_header_bytes(f.reader, f.file, "trailer.snd");
        for (const auto& [what, trailer] : trailers) {
            Bytes file = f.file;
            add_bytes(file, trailer);
            expect_same_reading(read_header_bytes(f.reader, file, "trailer.snd"), good,
                                std::string(f.tag) + " and " + what);
        }
    }
}

// A FORM size of 0 leaves the walk to the end of the file, past real
// chunks, but a zero-filled tail after the COMM and SSND chunks is no run of
// chunks: its first ID ends the walk, so nothing behind it counts.
TEST_F(ChunkWalk, ZeroFormSizeWalkEndsAtTheFirstIdThatIsNoText)
{
    for (const Form& f : forms_with_text_after_the_data(Bytes(40, 0x21))) {
        const ReadResult good = read_header_bytes(f.reader, f.file, "trailer.snd");
        for (uint32_t form_size : {0u, 4u}) {
            Bytes file = f.file;
            put_field(f, file, 4, form_size);
            add_bytes(file, be_chunk("ANNO", {'t', 'a', 'i', 'l'}));
            file.resize(file.size() + (1 << 20), 0);
            add_bytes(file, other_comm());
            const ReadResult r = read_header_bytes(f.reader, file, "trailer.snd");
            std::string what = std::string(f.tag) + " FORM size " + std::to_string(form_size);
            EXPECT_EQ(skipped_chunks(r.out), 0u) << what;
            EXPECT_EQ(r.header.channels, good.header.channels) << what;
            EXPECT_EQ(r.header.sample_rate, good.header.sample_rate) << what;
            EXPECT_EQ(r.header.data_size, good.header.data_size) << what;
            EXPECT_EQ(r.position, good.header.data_offset) << what;
            if (f.reader == read_aiff_header) {
                EXPECT_NE(r.out.find("ANNO: tail\n"), std::string::npos) << what << "\n" << r.out.substr(0, 300);
            }
        }
    }
}

TEST_F(ChunkWalk, SampleDataBeyondTwoGigabytesIsRefusedUnlessTheFileEndsSooner)
{
    constexpr int64_t limit = INT32_MAX;
    constexpr int64_t three_gb = int64_t{3} << 30;
    struct Case {
        const char* what;
        int64_t claimed;  // by the data chunk's size field
        int64_t held;     // sample bytes the file holds
        int64_t data_size;  // read as this, or -1: refused
    };
    const Case cases[] = {
        {"3 GB held", three_gb, three_gb, -1},
        {"2 GB held", limit + 1, limit + 1, -1},
        {"3 GB claimed, 2 GB held", three_gb, limit + 1, -1},
        {"the most the records count", limit, limit, limit},
        {"3 GB claimed, the most the records count held", three_gb, limit, limit},
        {"unfinished write", 0xFFFFFFF0, 40, 40},
    };
    for (const Form& f : forms({})) {
        for (const Case& c : cases) {
            Bytes head = f.file;
            const int64_t container = int64_t(head.size()) - 8 + c.claimed;
            put_field(f, head, 4, static_cast<uint32_t>(std::min<int64_t>(container, 0xFFFFFFFF)));
            put_field(f, head, f.data_size_at, static_cast<uint32_t>(c.claimed + f.data_size_over));
            const std::string path = write_temp("large.snd", head);
            std::error_code failed;
            std::filesystem::resize_file(path, head.size() + static_cast<uint64_t>(c.held), failed);
            if (failed)
                GTEST_SKIP() << "no sparse file of " << c.held << " bytes here";
            if (c.data_size < 0) {
                EXPECT_FATAL(read_header_quietly(f.reader, path), "holds more than 2 GB of sample data")
                    << f.tag << ": " << c.what;
            } else if (reader_returns(f.reader, path)) {
                const ReadResult r = read_header_file(f.reader, path);
                EXPECT_EQ(r.header.data_offset, static_cast<int32_t>(head.size())) << f.tag << ": " << c.what;
                EXPECT_EQ(r.header.data_size, c.data_size) << f.tag << ": " << c.what;
                EXPECT_EQ(r.position, r.header.data_offset) << f.tag << ": " << c.what;
            }
            ::unlink(path.c_str());
        }
    }
}

}  // namespace
