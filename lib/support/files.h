// Directory search and file opening.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

extern const char* ssdir_path;
extern const char* sfdir_path;
extern const char* sadir_path;
extern const char* incdir_path;
extern const char* last_open_path;

// Names and joined paths up to the platform's limit, PATH_MAX - 1
// characters; a longer one cannot be opened anyway.
constexpr size_t PATH_BUFFER_SIZE = PATH_MAX;
extern char path_buffer[PATH_BUFFER_SIZE];
extern char unquoted_name[PATH_BUFFER_SIZE];

void read_directory_variables();
int is_full_path(const char* name);
// Returns path_buffer, or null when the joined path does not fit it.
const char* join_path(const char* directory, const char* name);
// Returns unquoted_name (cut to PATH_BUFFER_SIZE - 1 characters; see
// strip_quotes_fits).
const char* strip_quotes(const char* name);
// Whether the unquoted copy of name fits unquoted_name.
bool strip_quotes_fits(const char* name);

// Opens name as given, then under SSDIR and SFDIR; -1 when none opens.
int find_sound_for_read(const char* name);
// The same search opening regular files only: where it would open a FIFO
// or a device it gives -1, for opening a FIFO only to look at it would wait
// for a writer or take what one writes from the open that reads it.
int find_regular_sound_for_read(const char* name);
// The path the search would open for name when that is a pipe, a FIFO or
// a socket, found without opening it; else null.
const char* sound_input_pipe(const char* name);
// The same, but a name that is not a full path and is found nowhere ends
// the program, naming the first place that held a file or folder of the
// name which could not be opened, and why, when there was one.
int open_sound_for_read(const char* name);
int open_for_write(const char* name, int mode);
FILE* open_text_for_read(const char* name);
