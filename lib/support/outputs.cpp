#include "outputs.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "errors.h"
#include "format.h"
#include "overwrite.h"
#include "platform.h"
#include "strings_database.h"

namespace {

struct Output {
    std::string name;      // as given, for messages
    std::string resolved;  // the file itself, links followed: what is removed
    int fd;                // -1 once the run has closed it
    // A copy of a regular file's handle that outlives the run's own close:
    // through it a file that cannot be removed is emptied.
    int hold;
    struct stat status;
    bool made;      // the run made it
    bool emptied;
    bool kept;      // stays whatever the end (spekto's log)
    bool foreign;   // the run did not open it: never emptied at the start
    // The file a standard stream went to when the run began: the caller's,
    // never removed; a failed run empties it. Which stream, 1 or 2.
    int standard;
    FILE* stream;   // its stream while one is open
    int write_error;  // the first failure of its stream
    bool discarded;   // removed or emptied: its stream's last bytes go nowhere
    int unlink_error;
    int empty_error;
    bool moved;       // its name no longer leads to it
    bool name_taken;  // ... and leads to another file
    std::vector<char> buffer;  // its stream's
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

// Whether standard handle fd leads to the regular file of status now.
bool standard_handle_is(int fd, const struct stat& status)
{
    struct stat standard;
    return fstat(fd, &standard) == 0 && S_ISREG(standard.st_mode) && same_file(standard, status);
}

// The standard stream (1 or 2) that went to the file when the run began,
// or 0: that file is the caller's, not the run's to remove.
int standard_stream_of(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return 0;
    for (int fd : {1, 2}) {
        const struct stat* at_start = platform_standard_handle_status(fd);
        if (at_start ? S_ISREG(at_start->st_mode) && same_file(*at_start, status) : standard_handle_is(fd, status))
            return fd;
    }
    return 0;
}

void empty_through_handle(Output& o)
{
    const int handle = o.hold >= 0 ? o.hold : o.fd;
    if (handle < 0)
        o.empty_error = EBADF;
    else
        o.empty_error = ftruncate(handle, 0) == 0 ? 0 : errno;
}

// Removes o, or empties it through the run's handle where it may not be
// removed or cannot be. Should another file have taken its name, that one
// stays.
void remove_output(Output& o)
{
    o.discarded = true;
    if (o.standard) {
        empty_through_handle(o);
        return;
    }
    struct stat now;
    if (stat(o.resolved.c_str(), &now) == 0) {
        if (same_file(now, o.status)) {
            if (unlink(o.resolved.c_str()) == 0)
                return;
            o.unlink_error = errno;
            empty_through_handle(o);
            return;
        }
        o.name_taken = true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // Nothing tells where the name leads: a file that cannot be removed.
        o.unlink_error = errno;
        empty_through_handle(o);
        return;
    }
    // The name no longer leads to the file: gone with every link, or moved.
    struct stat held;
    const int handle = o.hold >= 0 ? o.hold : o.fd;
    if (handle >= 0 && fstat(handle, &held) == 0 && held.st_nlink == 0)
        return;
    o.moved = true;
    empty_through_handle(o);
}

// Whether the run has begun a half-made file in o: one it made or emptied,
// or standard output's file taken as it was (cutlan's).
bool begun(const Output& o)
{
    return S_ISREG(o.status.st_mode) && (o.made || o.emptied || (o.foreign && o.standard));
}

bool settles(const Output& o)
{
    return !all_kept && !o.kept && begun(o);
}

// Says what became of o, an output the run did not name in its own
// message; nothing when it was removed.
void tell_fate(const Output& o)
{
    const char* name = o.name.c_str();
    if (o.standard) {
        if (!o.empty_error)
            print_stderr(message_text(2109), name, platform_standard_stream_name(o.standard));
        else
            print_stderr(message_text(2110), name, platform_standard_stream_name(o.standard), std::strerror(o.empty_error));
    } else if (o.moved) {
        if (o.empty_error)
            print_stderr(message_text(2116), name, std::strerror(o.empty_error));
        else if (o.name_taken)
            print_stderr(message_text(2115), name, name);
        else
            print_stderr(message_text(2114), name);
    } else if (o.unlink_error) {
        if (!o.empty_error)
            print_stderr(message_text(2105), name, std::strerror(o.unlink_error));
        else
            print_stderr(message_text(2106), name, std::strerror(o.unlink_error), std::strerror(o.empty_error));
    }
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
        if (!settles(o))
            continue;
        remove_output(o);
        if (&o != named)
            tell_fate(o);
    }
}

void settle_at_exit()
{
    settle_outputs(nullptr);
}

std::string fate_of(const Output& o)
{
    if (!begun(o))
        return "";
    if (!settles(o))
        return message_text(2104);
    if (o.standard) {
        if (!o.empty_error)
            return format_string(message_text(2107), platform_standard_stream_name(o.standard));
        return format_string(message_text(2108), platform_standard_stream_name(o.standard), std::strerror(o.empty_error));
    }
    if (o.moved) {
        if (o.empty_error)
            return format_string(message_text(2113), std::strerror(o.empty_error));
        return message_text(o.name_taken ? 2112 : 2111);
    }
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

// Gives up an output just opened: closed, and removed when the open made
// it. -1 with errno kept.
int abandon(const char* name, int fd, bool made)
{
    const int reason = errno;
    struct stat opened, named;
    if (made && fstat(fd, &opened) == 0 && stat(name, &named) == 0 && same_file(opened, named))
        unlink(name);
    close(fd);
    errno = reason;
    return -1;
}

// Records an output just opened as fd; -1 with errno set, the output given
// up, when what an output needs cannot be had.
int add_output(const char* name, int fd, bool made, bool foreign)
{
    Output o{name, name, fd, -1, {}, made, false, false, foreign, 0, nullptr, 0, false, 0, 0, false, false, {}};
    if (fstat(fd, &o.status) != 0)
        o.status = {};
    o.standard = standard_stream_of(o.status);
    if (S_ISREG(o.status.st_mode)) {
        o.hold = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (o.hold < 0 ||
            !keep_console_off_output(standard_handle_is(1, o.status), standard_handle_is(2, o.status))) {
            const int reason = errno;
            if (o.hold >= 0)
                close(o.hold);
            errno = reason;
            return foreign ? -1 : abandon(name, fd, made);
        }
    }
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

// Whether output i may not be written: it stands for a standard stream that
// was closed, it is a file the run reads, or the file of an output before
// it. The reason is then in error_text.
bool is_refused(size_t i)
{
    const Output& o = outputs[i];
    const int standard = platform_standard_handle_named(o.name.c_str());
    if (standard >= 0 && platform_standard_handle_was_closed(standard)) {
        format_error_text(message_text(2014), platform_standard_stream_name(standard), o.name.c_str());
        // The output is that stream's stand-in: its text, the refusal
        // included, goes where it can be read.
        keep_console_off_output(standard == 1, standard == 2);
        return true;
    }
    if (!S_ISREG(o.status.st_mode))
        return false;
    int message = read_file_message(identity_of_handle(o.fd));
    for (size_t j = 0; j < i && !message; ++j)
        if (S_ISREG(outputs[j].status.st_mode) && same_file(outputs[j].status, o.status))
            message = 1901;
    if (message)
        format_error_text(message_text(message), o.name.c_str());
    return message != 0;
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
    const size_t done = write_until_failure(o.fd, bytes, size);
    if (done < size && !o.write_error)
        o.write_error = errno;
    return static_cast<ssize_t>(done);
}

int close_stream(void* cookie)
{
    Output& o = *static_cast<Output*>(cookie);
    o.stream = nullptr;
    const int fd = o.fd;
    o.fd = -1;
    if (close(fd) == 0)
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
    // Buffered as a stream of the handle itself would be: by lines on a
    // terminal, else in blocks of the file's own size.
    o.buffer.resize(o.status.st_blksize > 0 ? static_cast<size_t>(o.status.st_blksize) : BUFSIZ);
    FILE* stream = platform_open_write_stream(&o, write_stream, close_stream, o.buffer.data(), o.buffer.size(),
                                              isatty(fd));
    if (!stream)
        out_of_memory(o.buffer.size());
    o.stream = stream;
    return stream;
}

FILE* open_kept_output(const char* name, bool* refused)
{
    *refused = false;
    FILE* stream = open_output_stream(name);
    if (!stream)
        return nullptr;
    if (is_refused(outputs.size() - 1) || !empty(outputs.back())) {
        *refused = true;
        return nullptr;
    }
    outputs.back().kept = true;
    return stream;
}

bool add_foreign_output(int fd, const char* name)
{
    return add_output(name, fd, false, true) >= 0;
}

bool empty_outputs()
{
    for (size_t i = 0; i < outputs.size(); ++i)
        if (is_refused(i))
            return false;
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
    output_write_failed(message, name.c_str(), reason);
}

void output_write_failed(int message, const char* name, int reason)
{
    fatal_error(failed_write_text(message_text(message), name, reason));
}

const char* failed_write_text(const char* format, const char* name, int reason)
{
    const std::string fate = fate_of_failed_output(name);
    format_error_text(format, name, std::strerror(reason), fate.c_str());
    return error_text;
}

int close_output(int fd)
{
    // Marked first: a close that fails has closed the handle all the same.
    if (Output* o = output_of_handle(fd))
        o->fd = -1;
    return close(fd) == 0 ? 0 : errno;
}

size_t write_until_failure(int fd, const void* buffer, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing gives no reason of its own.
            if (n == 0)
                errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool write_all(int fd, const void* buffer, size_t count)
{
    return write_until_failure(fd, buffer, count) == count;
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
