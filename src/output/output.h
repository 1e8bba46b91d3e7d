// The one result writer of every tool: targets checked before the work, files
// written under temporary names beside their targets and renamed together
// once all are complete, file names from data that never collide.
//
// Every text file is written in text mode ("w"): on Windows each "\n" reaches
// the file as "\r\n", in every output of every tool alike.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace qv::output {

// Why a file cannot be written: its name as given and the C library's words
// for the reason ("Is a directory", "No such file or directory",
// "Permission denied", "No space left on device"), the same on every platform.
struct fault {
    std::string name;
    std::string reason;
    // "NAME: REASON", the form in which the tools of the command line report it.
    std::string text() const { return name + ": " + reason; }
};

// The C library's words for errno value `err` ("write error" for 0).
std::string reason_of(int err);

// The same for a file-system error: Windows' own codes are mapped to the C
// library's where a match exists, so that a fault reads alike on every platform.
std::string reason_of(const std::error_code& ec);

// Checks, before the work, that `name` can be written: false with `f` when a
// folder of that name is in the way, when its folder is missing, is not a
// folder, or cannot be written into (a probe file is created there and
// removed). A device or a pipe (`/dev/null`) can always be written.
bool check_target(const std::string& name, fault& f);

// A set of result files that appear together or not at all. Each file is
// written to a new temporary file "NAME.part-XXXXXXXX" in the folder of its
// target, in text mode; commit() renames them all to their targets, and a
// failure at any point leaves every target as it was and no temporary file.
// A set that is destroyed, or discarded, before its commit removes its
// temporary files. A target that is a device or a pipe, not a regular file,
// is written in place (there is no earlier file to keep); a symbolic link is
// followed, and the file it names is replaced.
//
// Replacing the targets: each existing target is first kept under a backup
// name (a second hard link, or a copy where the file system has none), then
// the temporary file is renamed over it; when a later rename fails, the
// targets already replaced get their backups back, and the new ones are
// removed. Each rename replaces its target atomically, so a reader sees the
// old file or the new one, never a part; what remains open is the moment
// between the renames (another process may see one new file beside an old
// one), and a crash or power loss within the commit, which may leave a backup
// or a temporary file beside the targets.
class file_set {
public:
    file_set();
    ~file_set();
    file_set(const file_set&) = delete;
    file_set& operator=(const file_set&) = delete;

    // Creates the temporary file of target `name`, open for writing in text
    // mode, and returns its stream, which stays the set's: commit() or
    // discard() closes it. Null with `f` when a folder is in the way or the
    // file cannot be created.
    std::FILE* open(const std::string& name, fault& f);

    // Writes the whole `text` as target `name`. False with `f` when it cannot.
    bool add(const std::string& name, const std::string& text, fault& f);

    // Closes every stream, checking that all it was given reached its file,
    // then gives every file its target's name. False with `f` (the first
    // fault) when a write or a rename failed: every target is then as it was
    // before, and no temporary file is left.
    bool commit(fault& f);

    // Closes every stream and removes the temporary files; the targets stay as they were.
    void discard();

    // True while the set holds files not yet committed or discarded.
    bool pending() const { return !files_.empty(); }

private:
    struct file {
        std::string target;     // the name to give it (a link followed)
        std::string shown;      // the name as given, for the messages
        std::string temporary;  // empty: written in place
        std::FILE* stream = nullptr;
        int write_error = 0;    // errno of the first failed write of add()
    };
    std::vector<file> files_;
};

// Discards every set of the process that is not yet committed: for an ending
// of the process from deep within a run. std::exit runs no destructor of the
// sets on the stack; it calls this function itself (registered with
// std::atexit when the first set is made), so a tool that ends with
// std::exit leaves no temporary file.
void discard_all();

// A safe file name from `name` (a channel's name from a header): every
// character but ASCII letters, digits, '-', '_' and '.' replaced by '_',
// leading dots dropped (no hidden file, no "." or ".."), at most 64
// characters, and a name that Windows gives to a device (CON, NUL, COM1, ...,
// with any extension) prefixed by '_'. Empty when nothing is left.
std::string safe_name(const std::string& name);

// The file names `stem[k] + suffix`, made unique without regard to case (two
// names that differ in case only are one file on Windows): the first of equal
// names keeps its name, every later one has "_<k+1>" (its position, from 1)
// added to its stem, then "_2", "_3", ... until it differs from every name
// given and every name chosen.
std::vector<std::string> unique_names(const std::vector<std::string>& stems, const std::string& suffix);

}  // namespace qv::output
