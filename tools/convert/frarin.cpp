// frarin: the comma-separated text form to a phase-vocoder analysis file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "convert_files.h"
#include "csv.h"
#include "errors.h"
#include "outputs.h"
#include "platform.h"
#include "pvoc.h"
#include "pvoc_text.h"
#include "strings_database.h"

namespace {

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The title, its line end matching any run of white space.
bool match_title(FILE* in)
{
    // fgetc returns a byte as an unsigned value, so the title's characters are cast to match.
    for (const char* t = PVOC_TITLE_LINE; *t; ++t)
        if (std::fgetc(in) != static_cast<unsigned char>(*t))
            return false;
    int c;
    while (is_space(c = std::fgetc(in))) {
    }
    // The first character after the white space begins the values line, so it goes back for fscanf
    // to read.
    if (c != EOF)
        std::ungetc(c, in);
    return true;
}

// Where long has 64 bits, 2147483648 scans without complaint; it is refused here rather than cut
// to 32 bits.
bool fits_field(long value, int32_t* field)
{
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    *field = static_cast<int32_t>(value);
    return true;
}

bool read_values_line(FILE* in, PvocHeader& h)
{
    long v[9];
    // The "\n" that ends the format matches any run of white space, so the stream is left at the
    // first value of the first frame.
    if (std::fscanf(in, "%ld,%ld,%ld,%g,%ld,%ld,%ld,%ld,%ld,%g,%g,%ld\n", &v[0], &v[1], &v[2],
                    &h.Rate, &v[3], &v[4], &v[5], &v[6], &v[7], &h.MinFreq, &h.MaxFreq,
                    &v[8]) != 12)
        return false;
    // In the order of v, which passes over the three floats scanned straight into h: v[3] is
    // Channels, v[8] LogLin. A change to the format must be made here too.
    int32_t* fields[] = {&h.ByteOffset, &h.DataSize,    &h.dFormat,  &h.Channels, &h.FrameSize,
                         &h.FrameInc,   &h.BSize,       &h.frameFormat, &h.LogLin};
    for (int i = 0; i < 9; ++i)
        if (!fits_field(v[i], fields[i]))
            return false;
    return true;
}

// Set by main before its first call of refuse, which reads both.
FILE* input;
const char* input_name;

// What the text lacks, unless reading it failed: then that is the fault.
[[noreturn]] void refuse(int message)
{
    if (std::ferror(input))
        print_stderr_only(message_text(1811), input_name);
    else
        print_stderr_only(message_text(message));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(0, nullptr);
    if (argc != 3)
        print_usage_argc(argc);
    const ConverterTexts texts{say_without_log, message_text(214), message_text(215), 0,
                               message_text(1803)};
    FILE* in = open_converter_input(argv[1], argv[2], texts);
    input = in;
    input_name = argv[1];

    PvocHeader h{};
    h.magic = PVOC_MAGIC;
    if (!match_title(in))
        refuse(1804);
    if (!read_values_line(in, h))
        refuse(1805);
    if (h.BSize < 1 || h.DataSize / h.BSize < 0)
        refuse(1806);
    // A shorter frame takes no value from the text: the file would be zeros.
    if (h.BSize < 4)
        refuse(2020);
    int32_t frames = h.DataSize / h.BSize;

    FILE* out = create_converter_output(argv[2], texts);
    std::fwrite(&h, 1, PVOC_HEADER_BYTES, out);
    int32_t values = h.BSize / 4;
    // The text holds whole floats only; zero bytes fill each frame out to
    // BSize, so that the frames are as long as the header says.
    const char padding[3] = {};
    const auto pad = static_cast<size_t>(h.BSize % 4);
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t v = 0; v < values; ++v) {
            int separator;
            float value = read_csv_float(in, &separator);
            if (separator == CSV_FIELD_TOO_LONG)
                refuse(1807);
            // The end of input may end the last value, but it brings none.
            if (separator == 0 && csv_field_was_blank())
                refuse(473);
            std::fwrite(&value, 1, 4, out);
        }
        std::fwrite(padding, 1, pad, out);
    }

    std::fclose(in);
    close_converter_output(out, argv[2], texts);
    keep_outputs();
    return 0;
}
