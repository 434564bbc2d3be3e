/*
 * Prints the usage message and argument count, then exits with 1.
 */
#include "pvoc_text.h"

#include <cstdlib>

#include "console.h"
#include "strings_database.h"

void print_usage_argc(int argc)
{
    print_stderr_only(message_text(1139));
    print_stderr_only("argc=%d\n", argc);
    std::exit(1);
}
