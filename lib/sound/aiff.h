// AIFF headers: reading, writing and completing at close.
#pragma once

#include <cstdint>
#include <vector>

#include "records.h"

int is_form_id(uint32_t word);
// Peeks at the form type after the first word; the position is kept.
int file_is_aiff(int fd);
int read_aiff_header(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                     SoundInput* input);
// Returns the header length.
int write_aiff_header(int fd, int sample_bytes, int channels, double rate);
// Returns the end of the file, where it leaves the position.
int update_aiff_header(int fd, int data_bytes, int verbose);

// Shared with the AIFF-C reader.

// Peeks at the form type: 1 when it is form_type.
int file_has_form_type(int fd, const char* form_type);

struct AiffMarker {
    uint16_t id;
    uint32_t position;
};
// Reads the body of a MARK chunk of size bytes (the file just after the chunk
// header); a count that cannot fit the chunk ends the program.
std::vector<AiffMarker> read_aiff_markers(int fd, const char* name, uint32_t size,
                                          SoundInput* input);

constexpr int AIFF_INST_BYTES = 20;
// Reads the INST body into inst; a chunk too short ends the program.
void read_aiff_inst(int fd, const char* name, uint32_t size, SoundInput* input, uint8_t* inst);
// base_frequency and gain from the INST bytes.
void set_aiff_inst_values(const uint8_t* inst, InstrumentInfo* info);
// Fills the loop modes and bounds of info from the INST bytes and the
// markers; returns the message number of the first failed check, or 0.
// only_set_loops: look markers up only for a loop whose mode is not 0.
int resolve_aiff_loops(const uint8_t* inst, const std::vector<AiffMarker>& markers,
                       InstrumentInfo* info, bool only_set_loops);
// Messages 81/82 for the INST bytes; 88, 80, 87, 80 for resolved loops.
void print_aiff_inst_line(const uint8_t* inst);
void print_aiff_loops(const InstrumentInfo& loops);
