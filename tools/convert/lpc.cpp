/*
 * Checks header counts and ends failed runs with status 1.
 */
#include "lpc.h"

#include <cstdlib>

bool lpc_header_sound(const LpcHeader& h)
{
    return h.header_bytes >= LPC_HEADER_BYTES && !(h.values_per_frame < 0 && h.frame_count > 0);
}

void exit_failure()
{
    std::exit(1);
}
