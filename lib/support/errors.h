// Fatal errors, warnings and memory that stops the program when it runs out.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "format.h"

// Room for a message that names two files at the path limit with their
// reasons: a name a program could open is never cut.
constexpr size_t ERROR_TEXT_SIZE = 2 * PATH_MAX + 512;
extern char error_text[ERROR_TEXT_SIZE];

constexpr int32_t MESSAGE_WARNINGS = 4;
extern int32_t message_level;

[[noreturn]] void fatal_error(const char* text);
[[noreturn]] void fatal_error_formatted(const char* format, const char* argument);

// Formats into error_text, cut to its ERROR_TEXT_SIZE - 1 characters.
template <typename... Args>
void format_error_text(const char* format, Args... args)
{
    format_into(error_text, sizeof error_text, format, args...);
}

void warning(const char* text);

void* allocate(size_t size);
void* allocate_zeroed(size_t size);
void* reallocate(void* block, size_t size);
[[noreturn]] void out_of_memory(size_t size);
void release_memory(void* block);
