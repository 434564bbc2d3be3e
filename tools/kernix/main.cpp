/*
 * Passes the command line and kernix_main to run_analysis_tool, whose result becomes the exit
 * status.
 */
#include "console.h"
#include "kernix.h"

int main(int argc, char** argv)
{
    return run_analysis_tool(argc, argv, kernix_main);
}
