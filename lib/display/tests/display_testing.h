// Shared set-up for the display tests: the strings database, captured
// console output with its log copy, and standard input from given keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "console.h"
#include "strings_database.h"

inline void open_test_database()
{
    static bool opened = false;
    if (opened)
        return;
    char a0[] = "test", a1[] = "-j", a2[] = MORVEL_DB;
    char* argv[] = {a0, a1, a2, nullptr};
    open_strings_database(3, argv);
    // Each key read takes one byte from descriptor 0, so the tests can
    // swap what standard input holds and count what was read.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    opened = true;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string read_stream(FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// Standard input read from a file holding keys, for one test.
struct KeysOnStdin {
    std::string path;
    int saved = -1;
    explicit KeysOnStdin(const std::string& keys)
    {
        path = testing::TempDir() + "/display_keys.txt";
        std::ofstream(path, std::ios::binary) << keys;
        saved = dup(STDIN_FILENO);
        int fd = open(path.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
        std::clearerr(stdin);
    }
    long consumed() const { return static_cast<long>(lseek(STDIN_FILENO, 0, SEEK_CUR)); }
    ~KeysOnStdin()
    {
        dup2(saved, STDIN_FILENO);
        close(saved);
        std::clearerr(stdin);
    }
};
