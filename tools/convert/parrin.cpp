// parrin: the run-list text form to a run-list analysis file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "csv.h"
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
    open_strings_database(0, nullptr);
    if (argc != 3)
        print_usage();
    FILE* in = std::fopen(argv[1], "r");
    if (!in) {
        print_stderr(message_text(213), argv[1]);
        std::exit(1);
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        print_stderr(message_text(216), argv[2]);
        std::exit(1);
    }
    for (;;) {
        int separator;
        int32_t value = read_csv_int(in, &separator);
        if (separator == 0)
            break;
        if (separator == CSV_FIELD_TOO_LONG) {
            print_stderr(message_text(1807));
            std::exit(1);
        }
        put_value(out, static_cast<uint32_t>(value));
        if (separator == '\n')
            put_value(out, static_cast<uint16_t>(RUN_END));
    }
    bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        print_stderr(message_text(1803), argv[2]);
        std::exit(1);
    }
    return std::fclose(in);
}
