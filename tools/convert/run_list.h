// The run-list analysis file: signed 16-bit little-endian values in runs,
// each run ended by RUN_END; no header.
#pragma once

#include <cstdint>

constexpr int16_t RUN_END = 32767;

[[noreturn]] void print_usage();
