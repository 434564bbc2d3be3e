// Builds strings-database files byte by byte, independently of the compiler.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

// Writes the highest byte first, whatever the host's byte order.
inline void put_be32(std::string& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out += static_cast<char>(v >> s);
}

// A database with count index entries holding the given texts.
inline std::string make_db(uint32_t count, const std::map<uint32_t, std::string>& texts)
{
    // The filler puts the count at byte 49 and the index at byte 53; tests that damage single
    // bytes rely on these positions.
    std::string out(49, 'x');
    put_be32(out, count);
    size_t index = out.size();
    // Entries left at zero stand for numbers without a text.
    out.append(4 * static_cast<size_t>(count), '\0');
    for (const auto& [n, text] : texts) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        // Offsets count from the start of the file. Each n must be below count, or this writes
        // outside the index.
        for (int b = 0; b < 4; ++b)
            out[index + 4 * n + b] = static_cast<char>(offset >> (24 - 8 * b));
        // The stored length includes the NUL, so "text" is stored as 5.
        put_be32(out, static_cast<uint32_t>(text.size() + 1));
        out += text;
        out += '\0';
    }
    return out;
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string read_file(const std::string& path)
{
    std::string out;
    // A file that cannot be opened reads as an empty string.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}
