// Stand-ins for what the original platform did and Linux does otherwise.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The first thing every program does. Opens /dev/null on each of standard
// input, output and error that is closed, so that no file the program opens
// later takes its place; ends the program with status 1, saying why where it
// can, when it cannot. A write to a pipe whose reader has gone then fails
// rather than ending the program.
void platform_start_program();
// The word for standard handle fd (0 to 2) in "standard input", "standard
// output" and "standard error".
const char* platform_standard_stream_name(int fd);
// Whether standard handle fd (0 to 2) was closed when the program started.
bool platform_standard_handle_was_closed(int fd);
// The file standard handle fd (0 to 2) led to when the program started;
// null when it is not known (platform_start_program has not run).
const struct stat* platform_standard_handle_status(int fd);
// The kernel's limit on links followed in one lookup.
constexpr int PLATFORM_LINK_HOPS = 40;
// Replaces *name, a symbolic link, by its target; a relative target lies in
// the link's folder. False when name is no link that can be read.
bool platform_follow_link(std::string* name);
// The standard handle (0 to 2) that name leads to through this process's
// handle links (/dev/stdout, /dev/fd/1, /proc/self/fd/1, a link to one of
// them), or -1 when it leads to none.
int platform_standard_handle_named(const char* name);

// Environment lookup with the name matched in any case (the value as given).
const char* platform_getenv(const char* name);

// open(2) for reading in binary mode; a directory counts as not opened,
// with errno EISDIR.
int platform_open_read(const char* path);
// fopen for reading; a directory counts as not opened, with errno EISDIR.
FILE* platform_fopen_read(const char* path, const char* mode);

// A write stream whose bytes go to write(cookie, bytes, size), which
// returns the bytes it took (fewer only on failure), and whose close calls
// close(cookie). Buffered by buffer, of size bytes, by lines when lines is
// set. Null when it cannot be made.
FILE* platform_open_write_stream(void* cookie, ssize_t (*write)(void*, const char*, size_t),
                                 int (*close)(void*), char* buffer, size_t size, bool lines);

// Allocation where a request for 0 bytes yields no block.
void* platform_malloc(size_t size);
void* platform_calloc(size_t size);
void* platform_realloc(void* block, size_t size);

// Reads one character of a text stream as the original platform did:
// carriage returns are dropped and the byte 26 ends the stream. Returns EOF
// at the end.
int text_getc(FILE* stream);
// fgets over text_getc.
char* text_gets(char* buffer, int size, FILE* stream);
