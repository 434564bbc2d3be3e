// parrut: a run-list analysis file to its text form, one line per run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "convert_files.h"
#include "errors.h"
#include "memory_file.h"
#include "outputs.h"
#include "overwrite.h"
#include "platform.h"
#include "run_list.h"
#include "strings_database.h"

int main(int argc, char** argv)
{
    platform_start_program();
    open_strings_database(0, nullptr);
    if (argc != 3)
        return 1;
    const MemoryFile* file = load_memory_file(argv[1]);
    // Every value is two bytes: an odd last byte is no value.
    if (file->length % 2 != 0) {
        print_stderr(message_text(1809), file->name, file->length);
        return 1;
    }
    // The file the loader found, which may lie under SADIR.
    guard_input(identity_of_path(file->name));
    if (!claim_output(argv[2])) {
        print_stderr(message_text(300), error_text);
        return 1;
    }
    // The loader has opened the input and given its own messages.
    const ConverterTexts texts{say_with_log, nullptr, message_text(215), 0, message_text(1803)};
    FILE* out = create_converter_output(argv[2], texts);
    bool line_start = true;
    for (const uint8_t* p = file->begin; p < file->end; p += 2) {
        auto value = static_cast<int16_t>(p[0] | p[1] << 8);
        if (value == RUN_END) {
            std::fputc('\n', out);
            line_start = true;
        } else {
            std::fprintf(out, "%s%hd", line_start ? "" : ",", value);
            line_start = false;
        }
    }
    close_converter_output(out, argv[2], texts);
    keep_outputs();
    return 0;
}
