// The strings database of numbered messages.
#pragma once

// Finds, opens and indexes the database, or ends the program. argv may be
// null (argc 0): then -j and the program's directory are not tried.
void open_strings_database(int argc, char** argv);

// The text of message n, "? ? ?" when the database has none. The pointer
// stays valid and unchanged for the rest of the run.
const char* message_text(int n);

// Forgets the open database (tests only).
void close_strings_database_for_tests();
