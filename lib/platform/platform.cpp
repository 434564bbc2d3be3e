#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

bool standard_closed[3];
bool standard_known[3];
struct stat standard_status[3];

// Written straight to the handle: nothing else is set up yet.
void say_on(int fd, const char* text)
{
    for (size_t done = 0, size = std::strlen(text); done < size;) {
        const ssize_t n = write(fd, text + done, size - done);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

[[noreturn]] void cannot_stand_in(int fd, int reason)
{
    char text[160];
    std::snprintf(text, sizeof text, "cannot open /dev/null in place of the closed standard %s: %s\n",
                  platform_standard_stream_name(fd), std::strerror(reason));
    // Standard error if it is open, else standard output: the one left.
    for (int to : {2, 1}) {
        if (to != fd && is_open(to)) {
            say_on(to, text);
            break;
        }
    }
    std::exit(1);
}

} // namespace

void platform_start_program()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd) || errno != EBADF)
            continue;
        standard_closed[fd] = true;
        // The lowest free handle: this one, for those below it are open.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0)
            cannot_stand_in(fd, errno);
        if (null != fd) {
            close(null);
            cannot_stand_in(fd, EBADF);
        }
    }
    for (int fd = 0; fd <= 2; ++fd)
        standard_known[fd] = fstat(fd, &standard_status[fd]) == 0;
    // Console text goes unchecked; a reader that goes away must not end the
    // run before its outputs are finished.
    std::signal(SIGPIPE, SIG_IGN);
}

const char* platform_standard_stream_name(int fd)
{
    static const char* const names[3] = {"input", "output", "error"};
    return fd >= 0 && fd <= 2 ? names[fd] : "";
}

bool platform_standard_handle_was_closed(int fd)
{
    return fd >= 0 && fd <= 2 && standard_closed[fd];
}

const struct stat* platform_standard_handle_status(int fd)
{
    return fd >= 0 && fd <= 2 && standard_known[fd] ? &standard_status[fd] : nullptr;
}

namespace {

// Whether folder, links resolved, is this process's (or one of its
// threads') folder of handle links.
bool is_own_handle_folder(const char* folder)
{
    char real[PATH_MAX];
    if (!realpath(folder, real))
        return false;
    const std::string own = "/proc/" + std::to_string(getpid());
    const std::string path = real;
    if (path == own + "/fd")
        return true;
    const std::string task = own + "/task/";
    if (path.compare(0, task.size(), task) != 0 || path.size() < task.size() + 4)
        return false;
    const std::string rest = path.substr(task.size());
    const size_t slash = rest.find('/');
    return slash != std::string::npos && slash > 0 && rest.substr(slash) == "/fd" &&
           rest.find_first_not_of("0123456789") == slash;
}

} // namespace

bool platform_follow_link(std::string* name)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(name->c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return false;
    std::string followed(target, static_cast<size_t>(length));
    const size_t slash = name->rfind('/');
    if (followed[0] != '/' && slash != std::string::npos)
        followed.insert(0, *name, 0, slash + 1);
    *name = followed;
    return true;
}

int platform_standard_handle_named(const char* name)
{
    std::string path = name ? name : "";
    for (int hops = 0; !path.empty() && hops <= PLATFORM_LINK_HOPS; ++hops) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        if (leaf.size() == 1 && leaf[0] >= '0' && leaf[0] <= '2' && is_own_handle_folder(folder.c_str()))
            return leaf[0] - '0';
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) || !platform_follow_link(&path))
            return -1;
    }
    return -1;
}

const char* platform_getenv(const char* name)
{
    // An exact match first, so that NAME and name set together behave as the
    // user would expect; then any case, as the original platform matched.
    if (const char* value = std::getenv(name))
        return value;
    size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        // The test for '=' keeps PATH from matching PATHEXT. It comes second because a match over
        // length characters proves that the index lies inside the entry.
        if (strncasecmp(*entry, name, length) == 0 &&
            (*entry)[length] == '=')
            return *entry + length + 1;
    }
    return nullptr;
}

namespace {

// Linux lets a directory be opened for reading and fails only at the first read, so both open
// functions ask here.
bool is_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int platform_open_read(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd >= 0 && is_directory(fd)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

FILE* platform_fopen_read(const char* path, const char* mode)
{
    FILE* stream = std::fopen(path, mode);
    if (stream && is_directory(fileno(stream))) {
        std::fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

FILE* platform_open_write_stream(void* cookie, ssize_t (*write)(void*, const char*, size_t),
                                 int (*close)(void*), char* buffer, size_t size, bool lines)
{
    FILE* stream = fopencookie(cookie, "w", {nullptr, write, nullptr, close});
    // A buffer of the library's choosing would be its own size, whatever
    // size is asked: the caller's is used.
    if (stream)
        std::setvbuf(stream, buffer, lines ? _IOLBF : _IOFBF, size);
    return stream;
}

void* platform_malloc(size_t size)
{
    return size == 0 ? nullptr : std::malloc(size);
}

void* platform_calloc(size_t size)
{
    return size == 0 ? nullptr : std::calloc(size, 1);
}

void* platform_realloc(void* block, size_t size)
{
    // The block is not freed here; it still belongs to the caller.
    if (size == 0)
        return nullptr;
    return std::realloc(block, size);
}

int text_getc(FILE* stream)
{
    for (;;) {
        int c = std::fgetc(stream);
        if (c == '\r')
            continue;
        if (c == 26) {
            // Push it back so the stream stays ended for later reads.
            std::ungetc(c, stream);
            return EOF;
        }
        return c;
    }
}

char* text_gets(char* buffer, int size, FILE* stream)
{
    if (size <= 0)
        return nullptr;
    int n = 0;
    // An over-long line comes in pieces: with size 4, "abcdef" and its newline arrive as "abc",
    // "def" and the newline.
    while (n < size - 1) {
        int c = text_getc(stream);
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (n == 0)
        return nullptr;
    buffer[n] = '\0';
    return buffer;
}
