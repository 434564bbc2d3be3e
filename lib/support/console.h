// Console output with a copy to the log file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format.h"

extern FILE* log_file;

// Numbered input sound files have no table in any program; kept for the
// sound-input code, which names such inputs by their pattern.
extern int32_t name_table_count;
extern const char** name_table;

// Writes text to stream and to log_file when it is set; returns the
// characters written by the last write.
int write_with_log(FILE* stream, const std::string& text);

template <typename... Args>
int print_stdout(const char* format, Args... args)
{
    return write_with_log(stdout, format_string(format, args...));
}

template <typename... Args>
int print_stderr(const char* format, Args... args)
{
    return write_with_log(stderr, format_string(format, args...));
}

// Standard error with no log copy (the phase-vocoder text converters).
template <typename... Args>
int print_stderr_only(const char* format, Args... args)
{
    std::string text = format_string(format, args...);
    return static_cast<int>(std::fwrite(text.data(), 1, text.size(), stderr));
}

void input_status_hook(const char* text);

// An output of the run is the file that standard output (out), standard
// error (err) or both go to: from here on the console text of that stream
// goes to the other one, or nowhere when both go there. What standard
// output holds still unwritten goes the same way. False, with errno set,
// when nowhere (/dev/null) cannot be opened.
bool keep_console_off_output(bool out, bool err);

// main of the analysis tools: opens the strings database with the program's
// arguments, then returns what the tool's own main routine returns.
int run_analysis_tool(int argc, char** argv, int (*tool_main)(int, char**));
