// The one result writer of every tool: targets checked before the work, files
// written under temporary names beside their targets and renamed together
// once all are complete, file names from data that never collide.
//
// Every text file is written in text mode ("w"): on Windows each "\n" reaches
// the file as "\r\n", in every output of every tool alike.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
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
// removed). A device or a pipe (`/dev/null`) can always be written. The
// first check in a folder also clears the debris that an earlier run, ended
// by SIGKILL or a power loss, left there (see clean_debris).
bool check_target(const std::string& name, fault& f);

// True when writing `a` and writing `b` would write one file: one name spelt
// alike or not ("out/a", "out/./a"), a symbolic link to the other (also one
// whose file does not exist yet), or a second hard link of it. Names that
// differ in case only are taken as different files, also where the file
// system folds case.
bool same_target(const std::string& a, const std::string& b);

// The first two of `names` (first < second, in the order given) that
// same_target takes for one file; false when every name is its own file.
// Empty names are left out.
bool find_same_targets(const std::vector<std::string>& names, std::size_t& first, std::size_t& second);

// A set of result files that appear together or not at all. Each file is
// written to a new temporary file ".qv-PPPPPPPP-RRRRRRRR.part" (P the
// process's number, R random, both in hexadecimal) in the folder of its
// target, in text mode: a short name of its own, so that any name the folder
// takes can be a target. commit() renames them all to their targets, and a
// failure at any point leaves every target as it was and no temporary file.
// A set that is destroyed, or discarded, before its commit removes its
// temporary files. A target that is a device or a pipe, not a regular file,
// is written in place (there is no earlier file to keep); a symbolic link is
// followed, and the file it names is replaced. Two files of one set that are
// one file (same_target) are refused by open().
//
// Replacing the targets: the set first writes a journal ".qv-P-R.log" into
// each folder of its targets, listing each target with its temporary file
// and its backup; then each existing target is kept under its backup name
// ".qv-P-R.old" (a second hard link, or a copy where the file system has
// none), and the temporary file is renamed over it. Once all are in place the
// journals are removed (the set is then committed), then the backups. When a
// rename fails, the targets already replaced get their backups back, and the
// new ones are removed. Each rename replaces its target atomically, so a
// reader sees the old file or the new one, never a part; what remains open
// is the moment between the renames, when another process may see one new
// file beside an old one.
//
// Interrupts (guard_results): the temporary files of every set are removed;
// a commit under way is let finish first (its renames take milliseconds),
// so the targets are all new, or all as they were when the commit failed.
// A process ended without a chance to clean up (SIGKILL, a power loss)
// leaves its debris for clean_debris.
class file_set {
public:
    file_set();
    ~file_set();
    file_set(const file_set&) = delete;
    file_set& operator=(const file_set&) = delete;

    // Creates the temporary file of target `name`, open for writing in text
    // mode, and returns its stream, which stays the set's: commit() or
    // discard() closes it. Null with `f` when a folder is in the way, the
    // file cannot be created, or the set holds that file already.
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

    // For the interrupt's cleanup alone: removes the temporary files, with
    // the writer's lock held and the streams left open (POSIX removes an open file).
    void remove_temporaries();

private:
    struct file {
        std::string target;     // the name to give it (a link followed)
        std::string shown;      // the name as given, for the messages
        std::string temporary;  // empty: written in place
        std::FILE* stream = nullptr;
        int write_error = 0;    // errno of the first failed write of add()
    };
    std::vector<file> files_;
    std::map<std::string, std::string> identities_;  // each file's spelling (identity) and its name as given
    bool commit_locked(fault& f);
    void discard_locked();
};

// Discards every set of the process that is not yet committed: for an ending
// of the process from deep within a run. std::exit runs no destructor of the
// sets on the stack; it calls this function itself (registered with
// std::atexit when the first set is made), so a tool that ends with
// std::exit leaves no temporary file.
void discard_all();

// For the first line of a tool's main, before any thread is made
// (guard_process): an interrupt removes the temporary files of every set,
// lets a commit under way finish, then ends the process as the signal would;
// a write to a closed pipe fails (flush_standard_output then tells) instead
// of ending the process before its files are written; a closed standard
// stream cannot be taken by a result file.
void guard_results();

// Flushes standard output: false with `f` ("standard output" and the
// reason) when anything printed to it was lost (a closed pipe, a full disk,
// a closed stream). For the end of a tool, after its files are committed.
bool flush_standard_output(fault& f);

// What clean_debris did in one folder.
struct debris_cleaned {
    std::size_t sets_rolled_back = 0;   // journals of commits cut short: their targets put back as they were
    std::size_t files_removed = 0;      // temporary files and backups no longer needed
    std::size_t backups_restored = 0;   // backups put back under their targets' names
};

// Clears the debris of the runs that ended in `folder` without cleaning up
// (SIGKILL, a power loss), the names of processes that no longer exist:
// - a journal (".qv-P-R.log") is a commit cut short: every target it lists
//   gets back its earlier file from the backup, a target that did not exist
//   before is removed, and the temporary files and the journal go: the set
//   is all as it was before that run;
// - a temporary file (".qv-P-R.part") is removed: it never holds a committed file;
// - a backup without a journal (".qv-P-R.old") is left from a commit that
//   completed (its journal was removed before its backups): it is removed.
// Of the names of the writer before the short names, a backup
// "NAME.old-XXXXXXXX" whose target is missing is renamed back to it (never
// deleted). Everything else of those names is left: a backup beside its
// target (nothing tells which of the two its set needs), and
// "NAME.part-XXXXXXXX", which nothing tells from a file of the user's.
debris_cleaned clean_debris(const std::string& folder);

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
