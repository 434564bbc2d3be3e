/*
 * Prints what the header of each named soundfile says on standard output, then ends the process
 * with status 0. The arguments are taken one at a time: open, read the header into a zeroed
 * record, print, then release the record and close the handle. A file that fails to open or has no
 * usable header costs a message, and the loop goes on. The line for the file type comes first,
 * with loop modes for the two AIFF kinds, and is followed by the format and the sizes. The
 * messages take last_open_path, so they must be printed before the next open.
 */
#include "info.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "errors.h"
#include "files.h"
#include "native.h"
#include "records.h"
#include "sound_bytes.h"
#include "strings_database.h"

namespace {

constexpr size_t CHANNEL_WORD_SIZE = 100;

void print_loop_line(const SoundHeader& header)
{
    const InstrumentInfo* info = header.instrument;
    if (info && (info->sustain_mode != 0 || info->release_mode != 0))
        print_stdout(message_text(84), static_cast<int>(info->sustain_mode),
                     static_cast<int>(info->release_mode));
    else
        print_stdout(message_text(85));
}

void print_type_line(const SoundHeader& header)
{
    switch (header.file_type) {
    case FILE_TYPE_AIFF:
        print_stdout(message_text(565));
        print_loop_line(header);
        print_stdout("\n");
        break;
    case FILE_TYPE_AIFC:
        print_stdout(message_text(188));
        print_loop_line(header);
        print_stdout("\n");
        break;
    case FILE_TYPE_WAV:
        print_stdout(message_text(567));
        break;
    default:
        print_stdout("%s:\n", last_open_path);
        break;
    }
}

void print_header(const SoundHeader& header)
{
    // A header without channels or sample size has no frames.
    const int32_t frames = header.sample_size > 0 && header.channels > 0
                               ? header.data_size / header.sample_size / header.channels
                               : 0;
    print_type_line(header);
    char word[CHANNEL_WORD_SIZE];
    const char* channels = header.channels == 1 ? message_text(1005)
                                                : channel_word(header.channels, word, sizeof word);
    // A rate of 0 gives 0 seconds instead of a division by zero; 22050 frames at 44100 give 0.5.
    const double seconds =
        header.sample_rate != 0 ? static_cast<double>(frames) / header.sample_rate : 0.0;
    print_stdout(message_text(579), header.sample_rate, channels, int64_t{header.sample_size} * 8,
                 sample_format_name(header.format), seconds);
    print_stdout(message_text(576), header.data_offset, header.data_size, frames);
}

} // namespace

void print_sound_info(int argc, char** argv)
{
    read_directory_variables();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Only the first two characters are compared: "-jfile" is passed over alone, while a bare
        // "-j" takes the next argument with it.
        if (std::strncmp(arg, "-j", 2) == 0) {
            // The strings database and its file are no soundfiles.
            if (arg[2] == '\0')
                ++i;
            continue;
        }
        int fd = open_sound_for_read(arg);
        if (fd < 0) {
            print_stdout(message_text(73), last_open_path);
            continue;
        }
        auto* record = static_cast<SoundInput*>(allocate_zeroed(sizeof(SoundInput)));
        const SoundHeader* header = read_sound_header(fd, arg, record);
        if (!header || header->first_word_read)
            print_stdout(message_text(74), last_open_path);
        else
            print_header(*header);
        release_memory(record);
        close(fd);
    }
    std::exit(0);
}
