// Compiles the readable message sources (*.msg) into the binary strings
// database. Usage: mkstrings OUTPUT SOURCE...
//
// A source line is NUMBER, VALUES and TEXT separated by tabs or spaces.
// VALUES lists the kinds of the values the callers pass (i integer,
// f floating, s text, c character, p pointer; "-" for none). A text whose
// conversions do not fit its values, a duplicate number and %n are refused.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "format.h"

namespace {

// A message accepted so far: its text with the escapes already resolved, and the source file and
// line, kept to point at the first use when a number is repeated.
struct Entry {
    std::string text;
    std::string where;
};

// Resolves the backslash escapes of a source text. An unknown escape or a lone backslash at the
// end gives false, with out partly filled. \s exists because blanks before the text are taken as
// separators, so a message that starts with a space has to spell it.
bool unescape(const std::string& raw, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if (++i == raw.size())
            return false;
        switch (raw[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        default: return false;
        }
    }
    return true;
}

// Compares the value kinds a text consumes with those declared. A text may use fewer values than
// declared, because formatting ignores the rest: "is" accepts "%d", but "i" refuses "%d %s". '*'
// widths take an 'i' of their own, so "%*d" needs "ii".
bool kinds_match(const std::string& declared, const std::string& text, std::string& why)
{
    ConversionKind kinds[64];
    size_t count = 0;
    if (!scan_format(text, kinds, 64, &count)) {
        why = "a conversion is unknown, unfinished or %n";
        return false;
    }
    std::string wanted = declared == "-" ? "" : declared;
    std::string found;
    for (size_t i = 0; i < count; ++i) {
        switch (kinds[i]) {
        case ConversionKind::Integer: found += 'i'; break;
        case ConversionKind::Floating: found += 'f'; break;
        case ConversionKind::Text: found += 's'; break;
        case ConversionKind::Character: found += 'c'; break;
        case ConversionKind::Pointer: found += 'p'; break;
        }
    }
    if (found.size() > wanted.size()) {
        why = "the text converts more values (" + found + ") than its callers pass (" + declared + ")";
        return false;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        char w = wanted[i], f = found[i];
        // The two allowed differences mirror the formatter, which takes an integer for %c and a
        // text for %p.
        bool ok = w == f || (f == 'c' && w == 'i') || (f == 'p' && w == 's');
        if (!ok) {
            why = "conversion " + std::to_string(i + 1) + " takes '" + std::string(1, f) +
                  "' but the callers pass '" + std::string(1, w) + "'";
            return false;
        }
    }
    return true;
}

// Appends v high byte first; each cast keeps the low eight bits. 258 is written as 0, 0, 1, 2.
void put_be32(std::string& out, uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkstrings OUTPUT SOURCE...\n");
        return 2;
    }
    std::map<uint32_t, Entry> entries;
    // A bad line only sets this flag, so that one run reports the errors of all the sources. The
    // output is not opened while it is set.
    bool failed = false;
    for (int a = 2; a < argc; ++a) {
        std::ifstream in(argv[a]);
        if (!in) {
            std::fprintf(stderr, "mkstrings: cannot read %s\n", argv[a]);
            return 1;
        }
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string where = std::string(argv[a]) + ":" + std::to_string(number);
            size_t i = line.find_first_not_of(" \t");
            if (i == std::string::npos || line[i] == '#')
                continue;
            // Each search starts where the one before ended and passes npos along, so a line with
            // too few fields always ends with m at npos.
            size_t j = line.find_first_of(" \t", i);
            size_t k = j == std::string::npos ? j : line.find_first_not_of(" \t", j);
            size_t l = k == std::string::npos ? k : line.find_first_of(" \t", k);
            size_t m = l == std::string::npos ? l : line.find_first_not_of(" \t", l);
            if (m == std::string::npos) {
                std::fprintf(stderr, "%s: want NUMBER VALUES TEXT\n", where.c_str());
                failed = true;
                continue;
            }
            // The text runs to the end of the line, so blanks inside it and after it belong to the
            // message.
            std::string num = line.substr(i, j - i), values = line.substr(k, l - k), raw = line.substr(m);
            char* end = nullptr;
            unsigned long n = std::strtoul(num.c_str(), &end, 10);
            std::string text, why;
            // strtoul accepts a minus sign and wraps, so "-1" becomes a huge number and fails the
            // limit. The limit also bounds the index, which is sized by the highest number rather
            // than by how many messages there are.
            if (*end != '\0' || n > 100000) {
                std::fprintf(stderr, "%s: bad message number %s\n", where.c_str(), num.c_str());
                failed = true;
            } else if (values.find_first_not_of("ifscp") != std::string::npos && values != "-") {
                std::fprintf(stderr, "%s: bad VALUES %s\n", where.c_str(), values.c_str());
                failed = true;
            } else if (!unescape(raw, text)) {
                std::fprintf(stderr, "%s: bad escape in the text\n", where.c_str());
                failed = true;
            } else if (!kinds_match(values, text, why)) {
                std::fprintf(stderr, "%s: message %lu: %s\n", where.c_str(), n, why.c_str());
                failed = true;
            } else if (entries.count(static_cast<uint32_t>(n))) {
                std::fprintf(stderr, "%s: message %lu is already given at %s\n", where.c_str(), n,
                             entries[static_cast<uint32_t>(n)].where.c_str());
                failed = true;
            } else {
                entries[static_cast<uint32_t>(n)] = Entry{text, where};
            }
        }
    }
    if (failed)
        return 1;
    if (entries.empty()) {
        std::fprintf(stderr, "mkstrings: no messages\n");
        return 1;
    }

    // One slot for each number from 0 to the highest. The map is ordered and not empty here, so
    // its last key is the highest.
    uint32_t count = entries.rbegin()->first + 1;
    std::string out;
    // The header is 4 + 15 + 30 = 49 bytes, followed by the count. open_strings_database skips
    // these same sizes, so both must change together.
    out += "MVDB";
    out += std::string("strings 1      ", 15);
    std::string note = "numbered message texts";
    note.resize(30, ' ');
    out += note;
    put_be32(out, count);
    size_t index = out.size();
    // The index starts as zeros, and the reader takes offset 0 as a number without text, so gaps
    // between numbers need no further work.
    out.append(4 * static_cast<size_t>(count), '\0');
    for (const auto& [n, e] : entries) {
        // With messages 1 and 3 both "Hi", the count is 4 and the index fills bytes 53 to 68. The
        // first record starts at 69 and takes 4 + 3 bytes, so the second starts at 76.
        uint32_t offset = static_cast<uint32_t>(out.size());
        for (int b = 0; b < 4; ++b)
            out[index + 4 * n + b] = static_cast<char>(offset >> (24 - 8 * b));
        // The stored length includes the closing NUL.
        put_be32(out, static_cast<uint32_t>(e.text.size() + 1));
        out += e.text;
        out += '\0';
    }
    // Binary mode matters: newline translation would shift the texts away from the offsets in the
    // index.
    std::ofstream file(argv[1], std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::fprintf(stderr, "mkstrings: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
