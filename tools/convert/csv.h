// Fields of the comma-separated text forms: a field ends at a comma, a line
// feed or the end of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A field holds at most CSV_FIELD_SIZE - 1 characters.
constexpr size_t CSV_FIELD_SIZE = 100;
// The separator stored for a field too long for the field buffer; the field
// is then neither converted nor read to its end.
constexpr int CSV_FIELD_TOO_LONG = -1;

// Reads bytes as they are (carriage returns stay in the field and end the
// number). Stores ',' or '\n' through separator, or 0 when the end of input
// ended the field; the field is converted either way.
float read_csv_float(FILE* stream, int* separator);

// Reads through the text-stream reader (carriage returns dropped, byte 26
// ends the input). The result is the field's decimal number modulo 2^32.
int32_t read_csv_int(FILE* stream, int* separator);

// Whether the field last read held nothing but white space: an empty line,
// or only the end of input.
bool csv_field_was_blank();

// Whether the field last read held no character at all (read_csv_int has
// dropped the carriage returns before).
bool csv_field_was_empty();
