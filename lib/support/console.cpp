#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
#include "strings_database.h"

FILE* log_file = nullptr;
int32_t name_table_count = 0;
const char** name_table = nullptr;

int write_with_log(FILE* stream, const std::string& text)
{
    // Write errors are ignored: printing never ends the program.
    int written = static_cast<int>(std::fwrite(text.data(), 1, text.size(), stream));
    // With a log set, its count replaces the stream's.
    if (log_file)
        written = static_cast<int>(std::fwrite(text.data(), 1, text.size(), log_file));
    return written;
}

void input_status_hook(const char*)
{
}

bool keep_console_off_output(bool out, bool err)
{
    if (!out && !err)
        return true;
    if (out && err) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0)
            return false;
        dup2(null, 1);
        dup2(null, 2);
        close(null);
        return true;
    }
    // Standard output's text waiting in its buffer goes where its stream
    // now goes; ahead of standard error's, to keep the order of the lines
    // that now share one file.
    if (out) {
        dup2(2, 1);
        std::fflush(stdout);
    } else {
        std::fflush(stdout);
        dup2(1, 2);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

int run_analysis_tool(int argc, char** argv, int (*tool_main)(int, char**))
{
    platform_start_program();
    open_strings_database(argc, argv);
    return tool_main(argc, argv);
}
