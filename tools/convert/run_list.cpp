/*
 * Prints the usage message and ends the program with 1.
 */
#include "run_list.h"

#include <cstdlib>

#include "console.h"
#include "strings_database.h"

void print_usage()
{
    print_stderr(message_text(517));
    std::exit(1);
}
