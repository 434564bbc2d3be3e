// The graphic driver: each window full-screen in the best graphics mode,
// then a key read on standard input and back to text mode.
#pragma once

#include "window.h"

extern const DisplayDriver vga_driver;

// 1 when the graphic driver can be used. Installs the signal handlers that
// return the screen to text mode.
int vga_init();
void vga_create_plot(DisplayWindow& window, const char* label);
void vga_render_plot(DisplayWindow& window);
void vga_close_plot(DisplayWindow& window);
int vga_finish();
void vga_reserved_hook();
void vga_reserved_setup(ReservedRecord& record, int32_t a, int32_t b);
void vga_signal_handler(int signal_number);
