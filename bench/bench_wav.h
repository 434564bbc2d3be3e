// The 16-bit WAV files the benchmarks write their test sounds into.
#pragma once

#include <cstdint>
#include <vector>

namespace bench_wav {

inline void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The 44-byte header of frames of 16-bit samples.
inline std::vector<uint8_t> header(uint64_t frames, uint32_t channels, uint32_t rate)
{
    const auto bytes = static_cast<uint32_t>(frames * 2 * channels);
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * 2 * channels);
    put16(b, 2 * channels);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, bytes);
    return b;
}

} // namespace bench_wav
