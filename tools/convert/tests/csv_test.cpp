#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "csv.h"

namespace {

FILE* stream_of(const std::string& text)
{
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

struct Field {
    double value;
    int separator;
};

template <typename Read>
std::vector<Field> fields_of(const std::string& text, Read read)
{
    FILE* f = stream_of(text);
    std::vector<Field> got;
    for (;;) {
        int separator;
        double value = read(f, &separator);
        got.push_back({value, separator});
        if (separator == 0 || separator == CSV_FIELD_TOO_LONG)
            break;
    }
    std::fclose(f);
    return got;
}

void expect_fields(const std::string& text, const std::vector<Field>& got,
                   const std::vector<Field>& want)
{
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].value, want[i].value) << text << " field " << i;
        EXPECT_EQ(got[i].separator, want[i].separator) << text << " field " << i;
    }
}

// A carriage return ends the number but stays out of the separator; the end
// of input ends the last field like a separator.
TEST(ReadCsvFloat, FieldsSeparatorsAndEnd)
{
    struct Case {
        std::string text;
        std::vector<Field> want;
    } cases[] = {
        {"0.5,1e3\n-2", {{0.5, ','}, {1000, '\n'}, {-2, 0}}},
        {"0.5\r", {{0.5, 0}}},
        {"0.5\r\n", {{0.5, '\n'}, {0, 0}}},
        {",\n", {{0, ','}, {0, '\n'}, {0, 0}}},
        {"  7 junk,x\n", {{7, ','}, {0, '\n'}, {0, 0}}},
        {"", {{0, 0}}},
        {"0.333333\n", {{static_cast<float>(0.333333), '\n'}, {0, 0}}},
    };
    for (auto& c : cases)
        expect_fields(c.text, fields_of(c.text, [](FILE* f, int* s) { return read_csv_float(f, s); }),
                      c.want);
}

// A carriage return is dropped before the field is converted, byte 26 ends
// the input as its end does, and values keep their low 32 bits however many
// digits they have.
TEST(ReadCsvInt, FieldsSeparatorsAndEnd)
{
    struct Case {
        std::string text;
        std::vector<Field> want;
    } cases[] = {
        {"1,-2,+3\n", {{1, ','}, {-2, ','}, {3, '\n'}, {0, 0}}},
        {"1\r\n2\r\n", {{1, '\n'}, {2, '\n'}, {0, 0}}},
        {" 12 34,abc,,\n", {{12, ','}, {0, ','}, {0, ','}, {0, '\n'}, {0, 0}}},
        {"5\n\x1a" "6\n", {{5, '\n'}, {0, 0}}},
        {"4294967297,-4294967295\n", {{1, ','}, {1, '\n'}, {0, 0}}},
        {"5,6", {{5, ','}, {6, 0}}},
        {"5\x1a", {{5, 0}}},
    };
    for (auto& c : cases)
        expect_fields(c.text, fields_of(c.text, [](FILE* f, int* s) { return read_csv_int(f, s); }),
                      c.want);
}

// The field buffer holds 99 characters: one more is refused, not overrun.
TEST(ReadCsvField, LongestField)
{
    for (auto read : {+[](FILE* f, int* s) { return double{read_csv_float(f, s)}; },
                      +[](FILE* f, int* s) { return double(read_csv_int(f, s)); }}) {
        FILE* f = stream_of(std::string(98, '0') + "1," + std::string(100, '0') + ",");
        int separator;
        EXPECT_EQ(read(f, &separator), 1.0);
        EXPECT_EQ(separator, ',');
        read(f, &separator);
        EXPECT_EQ(separator, CSV_FIELD_TOO_LONG);
        std::fclose(f);
    }
}

} // namespace
