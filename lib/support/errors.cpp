/*
 * Ends the program with status 1 on a fatal error, and wraps the allocation calls so that running
 * out of memory ends it too. Formatted messages share error_text, so each one overwrites the last.
 */
#include "errors.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "console.h"
#include "platform.h"
#include "strings_database.h"

char error_text[ERROR_TEXT_SIZE];
int32_t message_level = 0;

void fatal_error(const char* text)
{
    // Passed as an argument, so a percent sign inside text is printed and not read as a format.
    print_stdout("%s\n", text);
    if (log_file)
        std::fflush(log_file);
    std::exit(1);
}

void fatal_error_formatted(const char* format, const char* argument)
{
    format_error_text(format, argument);
    fatal_error(error_text);
}

void warning(const char* text)
{
    // The level is a set of bits: 6 contains the warning bit 4 and prints, 3 does not.
    if (message_level & MESSAGE_WARNINGS)
        print_stdout(message_text(526), text);
}

void out_of_memory(size_t size)
{
    // Nothing here may need memory it cannot have: a failure would come back
    // here and never end. The fixed text serves when the database's can't.
    static bool stopping = false;
    const char* text = stopping ? nullptr : message_text_if_memory(989);
    stopping = true;
    if (text) {
        try {
            print_stderr(text, size);
            std::exit(1);
        } catch (const std::bad_alloc&) {
        }
    }
    char fixed[80];
    // A 64-bit size has at most 20 digits, which makes at most 58 characters, so n stays below the
    // buffer's size.
    int n = std::snprintf(fixed, sizeof fixed, "cannot allocate %zu bytes: out of memory\n", size);
    std::fwrite(fixed, 1, static_cast<size_t>(n), stderr);
    if (log_file)
        std::fwrite(fixed, 1, static_cast<size_t>(n), log_file);
    std::exit(1);
}

void* allocate(size_t size)
{
    void* block = platform_malloc(size);
    if (!block)
        out_of_memory(size);
    return block;
}

void* allocate_zeroed(size_t size)
{
    void* block = platform_calloc(size);
    // A null result for size 0 is handed back to the caller, whereas allocate ends the program on
    // any null.
    if (!block && size != 0)
        out_of_memory(size);
    return block;
}

void* reallocate(void* block, size_t size)
{
    void* resized = platform_realloc(block, size);
    if (!resized)
        out_of_memory(size);
    return resized;
}

void release_memory(void* block)
{
    std::free(block);
}
