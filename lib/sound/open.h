// Opening a sound input: naming and opening the file, reconciling the
// request with its header, reporting it, and skipping to the begin time.
#pragma once

#include "records.h"

// Names an input whose request has none (first entry); no program sets it.
extern const char** default_input_names;
// The data offset of the last input opened (0 without a header record).
extern int block_data_offset;

// The system's reason (an errno value) that the last open_sound_input could
// not open its file; 0 when it opened the file or tried none.
extern int input_open_error;
// Whether the last open that gave -1 refused what was asked of it or what
// the file holds rather than failed to open it: error_text is then the whole
// message (a time or rate out of range, a begin past the end of any file, a
// name longer than a path, samples of a format these readers do not convert).
extern bool input_refused;

// Returns the file handle, or -1 with the reason in error_text.
int open_sound_input(SoundInput* input);

// The analysis tools' front end: makes the SoundInput (stored through
// result), opens it in tool mode and fixes frames_to_read. Writes the
// duration back when it was 0. Returns the handle or -1.
int open_analysis_input(const char* name, SoundInput** result, float* begin, float* duration,
                        float* rate, int channel);

// Opens name as cutlan and hullox read their input: all channels, no begin
// skip, no format request, not in tool mode. Makes the SoundInput (stored
// through result) and sets frames_to_read to every frame, -1 when the header
// does not tell. Returns the handle, or -1 with the reason in error_text.
int open_whole_sound(const char* name, SoundInput** result);
