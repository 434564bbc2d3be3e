// polrin: the LPC text form to an LPC analysis file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "convert_files.h"
#include "errors.h"
#include "lpc.h"
#include "outputs.h"
#include "platform.h"
#include "strings_database.h"

namespace {

// The text read byte by byte with a few bytes of push-back, enough to give
// back an exponent mark and its sign that no digit follows.
struct Reader {
    FILE* stream;
    int pushed[4];
    int count;
};

int next(Reader& r)
{
    return r.count > 0 ? r.pushed[--r.count] : std::fgetc(r.stream);
}

void give_back(Reader& r, int c)
{
    if (c != EOF)
        r.pushed[r.count++] = c;
}

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

int skip_space(Reader& r)
{
    int c;
    while (is_space(c = next(r))) {
    }
    return c;
}

// White space, a sign and decimal digits, as "%ld" reads them; false when
// there is no number or it does not fit a 32-bit field.
bool scan_int32(Reader& r, int32_t* value)
{
    int c = skip_space(r);
    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = next(r);
    if (!is_digit(c))
        return false;
    int64_t v = 0;
    for (; is_digit(c); c = next(r)) {
        v = v * 10 + (c - '0');
        if (v > int64_t{INT32_MAX} + 1)
            return false;
    }
    give_back(r, c);
    v = negative ? -v : v;
    if (v > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// The longest decimal number at the front of the text, as "%f" reads it,
// but an "e" or "e+" that no digit follows stays in the text: it belongs to
// what comes after the number (the header text, after the third float).
// With ends_at_six_decimals a number ends after a sixth decimal, as polrut
// writes the third float right before the header text.
bool scan_float(Reader& r, float* value, bool ends_at_six_decimals = false)
{
    std::string number;
    int c = skip_space(r);
    if (c == '-' || c == '+') {
        number += static_cast<char>(c);
        c = next(r);
    }
    if (c == 'i' || c == 'I' || c == 'n' || c == 'N') {
        // The words printf writes for infinities and NaNs.
        for (int i = 0; i < 3; ++i, c = next(r))
            number += static_cast<char>(c);
        give_back(r, c);
        char* end = nullptr;
        *value = std::strtof(number.c_str(), &end);
        return *end == '\0';
    }
    bool digits = false;
    for (; is_digit(c); c = next(r), digits = true)
        number += static_cast<char>(c);
    if (c == '.') {
        number += '.';
        int decimals = 0;
        for (c = next(r); is_digit(c); c = next(r), digits = true) {
            number += static_cast<char>(c);
            if (++decimals == 6 && ends_at_six_decimals) {
                *value = std::strtof(number.c_str(), nullptr);
                return true;
            }
        }
    }
    if (!digits)
        return false;
    if (c == 'e' || c == 'E') {
        int mark = c, sign = EOF;
        c = next(r);
        if (c == '-' || c == '+') {
            sign = c;
            c = next(r);
        }
        if (is_digit(c)) {
            number += static_cast<char>(mark);
            if (sign != EOF)
                number += static_cast<char>(sign);
            for (; is_digit(c); c = next(r))
                number += static_cast<char>(c);
        } else {
            give_back(r, c);
            give_back(r, sign);
            c = mark;
        }
    }
    give_back(r, c);
    *value = std::strtof(number.c_str(), nullptr);
    return true;
}

bool expect_comma(Reader& r)
{
    return next(r) == ',';
}

bool read_header_line(Reader& r, LpcHeader& h)
{
    return scan_int32(r, &h.header_bytes) && expect_comma(r) && scan_int32(r, &h.magic) &&
           expect_comma(r) && scan_int32(r, &h.values_per_frame) && expect_comma(r) &&
           scan_int32(r, &h.frame_count) && expect_comma(r) && scan_float(r, &h.float_1) &&
           expect_comma(r) && scan_float(r, &h.float_2) && expect_comma(r) &&
           scan_float(r, &h.float_3, true);
}

template <typename T>
bool write_all(FILE* out, const T* data, size_t count)
{
    return std::fwrite(data, sizeof(T), count, out) == count;
}

FILE* input;
const char* input_name;

// A read that failed is reported as such, not as text that ended early.
void stop_if_read_failed()
{
    if (std::ferror(input)) {
        print_stderr(message_text(1811), input_name);
        exit_failure();
    }
}

} // namespace

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(argc, argv);
    if (argc != 3)
        exit_failure();
    const ConverterTexts texts{say_with_log, "Cannot open input file %s: %s\n",
                               "Cannot open output file %s: %s\n", 0,
                               "Failed to write output file %s: %s%s\n"};
    FILE* in = open_converter_input(argv[1], argv[2], texts);
    input = in;
    input_name = argv[1];

    Reader r{in, {}, 0};
    LpcHeader h{};
    if (!read_header_line(r, h)) {
        stop_if_read_failed();
        print_stderr("Failed to read LPC header\n");
        exit_failure();
    }
    // A header line that is no LPC header makes no file.
    if (h.magic != LPC_MAGIC) {
        print_stderr("Not an LPC header: its second value is %d, not 999\n", h.magic);
        exit_failure();
    }
    if (!lpc_header_sound(h)) {
        print_stderr("Not an LPC header: its size is below 28, or it has frames of a negative size\n");
        exit_failure();
    }
    FILE* out = create_converter_output(argv[2], texts);
    if (!write_all(out, &h, 1))
        converter_write_failed(argv[2], output_stream_error(out), texts);

    // Grown as the text arrives, so a header that announces more text than
    // the input holds takes no more memory than the input.
    std::string text;
    for (int32_t i = LPC_HEADER_BYTES; i < h.header_bytes; ++i) {
        int c = next(r);
        if (c == EOF) {
            stop_if_read_failed();
            print_stderr("Failed to read string\n");
            exit_failure();
        }
        text += static_cast<char>(c);
    }
    if (next(r) != '\n') {
        stop_if_read_failed();
        print_stderr("Failed to read string\n");
    }
    if (!write_all(out, text.data(), text.size()))
        converter_write_failed(argv[2], output_stream_error(out), texts);

    std::vector<float> frame;
    for (int32_t f = 0; f < h.frame_count && h.values_per_frame > 0; ++f) {
        frame.clear();
        for (int32_t v = 0; v < h.values_per_frame; ++v) {
            float value;
            if (!scan_float(r, &value)) {
                stop_if_read_failed();
                print_stderr("Failed to read LPC frame %d\n", f + 1);
                exit_failure();
            }
            next(r);  // the separator, whatever it is
            frame.push_back(value);
        }
        if (!write_all(out, frame.data(), frame.size()))
            converter_write_failed(argv[2], output_stream_error(out), texts);
    }

    close_converter_output(out, argv[2], texts);
    keep_outputs();
    return std::fclose(in);
}
