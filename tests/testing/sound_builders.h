// Soundfile headers built byte by byte for the reader tests: AIFF, AIFF-C
// (32-bit float) and WAV around sample data given as it is stored, and the
// file written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sound_builders {

using Bytes = std::vector<uint8_t>;

inline void put_text(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

inline void put_be(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void put_le(Bytes& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An integer rate as an 80-bit extended float.
inline void put_extended(Bytes& out, uint32_t rate)
{
    int e = 31;
    while (!(rate >> e))
        --e;
    put_be(out, 16383 + e, 2);
    put_be(out, static_cast<uint64_t>(rate) << (63 - e), 8);
}

// Big-endian sample data goes in as given.
inline Bytes aiff_file(int channels, int bits, uint32_t rate, const Bytes& data)
{
    Bytes out;
    put_text(out, "FORM");
    put_be(out, 4 + 26 + 16 + data.size(), 4);
    put_text(out, "AIFFCOMM");
    put_be(out, 18, 4);
    put_be(out, channels, 2);
    put_be(out, data.size() / ((bits + 7) / 8) / channels, 4);
    put_be(out, bits, 2);
    put_extended(out, rate);
    put_text(out, "SSND");
    put_be(out, 8 + data.size(), 4);
    put_be(out, 0, 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes aifc_file(int channels, uint32_t rate, const Bytes& data)
{
    Bytes out;
    put_text(out, "FORM");
    put_be(out, 4 + 12 + 32 + 16 + data.size(), 4);
    put_text(out, "AIFCFVER");
    put_be(out, 4, 4);
    put_be(out, 0xA2805140, 4);
    put_text(out, "COMM");
    put_be(out, 24, 4);
    put_be(out, channels, 2);
    put_be(out, data.size() / 4 / channels, 4);
    put_be(out, 32, 2);
    put_extended(out, rate);
    put_text(out, "FL32");
    put_be(out, 0, 2);  // empty name and its pad byte
    put_text(out, "SSND");
    put_be(out, 8 + data.size(), 4);
    put_be(out, 0, 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// tag is the format tag: 1 integer PCM.
inline Bytes wav_file(int channels, int bits, uint32_t rate, const Bytes& data, int tag = 1)
{
    Bytes out;
    put_text(out, "RIFF");
    put_le(out, 36 + data.size(), 4);
    put_text(out, "WAVEfmt ");
    put_le(out, 16, 4);
    put_le(out, tag, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * channels * (bits / 8), 4);
    put_le(out, channels * (bits / 8), 2);
    put_le(out, bits, 2);
    put_text(out, "data");
    put_le(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Writes a whole file; a file that cannot be made fails the test.
inline void write_bytes(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace sound_builders
