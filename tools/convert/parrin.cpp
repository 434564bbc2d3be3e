// parrin: the run-list text form to a run-list analysis file.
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
#include "run_list.h"
#include "strings_database.h"

namespace {

void put_value(FILE* out, uint32_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    std::fwrite(bytes, 1, 2, out);
}

} // namespace

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(0, nullptr);
    if (argc != 3)
        print_usage();
    // The text has no header to check: the output is made at once.
    const ConverterTexts texts{say_with_log, message_text(213), message_text(216), 0, message_text(1803)};
    FILE* in = open_converter_input(argv[1], argv[2], texts);
    FILE* out = create_converter_output(argv[2], texts);
    // One line is one run, as parrut writes them: an empty line is an empty
    // run, and a last line without its line feed is a run left unfinished.
    // A line of blanks is no empty line but a field without digits, a 0.
    int before = '\n';
    for (;;) {
        int separator;
        int32_t value = read_csv_int(in, &separator);
        if (separator == CSV_FIELD_TOO_LONG) {
            print_stderr(message_text(1807));
            std::exit(1);
        }
        bool line_empty = before == '\n' && csv_field_was_empty();
        if (separator == 0) {
            if (std::ferror(in)) {
                print_stderr(message_text(1811), argv[1]);
                std::exit(1);
            }
            if (!line_empty)
                put_value(out, static_cast<uint32_t>(value));
            break;
        }
        if (!(separator == '\n' && line_empty))
            put_value(out, static_cast<uint32_t>(value));
        if (separator == '\n')
            put_value(out, static_cast<uint16_t>(RUN_END));
        before = separator;
    }
    close_converter_output(out, argv[2], texts);
    keep_outputs();
    return std::fclose(in);
}
