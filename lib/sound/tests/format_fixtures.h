// Byte-table fixtures for the soundfile header tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "extended.h"
#include "records.h"
#include "sound_bytes.h"
#include "strings_database.h"
#include "test_bytes.h"

using Bytes = std::vector<uint8_t>;

// Opens the built strings database once, whichever test comes first.
inline void open_test_database()
{
    if (std::strcmp(message_text(1190), "? ? ?") != 0)
        return;
    char a0[] = "test", a1[] = "-j", a2[] = MORVEL_DB;
    char* argv[] = {a0, a1, a2, nullptr};
    open_strings_database(3, argv);
}

// A fatal stop prints on standard output; death tests match standard error.
// The alarm turns a hang into a failed test.
#define EXPECT_FATAL(statement, regex)                                                         \
    EXPECT_EXIT(                                                                               \
        {                                                                                      \
            std::fflush(stdout);                                                               \
            dup2(2, 1);                                                                        \
            alarm(10);                                                                         \
            statement;                                                                         \
        },                                                                                     \
        testing::ExitedWithCode(1), regex)

inline void add_bytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void add_extended(Bytes& b, double v)
{
    uint8_t x[10];
    double_to_extended(v, x);
    b.insert(b.end(), x, x + 10);
}

// A chunk with its size field and the pad byte after an odd body. size_field
// overrides the size written when not negative.
inline Bytes be_chunk(const char* id, const Bytes& body, int64_t size_field = -1)
{
    Bytes c;
    add_id(c, id);
    add_be32(c, static_cast<uint32_t>(size_field >= 0 ? size_field : int64_t(body.size())));
    add_bytes(c, body);
    if (body.size() & 1)
        c.push_back(0);
    return c;
}
inline Bytes le_chunk(const char* id, const Bytes& body, int64_t size_field = -1)
{
    Bytes c;
    add_id(c, id);
    add_le32(c, static_cast<uint32_t>(size_field >= 0 ? size_field : int64_t(body.size())));
    add_bytes(c, body);
    if (body.size() & 1)
        c.push_back(0);
    return c;
}

inline Bytes form_file(const char* type, const std::vector<Bytes>& chunks)
{
    Bytes body;
    add_id(body, type);
    for (const auto& c : chunks)
        add_bytes(body, c);
    Bytes f;
    add_id(f, "FORM");
    add_be32(f, static_cast<uint32_t>(body.size()));
    add_bytes(f, body);
    return f;
}
inline Bytes riff_file(const std::vector<Bytes>& chunks)
{
    Bytes body;
    add_id(body, "WAVE");
    for (const auto& c : chunks)
        add_bytes(body, c);
    Bytes f;
    add_id(f, "RIFF");
    add_le32(f, static_cast<uint32_t>(body.size()));
    add_bytes(f, body);
    return f;
}

// COMM of an AIFF file.
inline Bytes aiff_comm(int channels, int bits, double rate, uint32_t frames = 0)
{
    Bytes b;
    add_be16(b, static_cast<uint32_t>(channels));
    add_be32(b, frames);
    add_be16(b, static_cast<uint32_t>(bits));
    add_extended(b, rate);
    return be_chunk("COMM", b);
}
inline Bytes ssnd_chunk(const Bytes& data, uint32_t offset = 0)
{
    Bytes b;
    add_be32(b, offset);
    add_be32(b, 0);
    b.insert(b.end(), offset, 0);
    add_bytes(b, data);
    return be_chunk("SSND", b);
}
// A PEAK chunk in either byte order.
inline Bytes peak_chunk(const std::vector<std::pair<float, uint32_t>>& entries, bool big,
                        uint32_t version = 1, uint32_t stamp = 0)
{
    Bytes b;
    auto put = [&](uint32_t v) { big ? add_be32(b, v) : add_le32(b, v); };
    put(version);
    put(stamp);
    for (auto [value, position] : entries) {
        put(bits_of(value));
        put(position);
    }
    return big ? be_chunk("PEAK", b) : le_chunk("PEAK", b);
}

// The test program's scratch directory, removed when the program ends (not
// when a death-test child does).
struct ScratchDirectory {
    std::filesystem::path path;
    pid_t owner = 0;
    ~ScratchDirectory()
    {
        std::error_code ignored;
        if (owner == getpid())
            std::filesystem::remove_all(path, ignored);
    }
};
inline ScratchDirectory scratch_directory;

inline std::string temp_path(const std::string& name)
{
    if (scratch_directory.owner == 0) {
        scratch_directory.path =
            std::filesystem::path(testing::TempDir()) / ("sound_formats_" + std::to_string(getpid()));
        std::filesystem::create_directories(scratch_directory.path);
        scratch_directory.owner = getpid();
    }
    return (scratch_directory.path / name).string();
}
inline std::string write_temp(const std::string& name, const Bytes& bytes)
{
    std::string path = temp_path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}
inline Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The first count bytes of an open file, without moving its position.
inline Bytes read_head(int fd, size_t count)
{
    Bytes b(count);
    b.resize(static_cast<size_t>(std::max<ssize_t>(::pread(fd, b.data(), count, 0), 0)));
    return b;
}
// Extends a new output file, sparsely, to length and moves to its end; false
// where the file system cannot.
inline bool extend_sparse(int fd, int64_t length)
{
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 && ::lseek(fd, 0, SEEK_END) == length;
}

using HeaderReader = int (*)(int, const char*, SoundHeader*, uint32_t, SoundInput*);

struct ReadResult {
    SoundHeader header;
    bool has_instrument;
    InstrumentInfo instrument;
    float peak_scale;
    int32_t peak_scaled;
    int64_t position;  // of the file after the reader
    std::string out;   // standard output
};

// Reads a file's header as header recognition does: the first word, then the
// reader. The instrument record is copied out and released.
inline ReadResult read_header_file(HeaderReader reader, const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    uint32_t word = 0;
    EXPECT_EQ(::read(fd, &word, 4), 4);
    auto input = std::make_unique<SoundInput>();
    ReadResult r{};
    testing::internal::CaptureStdout();
    reader(fd, path.c_str(), &r.header, word, input.get());
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.position = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    r.has_instrument = r.header.instrument != nullptr;
    if (r.has_instrument) {
        r.instrument = *r.header.instrument;
        release_memory(r.header.instrument);
        r.header.instrument = nullptr;
    }
    r.peak_scale = input->peak_scale;
    r.peak_scaled = input->peak_scaled;
    return r;
}
inline ReadResult read_header_bytes(HeaderReader reader, const Bytes& bytes,
                                    const std::string& name = "fixture")
{
    return read_header_file(reader, write_temp(name, bytes));
}

// Runs the reader in the death-test child with no output check.
inline void read_header_quietly(HeaderReader reader, const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    uint32_t word = 0;
    if (fd < 0 || ::read(fd, &word, 4) != 4)
        std::exit(2);
    static SoundHeader header;
    auto input = std::make_unique<SoundInput>();
    reader(fd, "fixture", &header, word, input.get());
    release_memory(header.instrument);
    header.instrument = nullptr;
    ::close(fd);
}

// Output settings for a writer test, restored to the program-start zeros.
struct OutputSettings {
    int file_type, format, sample_size, channels;
    float rate;
    int peak_wanted;
};
inline void set_output(const OutputSettings& s)
{
    output_file_type = s.file_type;
    output_format = s.format;
    output_sample_size = s.sample_size;
    output_channels = s.channels;
    system_sample_rate = s.rate;
    peak_chunk_wanted = s.peak_wanted;
    default_sample_format = 0;
    channel_peaks.fill(0.0f);
    channel_peaks_b.fill(0.0f);
    channel_peaks_c.fill(0.0f);
    channel_peak_frames.fill(0);
}

inline int open_output(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
}

inline uint32_t be32_at(const Bytes& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline uint32_t le32_at(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
inline uint32_t be16_at(const Bytes& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
inline uint32_t le16_at(const Bytes& b, size_t at) { return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8); }
inline std::string id_at(const Bytes& b, size_t at)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Every truncation of a good file's header, and each 32-bit field of it
// replaced by hostile sizes: the reader returns or stops with status 1, never
// crashes or hangs. The sample data (the last data_bytes) is left whole.
inline void expect_reader_survives_damage(HeaderReader reader, const Bytes& good, size_t data_bytes,
                                          const char* tag)
{
    auto ends_cleanly = [](int status) {
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    };
    const size_t header_bytes = good.size() - data_bytes;
    std::vector<Bytes> damaged;
    for (size_t n = 4; n <= header_bytes; ++n)
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    damaged.emplace_back(good.begin(), good.end() - 1);
    for (size_t at = 4; at + 4 <= header_bytes; at += 2)
        for (uint32_t v : {0u, 0x80000000u, 0xFFFFFFFFu}) {
            Bytes b = good;
            for (int k = 0; k < 4; ++k)
                b[at + k] = static_cast<uint8_t>(v >> (8 * (3 - k)));
            damaged.push_back(b);
        }
    std::string path = temp_path(std::string("damaged_") + tag);
    for (size_t i = 0; i < damaged.size(); ++i) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged[i].data()),
                   static_cast<std::streamsize>(damaged[i].size()));
        EXPECT_EXIT(
            {
                int null = ::open("/dev/null", O_WRONLY);
                dup2(null, 1);
                alarm(10);
                read_header_quietly(reader, path);
                std::exit(0);
            },
            ends_cleanly, "")
            << tag << " case " << i;
    }
}
