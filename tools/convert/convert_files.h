// The input and the output of a converter: the input is opened and the
// output's name claimed before anything is read, the output made and
// emptied only once the input's header has passed its checks.
#pragma once

#include <cstdio>
#include <string>

struct ConverterTexts {
    // Writes a message to standard error, with the log copy or without it.
    void (*say)(const std::string& text);
    const char* input_failed;   // a format for the input's name and the reason
    const char* output_failed;  // a format for the output's name and the reason
    int pipe_refused;           // message for an input from a pipe or a FIFO; 0: read it
    // A format for the output's name, the reason and what became of the file.
    const char* write_failed;
};

// The two ways the converters write to standard error.
void say_with_log(const std::string& text);
void say_without_log(const std::string& text);

// Opens input for reading and keeps output from being it, the strings
// database or any other file of the run; ends the program with status 1
// when either fails.
FILE* open_converter_input(const char* input, const char* output, const ConverterTexts& texts);

// Makes or opens output and empties it, or ends the program with status 1.
FILE* create_converter_output(const char* output, const ConverterTexts& texts);

// A write to output failed for reason: says so and what became of the
// file, and ends the program with status 1.
[[noreturn]] void converter_write_failed(const char* output, int reason, const ConverterTexts& texts);

// Closes out, the stream of output, or ends the program as a failed write
// when one of its writes or the close failed.
void close_converter_output(FILE* out, const char* output, const ConverterTexts& texts);
