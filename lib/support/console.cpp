#include "console.h"

#include "platform.h"
#include "strings_database.h"

FILE* log_file = nullptr;
int32_t name_table_count = 0;
const char** name_table = nullptr;

int write_with_log(FILE* stream, const std::string& text)
{
    // Write errors are ignored: printing never ends the program.
    int written = static_cast<int>(std::fwrite(text.data(), 1, text.size(), stream));
    if (log_file)
        written = static_cast<int>(std::fwrite(text.data(), 1, text.size(), log_file));
    return written;
}

void input_status_hook(const char*)
{
}

int run_analysis_tool(int argc, char** argv, int (*tool_main)(int, char**))
{
    platform_open_standard_handles();
    open_strings_database(argc, argv);
    return tool_main(argc, argv);
}
