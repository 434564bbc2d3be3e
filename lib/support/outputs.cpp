#include "outputs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "format.h"
#include "overwrite.h"
#include "strings_database.h"

namespace {

struct Output {
    std::string name;      // as given, for messages
    std::string resolved;  // the file itself, links followed: what is removed
    int fd;
    // A copy of a regular file's handle that outlives the run's own close:
    // through it a file that cannot be removed is emptied.
    int hold;
    struct stat status;
    bool made;      // the run made it
    bool emptied;
    bool kept;      // never removed
    bool foreign;   // the run did not open it: never emptied either
    FILE* stream;   // its stream while one is open
    int write_error;  // the first failure of its stream
    bool discarded;   // removed or emptied: its stream's last bytes go nowhere
    int unlink_error;
    int empty_error;
};

// A deque, for the streams hold their record by address, and never
// destroyed: stdio flushes the streams still open after every destructor
// has run at exit, and they write through these records.
std::deque<Output>& outputs = *new std::deque<Output>;
bool removal_set = false;
bool all_kept = false;
bool settled = false;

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

// Removes o, or empties it through the run's handle when it cannot be
// removed. Should another file have taken its name, that one stays.
void remove_output(Output& o)
{
    o.discarded = true;
    struct stat now;
    o.unlink_error = ENOENT;
    if (stat(o.resolved.c_str(), &now) == 0 && same_file(now, o.status)) {
        if (unlink(o.resolved.c_str()) == 0) {
            o.unlink_error = 0;
            return;
        }
        o.unlink_error = errno;
    } else {
        struct stat held;
        if (o.hold >= 0 && fstat(o.hold, &held) == 0 && held.st_nlink == 0) {
            o.unlink_error = 0;  // gone already
            return;
        }
    }
    const int handle = o.hold >= 0 ? o.hold : o.fd;
    o.empty_error = ftruncate(handle, 0) == 0 ? 0 : errno;
}

bool removable(const Output& o)
{
    return !all_kept && !o.kept && (o.made || o.emptied) && S_ISREG(o.status.st_mode);
}

// Removes every output the run made or emptied and does not keep, once.
// Each that could not be removed is named, but for named, whose fate the
// caller tells.
void settle_outputs(const Output* named)
{
    if (settled)
        return;
    settled = true;
    for (Output& o : outputs) {
        if (!removable(o))
            continue;
        remove_output(o);
        if (&o == named || !o.unlink_error)
            continue;
        if (!o.empty_error)
            print_stderr(message_text(2105), o.name.c_str(), std::strerror(o.unlink_error));
        else
            print_stderr(message_text(2106), o.name.c_str(), std::strerror(o.unlink_error),
                         std::strerror(o.empty_error));
    }
}

void settle_at_exit()
{
    settle_outputs(nullptr);
}

std::string fate_of(const Output& o)
{
    if (!S_ISREG(o.status.st_mode) || !(o.made || o.emptied))
        return "";
    if (!removable(o))
        return message_text(2104);
    if (!o.unlink_error)
        return message_text(2101);
    if (!o.empty_error)
        return format_string(message_text(2102), std::strerror(o.unlink_error));
    return format_string(message_text(2103), std::strerror(o.unlink_error), std::strerror(o.empty_error));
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

int add_output(const char* name, int fd, bool made, bool foreign)
{
    Output o{name, name, fd, -1, {}, made, false, foreign, foreign, nullptr, 0, false, 0, 0};
    if (fstat(fd, &o.status) != 0)
        o.status = {};
    if (is_standard_stream(o.status))
        o.kept = true;
    if (!foreign && S_ISREG(o.status.st_mode))
        o.hold = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    char resolved[PATH_MAX];
    if (realpath(name, resolved))
        o.resolved = resolved;
    if (!removal_set) {
        std::atexit(settle_at_exit);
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

// An output stream writes through these, so that it keeps the reason its
// first write failed, and writes nothing once its file is gone or emptied.
ssize_t write_stream(void* cookie, const char* bytes, size_t size)
{
    Output& o = *static_cast<Output*>(cookie);
    if (o.discarded)
        return static_cast<ssize_t>(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(o.fd, bytes + done, size - done);
        if (n <= 0) {
            if (!o.write_error)
                o.write_error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int close_stream(void* cookie)
{
    Output& o = *static_cast<Output*>(cookie);
    o.stream = nullptr;
    if (close(o.fd) == 0)
        return 0;
    if (!o.write_error)
        o.write_error = errno;
    return -1;
}

Output* output_of_stream(FILE* stream)
{
    for (Output& o : outputs)
        if (stream && o.stream == stream)
            return &o;
    return nullptr;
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
    Output& o = outputs.back();
    FILE* stream = fopencookie(&o, "w", {nullptr, write_stream, nullptr, close_stream});
    if (!stream)
        out_of_memory(BUFSIZ);
    // Buffered as a stream of the handle itself would be: by lines on a
    // terminal, else in blocks of the file's own size.
    const size_t block = o.status.st_blksize > 0 ? static_cast<size_t>(o.status.st_blksize) : BUFSIZ;
    std::setvbuf(stream, nullptr, isatty(fd) ? _IOLBF : _IOFBF, block);
    o.stream = stream;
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
        if (!o.foreign && !empty(o))
            return false;
    return true;
}

int output_stream_error(FILE* stream)
{
    const Output* o = output_of_stream(stream);
    if (!o || !std::ferror(stream))
        return 0;
    return o->write_error ? o->write_error : EIO;
}

int close_output_stream(FILE* stream)
{
    Output* o = output_of_stream(stream);
    const bool failed = std::ferror(stream) != 0;
    const int closed = std::fclose(stream);
    if (!failed && closed == 0)
        return 0;
    return o && o->write_error ? o->write_error : EIO;
}

namespace {

// Settles the outputs of a run whose write to named failed, and tells what
// became of named.
std::string settle_after_failed_write(const Output* named)
{
    settle_outputs(named);
    return named ? fate_of(*named) : "";
}

// The output opened last as fd: a handle closed may have been opened again.
Output* output_of_handle(int fd)
{
    for (auto o = outputs.rbegin(); o != outputs.rend(); ++o)
        if (o->fd == fd)
            return &*o;
    return nullptr;
}

} // namespace

std::string fate_of_failed_output(const char* name)
{
    Output* named = nullptr;
    for (auto o = outputs.rbegin(); o != outputs.rend() && !named; ++o)
        if (o->name == name)
            named = &*o;
    return settle_after_failed_write(named);
}

void output_write_failed(int message, int fd, int reason)
{
    const Output* named = output_of_handle(fd);
    const std::string name = named ? named->name : "handle " + std::to_string(fd);
    const std::string fate = settle_after_failed_write(named);
    format_error_text(message_text(message), name.c_str(), std::strerror(reason), fate.c_str());
    fatal_error(error_text);
}

void keep_outputs()
{
    all_kept = true;
}

void forget_outputs_for_tests()
{
    for (const Output& o : outputs)
        if (o.hold >= 0)
            close(o.hold);
    outputs.clear();
    all_kept = false;
    settled = false;
}
