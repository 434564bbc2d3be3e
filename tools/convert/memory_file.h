// Files read whole into memory and kept under their names for the run.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// Room for any name the system can open.
constexpr size_t MEMORY_FILE_NAME_SIZE = PATH_MAX;

struct MemoryFile {
    char name[MEMORY_FILE_NAME_SIZE];  // empty: a free node
    uint8_t* begin;
    uint8_t* end;
    int32_t length;
    MemoryFile* next;
};

extern MemoryFile* memory_files;

// Loads name (from the current directory, then under SADIR when it is not a
// full path), or returns the node already holding it. Ends the program on
// any failure.
MemoryFile* load_memory_file(const char* name);

// 0 when the file was read whole, 1 when it cannot be opened. A pipe or a
// FIFO is read to its end. A file that holds nothing ends the program.
int read_whole_file(const char* name, uint8_t** data, int32_t* length);

// Frees every loaded file; returns how many.
int release_memory_files();

[[noreturn]] void memory_file_fatal(const char* text);
