// Helpers the test programs share that need no library: whole files, a
// scratch directory per test, and a built program run with its status and
// output captured.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An empty directory under the test temporary directory, named for the
// running test.
inline std::filesystem::path scratch_dir(const std::string& prefix)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::path(testing::TempDir()) / (prefix + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// This process's environment without the variables named (as "NAME=").
inline std::vector<std::string> environment_without(std::initializer_list<const char*> names)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool drop = false;
        for (const char* name : names)
            drop = drop || v.rfind(name, 0) == 0;
        if (!drop)
            env.push_back(v);
    }
    return env;
}

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    bool signalled = false;
    std::string out;
    std::string err;
    // Not empty when the machine cannot run the program as asked (no drop
    // to an unprivileged user, no room for its copy): why, for a skip.
    std::string cannot_run;
};

struct ProgramRun {
    std::vector<std::string> argv;  // argv[0] the program's path
    std::vector<std::string> env;   // the whole environment
    std::string dir;                // runs here; .stdout and .stderr go here
    long file_limit = -1;           // RLIMIT_FSIZE in bytes
    bool no_permissions = false;    // umask 0777, and not as root
    bool stdout_pipe = false;       // standard output a pipe instead of a file
    // Bytes a process of their own writes, as the writer of a shell pipeline
    // does: into standard input, a pipe then, or into the FIFO feed_fifo
    // (a path), which it opens for writing.
    bool feed_stdin = false;
    std::string feed_fifo = {};
    std::string feed = {};
    // Ends a run that hangs with SIGALRM after this many seconds, so that the
    // test fails instead of hanging; 0 for none. No measure of speed.
    unsigned watchdog_seconds = 0;
    // Standard handles closed when the program starts, as `<&- >&-` does.
    std::vector<int> closed = {};
    // Standard output on this file (an absolute path) instead of .stdout,
    // opened with these flags and O_WRONLY or O_RDWR among them, as `>>` or
    // `1<>` opens it; the run's out is then left empty.
    std::string stdout_file = {};
    int stdout_flags = 0;
    // Standard error on standard output, as `2>&1` puts it.
    bool stderr_on_stdout = false;
    // Standard error on this file instead of .stderr, as stdout_file.
    std::string stderr_file = {};
    int stderr_flags = 0;
    // Standard error a pipe, read into err: no file-size limit cuts it.
    bool stderr_pipe = false;
    // Standard output a pipe whose reader has gone before the run starts,
    // as `| head -0` leaves it.
    bool stdout_reader_gone = false;
    // RLIMIT_NOFILE: handles 0 to this - 1 may be open.
    long open_files_limit = -1;
    // /dev/null cannot be opened: a file of mode 000 is bound over it in a
    // mount namespace of the run's own. Needs no_permissions, for root
    // opens any file.
    bool no_null_device = false;
};

// Starts the writer of a run's feed: the write end of the pipe, or the
// FIFO opened for writing. The writer ends when its reader goes away.
inline pid_t start_feed(const ProgramRun& p, int write_end)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::signal(SIGPIPE, SIG_DFL);
    // No other end of the run's pipes stays open here.
    for (int other = 3; other < 1024; ++other)
        if (other != write_end)
            close(other);
    int fd = p.feed_stdin ? write_end : open(p.feed_fifo.c_str(), O_WRONLY);
    for (size_t done = 0; fd >= 0 && done < p.feed.size();) {
        ssize_t n = write(fd, p.feed.data() + done, p.feed.size() - done);
        if (n <= 0)
            _exit(1);
        done += static_cast<size_t>(n);
    }
    _exit(fd >= 0 ? 0 : 1);
}

// Ends the writer. A FIFO's writer may not have reached its open yet when the
// run ends without opening the FIFO: a reader held open until the writer ends
// lets that open through whenever it comes, and is drained so that no write
// waits on it.
inline void finish_feed(const ProgramRun& p, pid_t feeder)
{
    const int reader = p.feed_stdin ? -1 : open(p.feed_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int status = 0;
    while (waitpid(feeder, &status, reader >= 0 ? WNOHANG : 0) == 0) {
        pollfd polled = {reader, POLLIN, 0};
        poll(&polled, 1, 10);
        char chunk[4096];
        while (read(reader, chunk, sizeof chunk) > 0) {
        }
    }
    if (reader >= 0)
        close(reader);
}

// The user a root run drops to, for the access test always passes for root.
constexpr uid_t UNPRIVILEGED_ID = 65534;

// The checkout, and the program and database in it, may lie in a folder only
// its owner can enter (a home folder of mode 700). An unprivileged run gets
// copies in a fresh folder under /tmp: the program, the database beside it or
// named by an absolute MVSTRNGS, and the run folder (without the captured
// output, which stays where the caller reads it). p is changed to use them.
// Returns the folder, or an empty path with the reason in why.
inline std::filesystem::path stage_unprivileged_run(ProgramRun& p, std::string& why)
{
    namespace fs = std::filesystem;
    char name[] = "/tmp/morvel_unprivileged_XXXXXX";
    if (!mkdtemp(name)) {
        why = std::string("cannot make a folder under /tmp for an unprivileged run: ") + std::strerror(errno);
        return {};
    }
    const fs::path stage = name;
    std::error_code ec;
    fs::permissions(stage, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec, ec);
    const fs::path program = p.argv[0];
    const fs::path bin = stage / "bin";
    if (!ec)
        fs::create_directory(bin, ec);
    if (!ec)
        fs::copy_file(program, bin / program.filename(), ec);
    const fs::path beside = program.parent_path() / "morvel.txt";
    if (!ec && fs::is_regular_file(beside))
        fs::copy_file(beside, bin / "morvel.txt", ec);
    for (std::string& v : p.env) {
        const std::string database = v.rfind("MVSTRNGS=", 0) == 0 ? v.substr(9) : "";
        if (ec || database.empty() || database[0] != '/' || !fs::is_regular_file(database))
            continue;
        fs::create_directory(stage / "database", ec);
        const fs::path copy = stage / "database" / fs::path(database).filename();
        if (!ec)
            fs::copy_file(database, copy, ec);
        v = "MVSTRNGS=" + copy.string();
    }
    const fs::path run = stage / "run";
    if (!ec)
        fs::create_directory(run, ec);
    // As open to the unprivileged user as the caller made its folder.
    if (!ec)
        fs::permissions(run, fs::status(p.dir).permissions(), ec);
    if (!ec) {
        for (const fs::directory_entry& entry : fs::directory_iterator(p.dir, ec)) {
            const fs::path leaf = entry.path().filename();
            if (leaf == ".stdout" || leaf == ".stderr")
                continue;
            fs::copy(entry.path(), run / leaf, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec)
                break;
        }
    }
    if (ec) {
        why = "cannot copy what an unprivileged run needs to " + stage.string() + ": " + ec.message();
        fs::remove_all(stage, ec);
        return {};
    }
    p.argv[0] = (bin / program.filename()).string();
    return stage;
}

// What the run made or changed in the copy of its folder goes back to the
// caller's folder (links stay as they were: the programs make none).
inline void unstage_unprivileged_run(const std::filesystem::path& stage, const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(stage / "run", ec)) {
        if (entry.is_symlink())
            continue;
        std::error_code copied;
        fs::copy(entry.path(), fs::path(dir) / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, copied);
        if (copied)
            ADD_FAILURE() << "cannot copy " << entry.path() << " back: " << copied.message();
    }
    fs::remove_all(stage, ec);
}

// Runs a program with standard input from /dev/null, or from the feed.
inline Outcome run_program(ProgramRun p)
{
    std::string out_path = p.dir + "/.stdout", err_path = p.dir + "/.stderr";
    int pipe_fds[2] = {-1, -1};
    if ((p.stdout_pipe || p.stdout_reader_gone) && pipe(pipe_fds) != 0)
        return {};
    if (p.stdout_reader_gone) {
        close(pipe_fds[0]);
        pipe_fds[0] = -1;
    }
    int err_fds[2] = {-1, -1};
    if (p.stderr_pipe && pipe(err_fds) != 0)
        return {};
    int feed_fds[2] = {-1, -1};
    if (p.feed_stdin && pipe(feed_fds) != 0)
        return {};
    const bool feeding = p.feed_stdin || !p.feed_fifo.empty();
    const bool drop = p.no_permissions && geteuid() == 0;
    if (p.no_null_device && !drop) {
        Outcome r;
        r.cannot_run = "only root can bind a file over /dev/null, for a run that then drops to another user";
        return r;
    }
    // Outside the folder the run gets, which holds nothing else of the test.
    const std::string blocked = p.dir + "/../.blocked_null_" + std::to_string(getpid());
    if (p.no_null_device) {
        write_text(blocked, "");
        chmod(blocked.c_str(), 0);
    }
    std::filesystem::path stage;
    std::string run_dir = p.dir;
    // Tells the parent that the drop failed; closed unread by a successful exec.
    int drop_report[2] = {-1, -1};
    if (drop) {
        Outcome r;
        if (pipe2(drop_report, O_CLOEXEC) != 0)
            r.cannot_run = std::string("no pipe for an unprivileged run: ") + std::strerror(errno);
        else
            stage = stage_unprivileged_run(p, r.cannot_run);
        if (stage.empty()) {
            for (int fd : {pipe_fds[0], pipe_fds[1], err_fds[0], err_fds[1], drop_report[0], drop_report[1]})
                if (fd >= 0)
                    close(fd);
            return r;
        }
        run_dir = (stage / "run").string();
    }
    pid_t pid = fork();
    if (pid == 0) {
        // As from a shell that has not ignored it.
        std::signal(SIGPIPE, SIG_DFL);
        if (p.no_null_device &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(blocked.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0)) {
            const char failed = 2;
            (void)!write(drop_report[1], &failed, 1);
            _exit(126);
        }
        if (p.file_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(p.file_limit), static_cast<rlim_t>(p.file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        }
        if (p.watchdog_seconds)
            alarm(p.watchdog_seconds);
        int in = p.feed_stdin ? feed_fds[0] : open("/dev/null", O_RDONLY);
        if (p.feed_stdin)
            close(feed_fds[1]);
        int out = p.stdout_pipe || p.stdout_reader_gone ? pipe_fds[1]
                  : p.stdout_file.empty()                ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                                         : open(p.stdout_file.c_str(), p.stdout_flags | O_CREAT, 0644);
        int err = p.stderr_pipe            ? err_fds[1]
                  : p.stderr_file.empty() ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                          : open(p.stderr_file.c_str(), p.stderr_flags | O_CREAT, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(p.stderr_on_stdout ? out : err, 2);
        // The program starts with standard input, output and error alone, as
        // from a shell: no handle of this process can be reached through it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != drop_report[1])
                close(fd);
        for (int fd : p.closed)
            close(fd);
        if (chdir(run_dir.c_str()) != 0)
            _exit(127);
        if (p.no_permissions)
            umask(0777);
        if (p.open_files_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(p.open_files_limit), static_cast<rlim_t>(p.open_files_limit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (drop && (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0)) {
            const char failed = 1;
            (void)!write(drop_report[1], &failed, 1);
            _exit(126);
        }
        std::vector<char*> a, e;
        for (auto& s : p.argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : p.env)
            e.push_back(s.data());
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    pid_t feeder = feeding ? start_feed(p, feed_fds[1]) : -1;
    if (p.feed_stdin) {
        close(feed_fds[0]);
        close(feed_fds[1]);
    }
    Outcome r;
    if (pipe_fds[1] >= 0)
        close(pipe_fds[1]);
    if (err_fds[1] >= 0)
        close(err_fds[1]);
    // Both pipes read as they fill, so that neither writer waits on the other.
    struct Reader {
        int fd;
        std::string* into;
    } readers[2] = {{p.stdout_pipe ? pipe_fds[0] : -1, &r.out}, {err_fds[0], &r.err}};
    for (;;) {
        pollfd polled[2];
        nfds_t count = 0;
        for (const Reader& reader : readers)
            if (reader.fd >= 0)
                polled[count++] = {reader.fd, POLLIN, 0};
        if (count == 0 || poll(polled, count, -1) < 0)
            break;
        for (nfds_t i = 0; i < count; ++i) {
            if (!polled[i].revents)
                continue;
            for (Reader& reader : readers) {
                if (reader.fd != polled[i].fd)
                    continue;
                char chunk[4096];
                const ssize_t n = read(reader.fd, chunk, sizeof chunk);
                if (n > 0) {
                    reader.into->append(chunk, static_cast<size_t>(n));
                } else {
                    close(reader.fd);
                    reader.fd = -1;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (feeder > 0)
        finish_feed(p, feeder);
    r.signalled = !WIFEXITED(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (drop) {
        close(drop_report[1]);
        char failed = 0;
        if (read(drop_report[0], &failed, 1) == 1)
            r.cannot_run = failed == 2 ? "this machine lets no process bind a file over /dev/null in a mount "
                                         "namespace of its own"
                                       : "this machine lets no process drop from root to uid " +
                                             std::to_string(UNPRIVILEGED_ID);
        close(drop_report[0]);
        unstage_unprivileged_run(stage, p.dir);
    }
    if (!p.stdout_pipe && !p.stdout_reader_gone && p.stdout_file.empty())
        r.out = read_text(out_path);
    if (!p.stderr_pipe && p.stderr_file.empty())
        r.err = read_text(err_path);
    if (p.no_null_device)
        unlink(blocked.c_str());
    return r;
}

// An absolute path of exactly length characters under folder (absolute): a
// file in a chain of new folders, each name within the platform's limit.
inline std::string deep_path(const std::string& folder, size_t length)
{
    std::string path = folder + "/deep";
    std::filesystem::remove_all(path);
    while (length - path.size() - 1 > 200)
        path += "/" + std::string(199, 'd');
    std::filesystem::create_directories(path);
    return path + "/" + std::string(length - path.size() - 1, 'n');
}

// Removes the first line of s when it begins with prefix (the strings
// database's "Using ..." line comes before anything of the program's).
inline void drop_first_line(std::string& s, const std::string& prefix)
{
    if (s.rfind(prefix, 0) == 0)
        s.erase(0, s.find('\n') + 1);
}

} // namespace test_support
