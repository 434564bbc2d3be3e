// Helpers the test programs share that need no library: whole files, a
// scratch directory per test, and a built program run with its status and
// output captured.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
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
};

struct ProgramRun {
    std::vector<std::string> argv;  // argv[0] the program's path
    std::vector<std::string> env;   // the whole environment
    std::string dir;                // runs here; .stdout and .stderr go here
    long file_limit = -1;           // RLIMIT_FSIZE in bytes
    bool no_permissions = false;    // umask 0777, and not as root
    bool stdout_pipe = false;       // standard output a pipe instead of a file
};

// Runs a program with standard input from /dev/null.
inline Outcome run_program(ProgramRun p)
{
    std::string out_path = p.dir + "/.stdout", err_path = p.dir + "/.stderr";
    int pipe_fds[2] = {-1, -1};
    if (p.stdout_pipe && pipe(pipe_fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (p.file_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(p.file_limit), static_cast<rlim_t>(p.file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        }
        int in = open("/dev/null", O_RDONLY);
        int out = p.stdout_pipe ? pipe_fds[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (p.stdout_pipe)
            close(pipe_fds[0]);
        if (chdir(p.dir.c_str()) != 0)
            _exit(127);
        if (p.no_permissions) {
            umask(0777);
            // The access test always passes for root.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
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
    Outcome r;
    if (p.stdout_pipe) {
        close(pipe_fds[1]);
        char chunk[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
            r.out.append(chunk, static_cast<size_t>(n));
        close(pipe_fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.signalled = !WIFEXITED(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!p.stdout_pipe)
        r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
}

// Removes the first line of s when it begins with prefix (the strings
// database's "Using ..." line comes before anything of the program's).
inline void drop_first_line(std::string& s, const std::string& prefix)
{
    if (s.rfind(prefix, 0) == 0)
        s.erase(0, s.find('\n') + 1);
}

} // namespace test_support
