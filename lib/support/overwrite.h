// Keeps a run from writing over a file it reads, its strings database, or
// another file it writes.
#pragma once

#include <string>
#include <sys/types.h>

// Which file a name leads to. Only regular files are compared: devices,
// pipes and terminals are never overwritten in the sense that matters.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;  // of the file, or of the folder a new file would go in
    ino_t inode = 0;
    std::string leaf;  // a file still to be made: its name in that folder
};

FileIdentity identity_of_path(const char* path);
FileIdentity identity_of_handle(int fd);
bool same_file(const FileIdentity& a, const FileIdentity& b);

// The file open_sound_for_read would open for name (quotes dropped),
// found without opening a FIFO or device.
FileIdentity identity_of_sound_input(const char* name);

// A file the run reads and must leave as it was.
void guard_input(const FileIdentity& input);

// The message that refuses id as an output because the run reads it (its
// input, 1582, or the strings database, 1900); 0 when the run does not.
int read_file_message(const FileIdentity& id);

// True when name may be written: it is no input, not the strings database
// and no output claimed before; it is then claimed as an output. Otherwise
// false, with the reason in error_text.
bool claim_output(const char* name);
// The same for an output that is open already (standard output), named
// name in the message.
bool claim_output_handle(int fd, const char* name);

// Forgets the inputs and outputs (tests only).
void forget_guarded_files_for_tests();
