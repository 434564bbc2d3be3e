/*
 * Passes the command line and spekto_main to run_analysis_tool, whose result becomes the exit
 * status.
 */
#include "console.h"
#include "spekto.h"

int main(int argc, char** argv)
{
    return run_analysis_tool(argc, argv, spekto_main);
}
