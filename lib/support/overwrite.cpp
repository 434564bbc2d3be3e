#include "overwrite.h"

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "files.h"
#include "platform.h"
#include "strings_database.h"

namespace {

struct ClaimedOutput {
    std::string name;
    FileIdentity id;
};

// Both lists last for the whole run and are emptied only by the test helper.
std::vector<FileIdentity> guarded_inputs;
std::vector<ClaimedOutput> claimed_outputs;

FileIdentity identity_of_status(const struct stat& status)
{
    FileIdentity id;
    // Anything but a regular file stays unknown, and an unknown identity matches nothing, so
    // several outputs may share a terminal or a pipe.
    if (S_ISREG(status.st_mode)) {
        id.known = true;
        id.device = status.st_dev;
        id.inode = status.st_ino;
    }
    return id;
}

// A name that names no file yet: where creating it would put it.
FileIdentity identity_of_new_file(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* leaf = slash ? slash + 1 : path;
    // "a" is looked up in ".", "/a" in "/" and "dir/a" in "dir". The root needs the length of 1,
    // or its folder name would be empty.
    std::string folder = !slash ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
    struct stat status;
    FileIdentity id;
    if (!*leaf || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return id;
    id.known = true;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    id.leaf = leaf;
    return id;
}

bool any_same(const std::vector<FileIdentity>& files, const FileIdentity& id)
{
    for (const FileIdentity& f : files)
        if (same_file(f, id))
            return true;
    return false;
}

// An output claimed before it existed may have been made since: compare
// what its name leads to now.
bool claimed_before(const FileIdentity& id)
{
    for (ClaimedOutput& claimed : claimed_outputs) {
        // A filled leaf marks an output that did not exist when claimed. Once created, it is known
        // by its own inode and no longer by its folder's, so the old identity would miss it under
        // another spelling.
        if (!claimed.id.leaf.empty())
            claimed.id = identity_of_path(claimed.name.c_str());
        if (same_file(claimed.id, id))
            return true;
    }
    return false;
}

} // namespace

FileIdentity identity_of_path(const char* path)
{
    if (!path || !*path)
        return {};
    // Creating through a dangling link makes its target: follow the chain as
    // the system would. Past its limit the create fails (a loop), which the
    // caller reports.
    std::string name = path;
    for (int hops = 0; hops <= PLATFORM_LINK_HOPS; ++hops) {
        struct stat status;
        if (stat(name.c_str(), &status) == 0)
            return identity_of_status(status);
        if (lstat(name.c_str(), &status) != 0)
            return identity_of_new_file(name.c_str());
        if (!S_ISLNK(status.st_mode) || !platform_follow_link(&name))
            return {};
    }
    return {};
}

FileIdentity identity_of_handle(int fd)
{
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        return {};
    return identity_of_status(status);
}

bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    // leaf takes part so that two new files in one folder differ, although they share that
    // folder's device and inode.
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.leaf == b.leaf;
}

FileIdentity identity_of_sound_input(const char* name)
{
    read_directory_variables();
    int fd = find_regular_sound_for_read(strip_quotes(name));
    FileIdentity id = identity_of_handle(fd);
    if (fd >= 0)
        close(fd);
    return id;
}

void guard_input(const FileIdentity& input)
{
    if (input.known)
        guarded_inputs.push_back(input);
}

int read_file_message(const FileIdentity& id)
{
    if (any_same(guarded_inputs, id))
        return 1582;
    if (same_file(strings_database_identity(), id))
        return 1900;
    return 0;
}

namespace {

bool claim(const FileIdentity& id, const char* name)
{
    int reason = read_file_message(id);
    if (!reason && claimed_before(id))
        reason = 1901;
    if (reason) {
        format_error_text(message_text(reason), name);
        return false;
    }
    if (id.known)
        claimed_outputs.push_back({name, id});
    return true;
}

} // namespace

bool claim_output(const char* name)
{
    return claim(identity_of_path(name), name);
}

bool claim_output_handle(int fd, const char* name)
{
    return claim(identity_of_handle(fd), name);
}

void forget_guarded_files_for_tests()
{
    guarded_inputs.clear();
    claimed_outputs.clear();
}
