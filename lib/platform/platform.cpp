#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

bool standard_closed[3];

} // namespace

void platform_open_standard_handles()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        standard_closed[fd] = true;
        // The lowest free handle: this one, for those below it are open.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd)
            std::exit(1);
    }
}

bool platform_standard_handle_was_closed(int fd)
{
    return fd >= 0 && fd <= 2 && standard_closed[fd];
}

const char* platform_getenv(const char* name)
{
    // An exact match first, so that NAME and name set together behave as the
    // user would expect; then any case, as the original platform matched.
    if (const char* value = std::getenv(name))
        return value;
    size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (strncasecmp(*entry, name, length) == 0 &&
            (*entry)[length] == '=')
            return *entry + length + 1;
    }
    return nullptr;
}

namespace {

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
