// The strings database of numbered messages.
#pragma once

// Finds, opens and indexes the database, or ends the program. argv may be
// null (argc 0): then -j and the program's directory are not tried.
void open_strings_database(int argc, char** argv);

// The text of message n, "? ? ?" when the database has none. The pointer
// stays valid and unchanged for the rest of the run.
const char* message_text(int n);
// The same, but null when the text cannot be had for want of memory; never
// stops the program.
const char* message_text_if_memory(int n);

struct FileIdentity;
// The file the database was read from (unknown before it is opened).
const FileIdentity& strings_database_identity();

// Forgets the open database (tests only).
void close_strings_database_for_tests();
