// What the AIFF and AIFF-C modules share: the walk over the chunks of a FORM
// file, the chunks both forms read alike (MARK, INST, SSND, PEAK), and the
// pieces both headers are written with. Each reader keeps its own rules for
// its other chunks and for where its walk ends.
#pragma once

#include <cstdint>
#include <vector>

#include "peak.h"
#include "records.h"

// 1 when the word, as read from the file, holds the bytes "FORM".
int is_form_id(uint32_t word);
// Peeks at the form type after the first word: 1 when it is form_type. The
// position is kept.
int file_has_form_type(int fd, const char* form_type);

// How the two forms differ in the chunks they share.
struct FormRules {
    const char* form_type;  // "AIFF" or "AIFC"
    int not_form;           // message: the first word is not "FORM"
    int not_form_type;      // message: the form type is another
    int file_type;          // of the sample data an SSND chunk gives
    PeakMessages peak;
    // INST (and the AIFF-C "pErF" chunk) fill one record per file; without
    // it every INST chunk makes a new record.
    bool one_instrument;
    // Markers are looked up only for a loop whose mode is not 0.
    bool only_set_loops;
    int dropped_record;  // message: the loops dropped the record
};

struct AiffMarker {
    uint16_t id;
    uint32_t position;
};

constexpr int AIFF_INST_BYTES = 20;

// One reading of a FORM file.
struct FormWalk {
    int fd;
    const char* name;
    SoundHeader* header;
    SoundInput* input;
    const FormRules* rules;
    int64_t form_size;
    int64_t file_length;
    // The chunk in hand: its ID and size, where its data starts, and where
    // the next chunk header is.
    uint8_t id[4];
    uint32_t size;
    int64_t start;
    int64_t next;
    bool comm, ssnd, mark, inst_read, resolved;
    // Whether the COMM and SSND chunks lie within the FORM size.
    bool comm_held, ssnd_held;
    std::vector<AiffMarker> markers;
    uint8_t inst[AIFF_INST_BYTES];
    // The loops as resolved, printed also when they dropped the record.
    InstrumentInfo loops;
};

// Checks the first word and the form type (ending the program with the
// form's messages) and starts the walk after them.
FormWalk start_form_walk(int fd, const char* name, SoundHeader* header, uint32_t first_word,
                         SoundInput* input, const FormRules& rules);
// Reads the next chunk header into w; false when the walk ends: fewer than 8
// bytes are left, or the FORM chunk that holds the COMM and SSND chunks
// ends. A FORM size that is 0 or too small to hold them (an unfinished or
// streaming write leaves it so) lets the walk go on to the end of the file,
// up to an ID that is not text once both are found.
bool next_form_chunk(FormWalk& w);
// Marks the COMM chunk in hand as read.
void comm_chunk_read(FormWalk& w);
// Moves to the next chunk header: false when the chunk reaches past the end
// of the file, which ends the walk; a seek that does not land there ends the
// program with failure.
bool seek_next_form_chunk(FormWalk& w, const char* failure);
// Reads a MARK, INST, SSND or PEAK chunk; false, reading nothing, for any
// other chunk.
bool read_shared_form_chunk(FormWalk& w);
// The file's instrument record, made when it has none yet.
InstrumentInfo* form_instrument(FormWalk& w);
// Resolves the INST loops against the markers; a failed check drops the
// record with the form's message.
void resolve_form_loops(FormWalk& w);

// After the walk. The frames of the sample data; a file without COMM or SSND
// chunk ends the program.
int form_frames(const FormWalk& w);
// The INST line, then the resolved loops or message 86.
void print_form_instrument(const FormWalk& w);
// Leaves the file at the first sample byte.
void seek_form_data(const FormWalk& w);

// Writing a FORM file's header. The FORM header of a new file, size 0.
void put_form_header(uint8_t* p, const char* form_type);
// The 26 bytes both COMM chunks begin with: ID, size, channels, 0 frames,
// bits and rate.
void put_comm_fields(uint8_t* p, uint32_t size, int channels, int sample_bytes, double rate);
// The SSND chunk header of a new file: size, offset and block size 0.
void put_ssnd_header(uint8_t* p);
// The sizes an update writes into the FORM header, the COMM chunk and the
// SSND chunk header, end being the end of the data.
void put_form_sizes(uint8_t* form, uint8_t* comm, uint8_t* ssnd, int64_t end, int data_bytes,
                    int32_t frame_bytes);
