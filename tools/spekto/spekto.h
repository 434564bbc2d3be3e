// spekto: phase-vocoder analysis of one channel of a soundfile into a
// phase-vocoder analysis file. The command line, the set-up and the settings
// the frame loop reads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vectors.h"

extern int32_t frame_size;       // N, a power of two from 16 to 65536
extern int32_t frame_increment;  // the hop, 1 to N/2
extern int32_t frame_bytes;      // (N/2 + 1) AnalysisBin records
extern int32_t hold_counter;     // frames in a row below the display scale
extern int32_t hold_limit;       // frames the display scale is held (-G)
extern int32_t verbose_listing;  // -v, -V
extern FILE* verbose_file;       // standard output, or the file of -V
extern const Complex* fft_twiddles;
// The output name, for the message of a failed write.
extern const char* analysis_file_name;
// True while the frame loop's progress numbers wait for their line end.
extern bool progress_line_open;

// Never returns: exit status 0 after a complete analysis, 1 otherwise.
[[noreturn]] int spekto_main(int argc, char** argv);
// Usage, option and input errors, and refused output names: the text, the
// usage, exit status 1.
[[noreturn]] void spekto_error(const char* text);

// Writes count bytes to fd, or ends the program with status 1.
void write_analysis(int fd, const void* bytes, size_t count);
// Ends the program with status 1: message (three text values) with the name
// of the file a write failed on, the system's reason and what became of the
// file, on a line of its own.
[[noreturn]] void write_failed(int message, const char* name, int reason);
// Ends the program when a write to the -V listing or the -- log has failed.
void check_listing_and_log();
