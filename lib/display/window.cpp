/*
 * Supplies operations that do nothing and fills both driver tables with them, so a call through
 * display_driver is valid before a real driver is installed; the display settings start switched
 * off, with no base name.
 */
#include "window.h"

void null_plot_op(DisplayWindow&)
{
}

void null_plot_op(DisplayWindow&, const char*)
{
}

int finish_noop()
{
    return 0;
}

void reserved_hook_noop()
{
}

void reserved_setup_default(ReservedRecord& record, int32_t a, int32_t b)
{
    record[0] = 0;
    record[1] = 0;
    record[2] = 0;
    record[3] = a;
    record[4] = b;
    record[5] = 0;
}

const DisplayDriver null_driver = {
    reserved_hook_noop, finish_noop, reserved_setup_default,
    null_plot_op, null_plot_op, null_plot_op,
};

DisplayDriver display_driver = {
    reserved_hook_noop, finish_noop, reserved_setup_default,
    null_plot_op, null_plot_op, null_plot_op,
};

int display_enabled = 0;
int text_plot_forced = 0;
int eps_plot_enabled = 0;
const char* eps_base_name = nullptr;
