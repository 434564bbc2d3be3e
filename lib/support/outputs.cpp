#include "outputs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "overwrite.h"
#include "strings_database.h"

namespace {

struct Output {
    std::string name;      // as given, for messages
    std::string resolved;  // the file itself, links followed: what is removed
    int fd;
    struct stat status;
    bool made;     // the run made it
    bool emptied;
    bool kept;     // never removed
};

std::vector<Output> outputs;
bool removal_set = false;
bool all_kept = false;

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Standard output or error sent to a file by the caller: that file is the
// caller's, not the run's to remove.
bool is_standard_stream(const struct stat& status)
{
    for (int fd : {1, 2}) {
        struct stat standard;
        if (fstat(fd, &standard) == 0 && same_file(standard, status))
            return true;
    }
    return false;
}

void remove_unfinished_outputs()
{
    if (all_kept)
        return;
    for (const Output& o : outputs) {
        if (o.kept || !(o.made || o.emptied) || !S_ISREG(o.status.st_mode))
            continue;
        // Only the file the run wrote, should another have taken its name.
        struct stat now;
        if (stat(o.resolved.c_str(), &now) == 0 && same_file(now, o.status))
            unlink(o.resolved.c_str());
    }
}

// Made when missing, never emptied here. O_EXCL tells whether the open made
// the file; a link to a file still to be made is made through.
int open_unemptied(const char* name, int permissions, bool* made)
{
    *made = false;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, permissions);
    if (fd >= 0) {
        *made = true;
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = open(name, O_WRONLY);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = open(name, O_WRONLY | O_CREAT, permissions);
    *made = fd >= 0;
    return fd;
}

int add_output(const char* name, int fd, bool made, bool kept)
{
    Output o{name, name, fd, {}, made, false, kept};
    if (fstat(fd, &o.status) != 0)
        o.status = {};
    if (is_standard_stream(o.status))
        o.kept = true;
    char resolved[PATH_MAX];
    if (realpath(name, resolved))
        o.resolved = resolved;
    if (!removal_set) {
        std::atexit(remove_unfinished_outputs);
        removal_set = true;
    }
    outputs.push_back(o);
    return fd;
}

// Why output i may not be written: it is a file the run reads, or the file
// of an output before it. 0 when it may.
int refusal(size_t i)
{
    const Output& o = outputs[i];
    if (!S_ISREG(o.status.st_mode))
        return 0;
    if (int message = read_file_message(identity_of_handle(o.fd)))
        return message;
    for (size_t j = 0; j < i; ++j)
        if (S_ISREG(outputs[j].status.st_mode) && same_file(outputs[j].status, o.status))
            return 1901;
    return 0;
}

bool empty(Output& o)
{
    if (o.emptied || !S_ISREG(o.status.st_mode))
        return true;
    if (ftruncate(o.fd, 0) != 0) {
        const int reason = errno;
        format_error_text(message_text(2100), o.name.c_str(), std::strerror(reason));
        return false;
    }
    o.emptied = true;
    return true;
}

} // namespace

int open_output(const char* name, int permissions)
{
    bool made = false;
    int fd = open_unemptied(name, permissions, &made);
    return fd < 0 ? fd : add_output(name, fd, made, false);
}

FILE* open_output_stream(const char* name)
{
    int fd = open_output(name, 0666);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, "w");
    if (!stream)
        out_of_memory(BUFSIZ);
    return stream;
}

FILE* open_kept_output(const char* name, bool* refused)
{
    *refused = false;
    FILE* stream = open_output_stream(name);
    if (!stream)
        return nullptr;
    const int message = refusal(outputs.size() - 1);
    if (message)
        format_error_text(message_text(message), name);
    if (message || !empty(outputs.back())) {
        *refused = true;
        return nullptr;
    }
    outputs.back().kept = true;
    return stream;
}

void add_kept_output(int fd, const char* name)
{
    add_output(name, fd, false, true);
}

bool empty_outputs()
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (int message = refusal(i)) {
            format_error_text(message_text(message), outputs[i].name.c_str());
            return false;
        }
    }
    for (Output& o : outputs)
        if (!o.kept && !empty(o))
            return false;
    return true;
}

void keep_outputs()
{
    all_kept = true;
}

void forget_outputs_for_tests()
{
    outputs.clear();
    all_kept = false;
}
