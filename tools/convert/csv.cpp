#include "csv.h"

#include <cstdlib>

#include "platform.h"

namespace {

bool field_blank = true;
size_t field_length = 0;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int read_field(FILE* stream, int (*next)(FILE*), char (&field)[CSV_FIELD_SIZE])
{
    size_t length = 0;
    field_blank = true;
    field_length = CSV_FIELD_SIZE;
    for (;;) {
        int c = next(stream);
        if (c == EOF || c == ',' || c == '\n') {
            field[length] = '\0';
            field_length = length;
            return c == EOF ? 0 : c;
        }
        if (length == CSV_FIELD_SIZE - 1)
            return CSV_FIELD_TOO_LONG;
        field[length++] = static_cast<char>(c);
        field_blank = field_blank && is_space(static_cast<char>(c));
    }
}

} // namespace

float read_csv_float(FILE* stream, int* separator)
{
    char field[CSV_FIELD_SIZE];
    *separator = read_field(stream, std::fgetc, field);
    if (*separator == CSV_FIELD_TOO_LONG)
        return 0.0f;
    return static_cast<float>(std::strtod(field, nullptr));
}

int32_t read_csv_int(FILE* stream, int* separator)
{
    char field[CSV_FIELD_SIZE];
    *separator = read_field(stream, text_getc, field);
    if (*separator == CSV_FIELD_TOO_LONG)
        return 0;
    const char* p = field;
    while (is_space(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Wrapping arithmetic: any number of digits is defined, and the low bits
    // are those of the exact value.
    uint32_t value = 0;
    // Stops at the first other character: "12x" gives 12, an empty field 0.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

bool csv_field_was_blank()
{
    return field_blank;
}

bool csv_field_was_empty()
{
    return field_length == 0;
}
