#include "files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "format.h"
#include "platform.h"
#include "strings_database.h"

const char* ssdir_path = nullptr;
const char* sfdir_path = nullptr;
const char* sadir_path = nullptr;
const char* incdir_path = nullptr;
const char* last_open_path = "";
char path_buffer[PATH_BUFFER_SIZE];
char unquoted_name[PATH_BUFFER_SIZE];

void read_directory_variables()
{
    ssdir_path = platform_getenv("SSDIR");
    sfdir_path = platform_getenv("SFDIR");
    sadir_path = platform_getenv("SADIR");
    incdir_path = platform_getenv("INCDIR");
}

int is_full_path(const char* name)
{
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':')
        return 1;
    // A leading dot is enough, so both ../a and .a bypass the directory search.
    return c == '/' || c == '.';
}

const char* join_path(const char* directory, const char* name)
{
    size_t a = std::strlen(directory), b = std::strlen(name);
    // The slash and the terminating null need room as well, so the joined length a + 1 + b may be
    // at most PATH_BUFFER_SIZE - 1.
    if (a + 1 + b >= PATH_BUFFER_SIZE)
        return nullptr;
    std::memcpy(path_buffer, directory, a);
    path_buffer[a] = '/';
    std::memcpy(path_buffer + a + 1, name, b + 1);
    return path_buffer;
}

// Counts the characters strip_quotes would keep. When the result is false, strip_quotes cuts the
// name short without a sign.
bool strip_quotes_fits(const char* name)
{
    size_t n = 0;
    for (const char* p = name; *p; ++p)
        n += *p != '"';
    return n < PATH_BUFFER_SIZE;
}

const char* strip_quotes(const char* name)
{
    size_t n = 0;
    for (const char* p = name; *p && n < PATH_BUFFER_SIZE - 1; ++p)
        if (*p != '"')
            unquoted_name[n++] = *p;
    unquoted_name[n] = '\0';
    return unquoted_name;
}

namespace {

// The first place of the last search that held a file or folder of the
// name which could not be opened, and why; empty when there was none.
char unopened_path[PATH_BUFFER_SIZE];
int unopened_reason = 0;

int open_searched_place(const char* path)
{
    int fd = platform_open_read(path);
    // Nothing there; a folder, like a file it may not read, is kept to be
    // named should no later place open.
    if (fd >= 0 || errno == ENOENT || errno == ENOTDIR || unopened_path[0])
        return fd;
    unopened_reason = errno;
    copy_bounded(unopened_path, sizeof unopened_path, path);
    return fd;
}

// A FIFO, device or socket that the search would open there.
bool holds_readable_stream(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) &&
           access(path, R_OK) == 0;
}

// Where the search looks for name: as given, then under SSDIR and SFDIR
// when they are set; a full path only as given. Null for a place not
// searched, or whose joined path is too long for path_buffer (not found
// there).
const char* searched_place(const char* name, int place)
{
    if (place == 0)
        return name;
    if (is_full_path(name))
        return nullptr;
    const char* dir = place == 1 ? ssdir_path : sfdir_path;
    return dir ? join_path(dir, name) : nullptr;
}

constexpr int SEARCHED_PLACES = 3;

int search_sound(const char* name, bool regular_only)
{
    unopened_path[0] = '\0';
    if (is_full_path(name)) {
        last_open_path = name;
        if (regular_only && holds_readable_stream(name))
            return -1;
        return platform_open_read(name);
    }
    for (int i = 0; i < SEARCHED_PLACES; ++i) {
        const char* path = searched_place(name, i);
        if (!path)
            continue;
        if (regular_only && holds_readable_stream(path))
            return -1;
        int fd = open_searched_place(path);
        if (fd >= 0) {
            last_open_path = path;
            return fd;
        }
    }
    return -1;
}

} // namespace

int find_sound_for_read(const char* name)
{
    return search_sound(name, false);
}

int find_regular_sound_for_read(const char* name)
{
    return search_sound(name, true);
}

const char* sound_input_pipe(const char* name)
{
    for (int i = 0; i < SEARCHED_PLACES; ++i) {
        const char* path = searched_place(name, i);
        struct stat status;
        // The first place the search would open.
        if (!path || stat(path, &status) != 0 || S_ISDIR(status.st_mode) || access(path, R_OK) != 0)
            continue;
        return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? path : nullptr;
    }
    return nullptr;
}

int open_sound_for_read(const char* name)
{
    int fd = find_sound_for_read(name);
    if (fd >= 0 || is_full_path(name))
        return fd;
    // A file or folder of the name that could not be opened is the real cause.
    if (unopened_path[0])
        format_error_text(message_text(1981), unopened_path, std::strerror(unopened_reason));
    else
        format_error_text(message_text(642), name);
    fatal_error(error_text);
}

namespace {

int create_file(const char* path)
{
    last_open_path = path;
    // O_TRUNC discards the contents of a file that already exists at path.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

} // namespace

int open_for_write(const char* name, int mode)
{
    // The mode is not looked at for a full path, not even an unknown one.
    if (is_full_path(name))
        return create_file(name);
    unsigned int m = static_cast<unsigned int>(mode);
    if (m == 1)
        return create_file(name);
    if ((m == 2 || m == 3) && sfdir_path) {
        const char* path = join_path(sfdir_path, name);
        if (!path) {
            // No joined path exists to record, so the bare name replaces whatever an earlier open
            // left here.
            last_open_path = name;
            return -1;
        }
        return create_file(path);
    }
    // Modes 2 and 3 get this far only when sfdir_path is null: mode 2 then ends the program, while
    // mode 3 prints a message and creates the file under the name as given.
    if (m == 2) {
        format_error_text(message_text(641), name);
        fatal_error(error_text);
    }
    if (m == 3) {
        print_stdout(message_text(449));
        return create_file(name);
    }
    fatal_error(message_text(1096));
}

FILE* open_text_for_read(const char* name)
{
    if (is_full_path(name)) {
        last_open_path = name;
        return platform_fopen_read(name, "r");
    }
    if (FILE* stream = platform_fopen_read(name, "r")) {
        last_open_path = name;
        return stream;
    }
    // The order decides which file wins: one under INCDIR hides files of the same name under SSDIR
    // and SFDIR.
    for (const char* dir : {incdir_path, ssdir_path, sfdir_path}) {
        if (!dir)
            continue;
        const char* path = join_path(dir, name);
        if (!path)
            continue;
        if (FILE* stream = platform_fopen_read(path, "r")) {
            last_open_path = path;
            return stream;
        }
    }
    format_error_text(message_text(1528), name);
    fatal_error(error_text);
}
