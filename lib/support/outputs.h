// The files a run writes. Each is opened without emptying it; they are
// emptied together once every check has passed, so that a refused run
// changes no file, and a run that fails after that removes those of them
// that are regular files, so that it leaves no half-made file behind. One
// that cannot be removed, or that is the file a standard stream went to
// when the run began (the caller's), is emptied instead, and the run says
// so. Console text never goes into an output: from the moment one proves
// to be the file of a standard stream, that stream's text goes to the
// other one, or nowhere.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens name for writing (made with the permissions, less the umask, when it
// is missing) without emptying it. Returns the handle, or -1 with errno set
// and no file made.
int open_output(const char* name, int permissions);
// The same as a text stream, made as fopen makes files; null with errno set.
// The stream keeps the system's reason for the first write that failed.
FILE* open_output_stream(const char* name);

// An output the run keeps whatever its end (spekto's -- log, which holds the
// failure), as a text stream: opened, compared with the outputs opened before
// it and emptied at once. Null with errno set when it cannot be opened, or
// with refused set and the reason in error_text when it may not be written.
FILE* open_kept_output(const char* name, bool* refused);

// An output the run did not open (cutlan's standard output): compared with
// the others, never emptied at the start nor removed; a failed run empties
// it. False with errno set when it cannot be recorded.
bool add_foreign_output(int fd, const char* name);

// Compares every output, by the file it opened, with the inputs, the
// strings database and the other outputs, and refuses one that stands for
// a standard stream closed when the run began. False, with the reason in
// error_text and nothing emptied, when one is refused; else empties the
// outputs and returns true.
bool empty_outputs();

// The system's reason (an errno value) for the first write to stream, an
// output stream of the run, that failed; 0 when none has.
int output_stream_error(FILE* stream);
// Closes stream, an output stream of the run. 0 when all its writes and the
// close succeeded, else the system's reason for the first that failed.
int close_output_stream(FILE* stream);

// A write to an output failed, and the run ends: the outputs it made or
// emptied and does not keep are removed now, as at the end of any failed
// run. Returns what became of the output named name, as the clause that
// ends the failure's message ("; ..."): empty for one that is no regular
// file.
std::string fate_of_failed_output(const char* name);

// Ends the run with status 1 after a write to the output opened as fd failed
// for reason: message, a format for the output's name, the reason and what
// became of the file, through fatal_error.
[[noreturn]] void output_write_failed(int message, int fd, int reason);
// The same for the output named name.
[[noreturn]] void output_write_failed(int message, const char* name, int reason);
// A write to the output named name failed for reason, and the run ends: the
// outputs are settled as fate_of_failed_output settles them, and format (the
// name, the reason, what became of the file) is made into error_text, which
// is returned for the caller's own way of stopping.
const char* failed_write_text(const char* format, const char* name, int reason);

// Closes fd, an output's handle; 0, or the system's reason when the close
// failed (the handle is closed all the same).
int close_output(int fd);

// Writes count bytes to fd, again after an interrupted call; returns the
// bytes written, fewer only with errno set to the reason (EIO for a write
// that took nothing).
size_t write_until_failure(int fd, const void* buffer, size_t count);
// Whether all count bytes were written; errno tells why not.
bool write_all(int fd, const void* buffer, size_t count);

// What has been written stays, however the run ends: after a complete run,
// or where a part is worth keeping (cutlan -R).
void keep_outputs();

// Forgets every output without touching it (tests only).
void forget_outputs_for_tests();
