// Stand-ins for what the original platform did and Linux does otherwise.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file the program opens later takes its place. The first
// thing every program does; ends it with status 1 when it cannot.
void platform_open_standard_handles();
// Whether standard handle fd (0 to 2) was closed when the program started.
bool platform_standard_handle_was_closed(int fd);

// Environment lookup with the name matched in any case (the value as given).
const char* platform_getenv(const char* name);

// open(2) for reading in binary mode; a directory counts as not opened,
// with errno EISDIR.
int platform_open_read(const char* path);
// fopen for reading; a directory counts as not opened, with errno EISDIR.
FILE* platform_fopen_read(const char* path, const char* mode);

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
