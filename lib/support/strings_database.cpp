/*
 * Finds and opens the strings database, then hands out message texts by number.
 * open_strings_database tries the candidates in a fixed order, reads the header and sizes a cache
 * of pointers; load_text later seeks to a text on first use and keeps it there. The open stream,
 * the index position and the cache are shared state of the file, so the database must be opened
 * before message_text gives real texts. Sizes and offsets read from the file are checked against
 * its length.
 */
#include "strings_database.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byteorder.h"
#include "console.h"
#include "errors.h"
#include "format.h"
#include "overwrite.h"
#include "platform.h"

namespace {

// Given for a number without a usable text. load_text also caches it, so cached pointers do not
// all come from the allocator.
constexpr const char* NO_TEXT = "? ? ?";
constexpr size_t STRINGS_PATH_SIZE = 256;

FILE* strings_file = nullptr;
long strings_index_start = 0;
const char** strings_cache = nullptr;
uint32_t message_count = 0;
long strings_file_size = 0;
char strings_path[STRINGS_PATH_SIZE];
FileIdentity strings_identity;

// Builds a candidate name into strings_path; false when it does not fit,
// so that an over-long candidate is passed over and the search goes on.
bool build_candidate(const char* first, const char* second)
{
    // The two lengths may add up to 255, leaving one byte for the NUL. When they do not fit,
    // strings_path keeps its earlier content.
    size_t a = std::strlen(first), b = second ? std::strlen(second) : 0;
    if (a + b >= STRINGS_PATH_SIZE)
        return false;
    std::memcpy(strings_path, first, a);
    if (second)
        std::memcpy(strings_path + a, second, b);
    strings_path[a + b] = '\0';
    return true;
}

FILE* try_open(const char* name)
{
    return platform_fopen_read(name, "rb");
}

FILE* try_directory(const char* variable)
{
    const char* dir = platform_getenv(variable);
    if (!dir || !build_candidate(dir, "/morvel.txt"))
        return nullptr;
    return try_open(strings_path);
}

bool read_be32(uint32_t& value)
{
    uint32_t raw;
    if (std::fread(&raw, 4, 1, strings_file) != 1)
        return false;
    // The file stores the high byte first, so the bytes are swapped after the raw read.
    value = reverse_bytes_32(raw);
    return true;
}

} // namespace

void open_strings_database(int argc, char** argv)
{
    FILE* stream = nullptr;
    const char* used = nullptr;

    if (argv) {
        for (int i = 1; i < argc; ++i) {
            if (!argv[i] || std::strncmp(argv[i], "-j", 2) != 0)
                continue;
            const char* name = argv[i] + 2;
            // Both "-jNAME" and "-j NAME" are accepted. A missing or unreadable name ends the
            // program instead of falling back to the search below, and only the first -j counts.
            if (*name == '\0')
                name = i + 1 < argc ? argv[i + 1] : nullptr;
            if (name)
                stream = try_open(name);
            if (!stream) {
                std::fputs("failed to find DB file given in -j option.\n", stderr);
                std::exit(1);
            }
            used = name;
            break;
        }
    }
    if (!stream) {
        if (const char* value = platform_getenv("MVSTRNGS")) {
            // This variable names the database file itself, while the directory variables below
            // get a file name appended.
            if (build_candidate(value, nullptr) && (stream = try_open(strings_path)))
                used = strings_path;
        }
    }
    if (!stream && (stream = try_open("morvel.txt")))
        used = "morvel.txt";
    if (!stream && argv && argc > 0 && argv[0]) {
        const char* program = argv[0];
        const char* sep = std::strrchr(program, '/');
        if (!sep)
            sep = std::strrchr(program, '\\');
        if (sep) {
            // Keeps the separator, so the file is looked for beside the program. A program name
            // without a separator gives no folder and is passed over.
            size_t keep = static_cast<size_t>(sep - program) + 1;
            if (keep + std::strlen("morvel.txt") < STRINGS_PATH_SIZE) {
                std::memcpy(strings_path, program, keep);
                std::strcpy(strings_path + keep, "morvel.txt");
                if ((stream = try_open(strings_path)))
                    used = strings_path;
            }
        }
    }
    for (const char* variable : {"SSDIR", "SFDIR", "SADIR"}) {
        if (stream)
            break;
        // used may point into strings_path, so no further candidate may be built once a stream is
        // open; the break above sees to that.
        if ((stream = try_directory(variable)))
            used = strings_path;
    }
    if (!stream && (stream = try_open("/usr/local/lib/morvel.txt")))
        used = "/usr/local/lib/morvel.txt";
    if (!stream) {
        std::fputs("failed to find Strings DataBase file.\n"
                   "Use the MVSTRNGS environment variable or you must put the \n"
                   "file \"morvel.txt\" in your local, SFDIR, SADIR, SSDIR or \n"
                   "system directories for morvel to work\n",
                   stderr);
        std::exit(1);
    }

    print_stderr("Using %s\n", used);

    strings_file = stream;
    // Taken from the open stream, not the name, so that claim_output compares with the file really
    // being read.
    strings_identity = identity_of_handle(fileno(stream));
    std::fseek(strings_file, 0, SEEK_END);
    strings_file_size = std::ftell(strings_file);
    std::fseek(strings_file, 0, SEEK_SET);

    char skipped[4 + 15 + 30];
    uint32_t count = 0;
    bool header_read = std::fread(skipped, sizeof skipped, 1, strings_file) == 1 && read_be32(count);
    if (!header_read)
        count = 0;
    // Index entries the file cannot hold are numbers without text: the cache
    // is never sized by more than the file can index.
    long index_start = std::ftell(strings_file);
    // For a file of 453 bytes with the index at 53, room is (453 - 53) / 4 = 100, so a stored
    // count of 1000 is cut to 100.
    uint64_t room = strings_file_size > index_start
                        ? static_cast<uint64_t>(strings_file_size - index_start) / 4 : 0;
    uint32_t usable = count < room ? count : static_cast<uint32_t>(room);
    // With a count but no room for even one entry, a single slot keeps the cache non-null; message
    // 0 then fails to load and gives NO_TEXT. A count of zero, which an unread header also gives,
    // leaves the cache null and ends the program below.
    if (count != 0 && usable == 0)
        usable = 1;
    strings_cache = usable ? static_cast<const char**>(std::calloc(usable, sizeof(const char*))) : nullptr;
    if (!strings_cache) {
        std::fputs("No memory for strings\n", stderr);
        std::exit(1);
    }
    message_count = usable;
    strings_index_start = index_start;
}

namespace {

// The text of message n; null when its copy cannot be allocated, or, when
// stop_without_memory, the program stops for want of memory.
const char* load_text(int n, bool stop_without_memory)
{
    // This test comes first because the cache exists only while a database is open and holds
    // message_count slots.
    if (!strings_file || n < 0 || static_cast<uint32_t>(n) >= message_count)
        return NO_TEXT;
    if (strings_cache[n])
        return strings_cache[n];

    const char* text = NO_TEXT;
    uint32_t offset = 0, length = 0;
    long entry = strings_index_start + 4L * n;
    // The order matters: each read moves the stream, and the text follows directly after its
    // length. The sums are done in 64 bits, so a huge length cannot wrap past the size check. In a
    // file of 83 bytes, offset 76 with length 3 just fits: 76 + 4 + 3 = 83.
    if (std::fseek(strings_file, entry, SEEK_SET) == 0 && read_be32(offset) && offset != 0 &&
        offset < static_cast<uint64_t>(strings_file_size) &&
        std::fseek(strings_file, static_cast<long>(offset), SEEK_SET) == 0 && read_be32(length) &&
        length > 0 && static_cast<uint64_t>(offset) + 4 + length <= static_cast<uint64_t>(strings_file_size)) {
        // One byte more than stored, so that a text without its NUL still ends.
        size_t bytes = static_cast<size_t>(length) + 1;
        char* block = static_cast<char*>(stop_without_memory ? allocate(bytes) : platform_malloc(bytes));
        // Returns without filling the slot, so a later call tries again.
        if (!block)
            return nullptr;
        if (std::fread(block, 1, length, strings_file) == length) {
            block[length] = '\0';
            text = block;
        } else {
            release_memory(block);
        }
    }
    // Failures are cached as NO_TEXT too, so a bad entry is read only once.
    strings_cache[n] = text;
    return text;
}

} // namespace

const char* message_text(int n)
{
    return load_text(n, true);
}

// For callers that must go on when memory is short; they have to handle null.
const char* message_text_if_memory(int n)
{
    return load_text(n, false);
}

const FileIdentity& strings_database_identity()
{
    return strings_identity;
}

void close_strings_database_for_tests()
{
    // An empty identity matches no file, so later claims are no longer compared with the closed
    // database.
    strings_identity = {};
    if (strings_file)
        std::fclose(strings_file);
    strings_file = nullptr;
    std::free(strings_cache);
    strings_cache = nullptr;
    // With no stream and a count of zero, load_text answers NO_TEXT until a database is opened
    // again.
    message_count = 0;
}
