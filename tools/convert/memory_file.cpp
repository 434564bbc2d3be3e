#include "memory_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "files.h"
#include "platform.h"
#include "strings_database.h"

MemoryFile* memory_files = nullptr;

namespace {

// A name that does not fit the node could only be kept cut short, and two
// names cut to the same text would then give the wrong file.
bool fits_name(const std::string& name)
{
    return name.size() < MEMORY_FILE_NAME_SIZE;
}

[[noreturn]] void name_too_long(const std::string& name)
{
    // Not through error_text: its 200 characters would cut the reason off.
    memory_file_fatal(format_string(message_text(1902), name.c_str()).c_str());
}

// A pipe or a FIFO tells no size: it is read to its end into a block that
// grows, up to the length a file may have.
void read_stream(int fd, const char* name, uint8_t** data, int32_t* length)
{
    constexpr size_t MOST = INT32_MAX;
    size_t room = 65536, got = 0;
    auto* block = static_cast<uint8_t*>(allocate(room));
    for (;;) {
        if (got == room) {
            // A byte beyond the most a length can hold has come.
            if (room > MOST)
                break;
            room = std::min(room * 2, MOST + 1);
            block = static_cast<uint8_t*>(reallocate(block, room));
        }
        ssize_t n = read(fd, block + got, room - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fatal_error_formatted(message_text(1149), name);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > MOST) {
        format_error_text(message_text(2002), name, INT32_MAX);
        fatal_error(error_text);
    }
    if (got == 0)
        fatal_error_formatted(message_text(1812), name);
    *data = block;
    *length = static_cast<int32_t>(got);
}

} // namespace

int read_whole_file(const char* name, uint8_t** data, int32_t* length)
{
    int fd = platform_open_read(name);
    if (fd < 0)
        return 1;
    struct stat status;
    if (fstat(fd, &status) != 0)
        fatal_error_formatted(message_text(1149), name);
    if (!S_ISREG(status.st_mode)) {
        read_stream(fd, name, data, length);
        close(fd);
        return 0;
    }
    if (status.st_size < 0 || status.st_size > INT32_MAX)
        fatal_error_formatted(message_text(1149), name);
    *length = static_cast<int32_t>(status.st_size);
    if (*length == 0)
        fatal_error_formatted(message_text(1812), name);
    auto* block = static_cast<uint8_t*>(allocate(static_cast<size_t>(*length)));
    *data = block;
    // One read normally; the loop only covers a read the system splits.
    size_t got = 0, want = static_cast<size_t>(*length);
    while (got < want) {
        ssize_t n = read(fd, block + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != want)
        fatal_error_formatted(message_text(1149), name);
    close(fd);
    return 0;
}

MemoryFile* load_memory_file(const char* name)
{
    read_directory_variables();
    if (!fits_name(name))
        name_too_long(name);

    MemoryFile* node = memory_files;
    MemoryFile* tail = nullptr;
    for (; node; tail = node, node = node->next) {
        if (node->name[0] == '\0')
            break;
        if (std::strcmp(node->name, name) == 0)
            return node;
    }
    if (!node) {
        node = static_cast<MemoryFile*>(allocate_zeroed(sizeof(MemoryFile)));
        if (tail)
            tail->next = node;
        else
            memory_files = node;
    }

    uint8_t* data = nullptr;
    int32_t length = 0;
    std::string loaded = name;
    if (is_full_path(name)) {
        if (read_whole_file(name, &data, &length) != 0) {
            const int reason = errno;
            format_error_text(message_text(636), name, std::strerror(reason));
            memory_file_fatal(error_text);
        }
    } else if (read_whole_file(name, &data, &length) != 0) {
        const int reason = errno;
        // Where the name holds a file that cannot be read, that is the cause,
        // wherever else the search looks.
        if (!sadir_path) {
            format_error_text(message_text(reason == ENOENT ? 637 : 636), name, std::strerror(reason));
            memory_file_fatal(error_text);
        }
        loaded = std::string(sadir_path) + "/" + name;
        if (!fits_name(loaded))
            name_too_long(loaded);
        for (MemoryFile* older = memory_files; older != node; older = older->next)
            if (std::strcmp(older->name, loaded.c_str()) == 0)
                return older;
        if (read_whole_file(loaded.c_str(), &data, &length) != 0) {
            const int sadir_reason = errno;
            if (reason != ENOENT)
                format_error_text(message_text(636), name, std::strerror(reason));
            else
                format_error_text(message_text(636), loaded.c_str(), std::strerror(sadir_reason));
            memory_file_fatal(error_text);
        }
    }

    std::memcpy(node->name, loaded.c_str(), loaded.size() + 1);
    node->begin = data;
    node->length = length;
    node->end = data + length;
    print_stdout(message_text(764), node->name, node->length);
    return node;
}

int release_memory_files()
{
    int count = 0;
    MemoryFile** link = &memory_files;
    // link addresses the pointer that leads to the node, so unlinking the first node needs no
    // special case. Free nodes are stepped over and stay listed.
    while (MemoryFile* node = *link) {
        if (node->name[0] == '\0') {
            link = &node->next;
            continue;
        }
        node->name[0] = '\0';
        release_memory(node->begin);
        *link = node->next;
        release_memory(node);
        ++count;
    }
    if (count > 0)
        print_stdout(message_text(36), count, count > 1 ? message_text(1172) : "");
    return count;
}

void memory_file_fatal(const char* text)
{
    print_stdout(message_text(300), text);
    std::exit(1);
}
