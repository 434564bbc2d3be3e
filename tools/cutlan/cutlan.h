// cutlan: copies a section of a soundfile, chosen by time or by sample
// frame, into a new soundfile of the same type, format, channels and rate.
#pragma once

#include <cstdint>

#include "records.h"

// A section parameter is in force when it is 0 or more.
constexpr int32_t SECTION_UNSET = -1;
constexpr float SECTION_UNSET_TIME = -1.0f;

constexpr int32_t HEARTBEAT_NONE = 0;
constexpr int32_t HEARTBEAT_SPINNER = 1;
constexpr int32_t HEARTBEAT_DOTS = 2;
constexpr int32_t HEARTBEAT_COUNT = 3;
constexpr int32_t HEARTBEAT_BELL = 4;  // and any other value

extern int32_t start_sample;
extern float start_time;
extern int32_t end_sample;
extern float end_time;
extern float duration;
extern int32_t sample_count;  // counted down by copy_section

extern SoundInput* input_sound;
extern int32_t copy_channels;
extern int32_t rewrite_each_block;
extern int32_t beep_at_end;
extern int32_t verbose;
extern int32_t heartbeat_style;

// Writes the text, then the usage lines, on standard error; exits with 1.
[[noreturn]] void cutlan_usage(const char* text);
