// Soundfiles of every type and sample format spekto reads, written byte by
// byte from a list of sample values, and the values the reader is expected
// to deliver on the scale of 16-bit integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_bytes.h"
#include "test_programs.h"

namespace sound_files {

using Bytes = std::vector<uint8_t>;

// Sets the header that file_bytes writes and, in encode, the byte order and scale of the samples.
enum class Container { wav, aiff, aifc, native, headerless };

// How the test signal (values on the 16-bit scale) is stored.
enum class Encoding { int8, uint8, mulaw, int16, int32, float32 };

// Not each pairing makes a valid file: the AIFF-C header written below always declares 32-bit
// floats, and the WAV header knows just integers and floats.
struct Format {
    const char* name;
    Container container;
    Encoding encoding;
};

// 80-bit extended float of a positive integer rate.
inline void extended(Bytes& b, uint32_t rate)
{
    // The rate must not be 0, or neither loop would end. For 44100 the highest set bit is 15, so
    // the exponent field is 16383 + 15 = 16398, and the mantissa is shifted left by 48 to bring
    // that bit to position 63, as this format stores its leading 1.
    int exponent = 31;
    uint64_t mantissa = rate;
    while (!(mantissa & (uint64_t{1} << 63)))
        mantissa <<= 1;
    while (!(rate & (uint32_t{1} << exponent)))
        --exponent;
    add_be16(b, static_cast<uint32_t>(16383 + exponent));
    add_be32(b, static_cast<uint32_t>(mantissa >> 32));
    add_be32(b, static_cast<uint32_t>(mantissa));
}

// G.711 mu-law: the code nearest a 16-bit value, and its expansion.
inline int mulaw_expand(uint8_t code)
{
    // Codes are stored inverted. Code 0x00 becomes 0xFF: ((15 << 3) + 132) << 7 is 32256, less 132
    // gives 32124, and the set top bit makes it -32124. Code 0xFF becomes 0 and expands to 0.
    int u = ~code & 0xFF;
    int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    magnitude -= 0x84;
    return (u & 0x80) ? -magnitude : magnitude;
}
inline uint8_t mulaw_code(double value)
{
    int best = 0;
    double best_error = 1e300;
    // Trying all 256 codes needs no separate encoder to agree with mulaw_expand. On a tie the
    // lower code wins, so 0 is stored as 0x7F rather than 0xFF.
    for (int c = 0; c < 256; ++c) {
        double e = std::fabs(mulaw_expand(static_cast<uint8_t>(c)) - value);
        if (e < best_error) {
            best_error = e;
            best = c;
        }
    }
    return static_cast<uint8_t>(best);
}

inline int bytes_per_sample(Encoding e)
{
    switch (e) {
    case Encoding::int16: return 2;
    case Encoding::int32:
    case Encoding::float32: return 4;
    // The two 8-bit encodings and mu-law.
    default: return 1;
    }
}

// Chunk formats scale 32-bit data to the 16-bit range; native and
// headerless data is taken to be on that scale already.
inline bool chunked(Container c)
{
    return c == Container::wav || c == Container::aiff || c == Container::aifc;
}

// The expected values are computed from the stored sample, not from the input signal, so the loss
// from rounding is not held against the reader.
struct Encoded {
    Bytes data;                    // sample data in file byte order
    std::vector<double> expected;  // what the reader delivers, 16-bit scale
};

inline Encoded encode(const Format& f, const std::vector<double>& signal)
{
    Encoded out;
    // AIFF data is big-endian; WAV, native and headerless data is written little-endian.
    bool big = f.container == Container::aiff || f.container == Container::aifc;
    for (double v : signal) {
        // Clamped before rounding, so that signals beyond the 16-bit range saturate instead of
        // wrapping.
        long q = std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)));
        switch (f.encoding) {
        case Encoding::int8: {
            // One 8-bit step is 256 on the 16-bit scale: 1000 / 256 rounds to 4, which is expected
            // back as 1024.
            auto s = static_cast<int8_t>(std::lround(std::fmax(-128.0, std::fmin(127.0, v / 256))));
            out.data.push_back(static_cast<uint8_t>(s));
            out.expected.push_back(s * 256.0);
            break;
        }
        case Encoding::uint8: {
            auto s = static_cast<int8_t>(std::lround(std::fmax(-128.0, std::fmin(127.0, v / 256))));
            // Unsigned samples are shifted by 128, so -128 is stored as 0, silence as 128 and 127
            // as 255.
            out.data.push_back(static_cast<uint8_t>(s + 128));
            out.expected.push_back(s * 256.0);
            break;
        }
        case Encoding::mulaw: {
            uint8_t c = mulaw_code(v);
            out.data.push_back(c);
            out.expected.push_back(mulaw_expand(c));
            break;
        }
        case Encoding::int16:
            big ? add_be16(out.data, static_cast<uint32_t>(q)) : add_le16(out.data, static_cast<uint32_t>(q));
            out.expected.push_back(static_cast<double>(q));
            break;
        case Encoding::int32: {
            // Chunk formats: full 32-bit range; native: the 16-bit values.
            int32_t s = chunked(f.container)
                            ? static_cast<int32_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)) * 65536.0))
                            : static_cast<int32_t>(q);
            big ? add_be32(out.data, static_cast<uint32_t>(s)) : add_le32(out.data, static_cast<uint32_t>(s));
            // The division keeps the fraction: 0.5 is stored as 32768 and expected as 0.5. The
            // clamp above keeps the product within int32_t, since 32768 * 65536 would be one too
            // many.
            out.expected.push_back(chunked(f.container) ? s / 65536.0 : static_cast<double>(s));
            break;
        }
        case Encoding::float32: {
            // Stored by dividing by 32768 but expected multiplied by 32767, so 16384 is stored as
            // 0.5 and expected as 16383.5. Floats are not clamped, and values beyond the 16-bit
            // range stay as they are.
            float s = chunked(f.container) ? static_cast<float>(v / 32768.0) : static_cast<float>(v);
            uint32_t bits = bits_of(s);
            big ? add_be32(out.data, bits) : add_le32(out.data, bits);
            out.expected.push_back(chunked(f.container) ? static_cast<double>(s) * 32767.0
                                                        : static_cast<double>(s));
            break;
        }
        }
    }
    return out;
}

// The whole file. announced_bytes, when not 0, is the data size the header
// claims (for a file cut short after its header was written).
inline Bytes file_bytes(const Format& f, const Bytes& data, uint32_t rate, int channels = 1,
                        uint32_t announced_bytes = 0)
{
    Bytes b;
    int size = bytes_per_sample(f.encoding);
    // The header sizes and the frame count follow the announced size, while the samples appended
    // at the end are those really given.
    uint32_t n = announced_bytes ? announced_bytes : static_cast<uint32_t>(data.size());
    uint32_t frames = n / static_cast<uint32_t>(size * channels);
    switch (f.container) {
    case Container::wav: {
        bool is_float = f.encoding == Encoding::float32;
        add_id(b, "RIFF");
        // The 36 bytes are the WAVE id (4), the whole fmt chunk (24) and the data chunk's header
        // (8); the RIFF id and this size field are not counted.
        add_le32(b, 36 + n);
        add_id(b, "WAVE");
        add_id(b, "fmt ");
        add_le32(b, 16);
        // Format tag 3 is IEEE float and 1 is integer PCM.
        add_le16(b, is_float ? 3 : 1);
        add_le16(b, static_cast<uint32_t>(channels));
        add_le32(b, rate);
        add_le32(b, rate * static_cast<uint32_t>(size * channels));
        add_le16(b, static_cast<uint32_t>(size * channels));
        add_le16(b, static_cast<uint32_t>(size * 8));
        add_id(b, "data");
        add_le32(b, n);
        break;
    }
    case Container::aiff:
    case Container::aifc: {
        bool c = f.container == Container::aifc;
        // The 18 bytes are channels (2), frames (4), sample size (2) and the extended rate (10).
        // AIFF-C adds the 4-byte compression id and a 10-byte name.
        uint32_t comm = c ? 18 + 4 + 10 : 18;  // "FL32" and the name "\x08Float 32\0"
        // Counts the form type, the FVER chunk if present, COMM with its header, and SSND with its
        // header and two extra words. For AIFF with 100 data bytes this is 4 + 8 + 18 + 8 + 8 +
        // 100 = 146.
        uint32_t form = 4 + (c ? 12 : 0) + 8 + comm + 8 + 8 + n;
        add_id(b, "FORM");
        add_be32(b, form);
        add_id(b, c ? "AIFC" : "AIFF");
        if (c) {
            add_id(b, "FVER");
            add_be32(b, 4);
            add_be32(b, 0xA2805140);
        }
        add_id(b, "COMM");
        add_be32(b, comm);
        add_be16(b, static_cast<uint32_t>(channels));
        add_be32(b, frames);
        add_be16(b, static_cast<uint32_t>(size * 8));
        extended(b, rate);
        if (c) {
            add_id(b, "FL32");
            // The name is a length byte and 8 characters; the closing zero pads it to an even
            // size.
            b.push_back(8);
            add_id(b, "Floa");
            add_id(b, "t 32");
            b.push_back(0);
        }
        add_id(b, "SSND");
        // The 8 extra bytes are the offset and block size words that follow, both zero, so the
        // samples start right after them.
        add_be32(b, 8 + n);
        add_be32(b, 0);
        add_be32(b, 0);
        break;
    }
    case Container::native: {
        // Indexed by the numeric value of Encoding, so the order here must follow the enum: int8
        // gives 257, uint8 263 and mulaw 259.
        static const int16_t codes[] = {257, 263, 259, 260, 261, 262};
        add_le32(b, 107364);
        add_le32(b, bits_of(static_cast<float>(rate)));
        add_le32(b, static_cast<uint32_t>(channels));
        add_le32(b, static_cast<uint32_t>(size));
        add_le16(b, 2);  // format record
        // A record's size includes its own type and size fields: four 16-bit words make 8, and the
        // end record has just those two fields, 4.
        add_le16(b, 8);
        add_le16(b, static_cast<uint32_t>(codes[static_cast<int>(f.encoding)]));
        add_le16(b, 1);
        add_le16(b, 0);  // end record
        add_le16(b, 4);
        // Zeros fill the header to 1024 bytes, where the samples begin.
        b.resize(1024, 0);
        break;
    }
    // Nothing in such a file tells its rate or channels; both arguments leave no trace here.
    case Container::headerless:
        break;
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline void write_file(const std::string& path, const Bytes& bytes) { test_support::write_bytes(path, bytes); }

inline Bytes read_file(const std::string& path) { return test_support::read_bytes(path); }

// Every file type and sample format the sound library converts.
inline const std::vector<Format>& all_formats()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<Format> formats = {
        {"WAV 8-bit unsigned", Container::wav, Encoding::uint8},
        {"WAV 16-bit", Container::wav, Encoding::int16},
        {"WAV 32-bit integer", Container::wav, Encoding::int32},
        {"WAV 32-bit float", Container::wav, Encoding::float32},
        {"AIFF 8-bit", Container::aiff, Encoding::int8},
        {"AIFF 16-bit", Container::aiff, Encoding::int16},
        {"AIFF 32-bit integer", Container::aiff, Encoding::int32},
        {"AIFF-C 32-bit float", Container::aifc, Encoding::float32},
        {"native 8-bit signed", Container::native, Encoding::int8},
        {"native 8-bit unsigned", Container::native, Encoding::uint8},
        {"native mu-law", Container::native, Encoding::mulaw},
        {"native 16-bit", Container::native, Encoding::int16},
        {"native 32-bit integer", Container::native, Encoding::int32},
        {"native 32-bit float", Container::native, Encoding::float32},
        {"headerless 16-bit", Container::headerless, Encoding::int16},
    };
    return formats;
}

} // namespace sound_files
