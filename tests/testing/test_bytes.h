// Byte-by-byte builders for the files the tests write: integers of either
// byte order, four-character ids, and the bits of a float.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline void add_be16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void add_be32(std::vector<uint8_t>& b, uint32_t v)
{
    add_be16(b, v >> 16);
    add_be16(b, v & 0xFFFF);
}
inline void add_le16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void add_le32(std::vector<uint8_t>& b, uint32_t v)
{
    add_le16(b, v & 0xFFFF);
    add_le16(b, v >> 16);
}
inline void add_id(std::vector<uint8_t>& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}
inline uint32_t bits_of(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
