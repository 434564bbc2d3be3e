// Listing what the headers of soundfiles say.
#pragma once

// Lists each soundfile named after argv[0] (passing over -j and its file)
// and ends the program with status 0.
[[noreturn]] void print_sound_info(int argc, char** argv);
