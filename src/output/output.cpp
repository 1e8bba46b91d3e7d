// A set is committed in two passes: first every stream is closed and checked,
// so that a full disk or a failed write is found while every target is still
// untouched; then the targets are replaced one by one, each kept under a
// backup name until all are in place, with a journal in each folder that
// names them all until then (for the run after a SIGKILL or a power loss).
//
// One lock (writer_lock) covers every change to the sets' lists and the whole
// of a commit: the interrupt's cleanup takes it and never gives it back, so
// it sees no list half-changed, and a commit that has begun ends first.
#include "output/output.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "console.h"
#include "whole_file/whole_file.h"

namespace qv::output {

namespace fs = std::filesystem;

namespace {

// The sets of the process, for discard_all. Never destroyed: discard_all may
// run at exit after the destructors of other statics.
std::vector<file_set*>& live_sets()
{
    static auto* const sets = new std::vector<file_set*>;
    return *sets;
}

std::recursive_mutex& writer_lock()
{
    static auto* const lock = new std::recursive_mutex;
    return *lock;
}

using guard = std::lock_guard<std::recursive_mutex>;

// ".qv-", eight hexadecimal digits of the process's number, '-', eight random
// ones, and the kind: ".part" (a temporary file), ".old" (a backup), ".log" (a
// journal). 26 characters at most, whatever the target's name.
constexpr const char* prefix = ".qv-";
constexpr std::size_t prefix_size = 4, digits_size = 8, stem_size = prefix_size + 2 * digits_size + 1;

// A new name of `kind` in the folder of `target`, of no existing file. The
// eight digits after the process's number count up from a random start: no
// two names of one process are alike (a commit chooses its backups' names
// before it makes them), and the start keeps apart the names of the earlier
// processes of the same number.
std::string name_beside(const std::string& target, const char* kind)
{
    static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(std::random_device{}())};
    const fs::path folder = fs::path(target).parent_path();
    std::error_code ec;
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char stem[40];
        std::snprintf(stem, sizeof stem, "%s%08lx-%08x%s", prefix, process_id() & 0xffffffffUL,
                      static_cast<unsigned>(next.fetch_add(1)), kind);
        name = (folder / stem).string();
        if (!fs::exists(fs::symlink_status(name, ec))) break;
    }
    return name;
}

// The number of the process that made `name`, a name of name_beside ending
// in `kind`; false when `name` is no such name.
bool maker_of(const std::string& name, const std::string& kind, unsigned long& pid)
{
    if (name.size() != stem_size + kind.size() || name.compare(0, prefix_size, prefix) != 0 ||
        name[prefix_size + digits_size] != '-' || name.compare(stem_size, kind.size(), kind) != 0) {
        return false;
    }
    for (std::size_t k = prefix_size; k < stem_size; ++k) {
        if (k != prefix_size + digits_size && std::isxdigit(static_cast<unsigned char>(name[k])) == 0) return false;
    }
    pid = std::strtoul(name.substr(prefix_size, digits_size).c_str(), nullptr, 16);
    return true;
}

// The file that writing `name` replaces: `name`, or the file its links name
// (also one that does not exist yet).
std::string followed(const std::string& name)
{
    std::error_code ec;
    fs::path p = name;
    bool link = false;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
        link = true;
    }
    return link ? p.lexically_normal().string() : name;
}

// The spelling of the file that writing `name` replaces, the same for every
// spelling of it: its links followed, the folders made absolute and canonical.
std::string identity(const std::string& name)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(followed(name), ec), ec);
    return ec ? fs::path(name).lexically_normal().string() : p.string();
}

// True when `name` exists and is written in place: a device or a pipe.
bool written_in_place(const std::string& name)
{
    std::error_code ec;
    const fs::file_status s = fs::status(name, ec);
    return !ec && fs::exists(s) && !fs::is_regular_file(s) && !fs::is_directory(s);
}

// A folder named `name`: Windows' fopen would say "Permission denied", and a
// rename onto it would report a code of its own.
bool is_folder(const std::string& name)
{
    std::error_code ec;
    return fs::is_directory(name, ec);
}

bool exists_here(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A journal's rows: target, backup (empty: none) and temporary file, each a
// name within the journal's folder, each ended by '\0'.
struct journal_row {
    std::string target, backup, temporary;
};

bool write_journal(const std::string& name, const std::vector<journal_row>& rows)
{
    std::string text;
    for (const journal_row& r : rows) {
        for (const std::string* field : {&r.target, &r.backup, &r.temporary}) {
            text += *field;
            text += '\0';
        }
    }
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::vector<journal_row> read_journal(const fs::path& name)
{
    std::vector<journal_row> rows;
    std::FILE* file = std::fopen(name.string().c_str(), "rb");
    if (file == nullptr) return rows;
    std::string text;
    read_all(file, text);  // a journal cut short by a read error is taken as far as it was read
    std::fclose(file);
    std::vector<std::string> fields;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
        fields.push_back(text.substr(at, end - at));
    }
    for (std::size_t k = 0; k + 2 < fields.size(); k += 3) rows.push_back({fields[k], fields[k + 1], fields[k + 2]});
    return rows;
}

// Puts back, in `folder`, what the commit of journal `rows` had replaced, in
// the reverse order. Each step may be taken again: a cleanup cut short is
// finished by the next.
void roll_back(const fs::path& folder, const std::vector<journal_row>& rows, debris_cleaned& done)
{
    std::error_code ec;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        if (r->target.empty() || r->temporary.empty()) continue;
        const fs::path target = folder / r->target, temporary = folder / r->temporary;
        const bool renamed = !exists_here(temporary);
        if (!r->backup.empty() && exists_here(folder / r->backup)) {
            const fs::path backup = folder / r->backup;
            // A backup that is a second link of the target (not yet replaced) only goes.
            if (fs::equivalent(backup, target, ec)) {
                fs::remove(backup, ec);
                ++done.files_removed;
            } else {
                fs::rename(backup, target, ec);
                ++done.backups_restored;
            }
        } else if (r->backup.empty() && renamed) {
            fs::remove(target, ec);  // a file that this commit made
        }
        if (fs::remove(temporary, ec)) ++done.files_removed;
    }
}

// The folders whose debris has been cleared by this process.
std::set<std::string>& cleaned_folders()
{
    static auto* const folders = new std::set<std::string>;
    return *folders;
}

// The interrupt's cleanup, in the watcher's thread: the lock taken (after a
// commit under way) and kept, so that no file is made or renamed after it.
void remove_on_interrupt()
{
    writer_lock().lock();
    for (file_set* set : live_sets()) set->remove_temporaries();
}

}  // namespace

std::string reason_of(int err) { return err != 0 ? std::strerror(err) : "write error"; }

std::string reason_of(const std::error_code& ec)
{
    const std::error_condition c = ec.default_error_condition();
    if (c.category() == std::generic_category()) return reason_of(c.value());
    return ec.message();
}

bool check_target(const std::string& name, fault& f)
{
    f = {name, ""};
    if (is_folder(name)) {
        f.reason = reason_of(EISDIR);
        return false;
    }
    const std::string target = followed(name);
    if (written_in_place(target)) return true;
    const fs::path parent = fs::path(target).parent_path();
    std::error_code ec;
    if (!parent.empty()) {
        const fs::file_status s = fs::status(parent, ec);
        if (!fs::exists(s) || !fs::is_directory(s)) {
            f.reason = reason_of(fs::exists(s) ? ENOTDIR : ENOENT);
            return false;
        }
    }
    // Under the lock: an interrupt waits for the probe to be gone.
    const guard lock(writer_lock());
    const std::string folder = identity(parent.empty() ? "." : parent.string());
    if (cleaned_folders().insert(folder).second) clean_debris(parent.empty() ? "." : parent.string());
    // Whether the folder takes a new file: the one sure test is to make one.
    const std::string probe = name_beside(target, ".part");
    std::FILE* file = std::fopen(probe.c_str(), "w");
    if (file == nullptr) {
        f.reason = reason_of(errno);
        return false;
    }
    std::fclose(file);
    fs::remove(probe, ec);
    return true;
}

bool same_target(const std::string& a, const std::string& b)
{
    if (identity(a) == identity(b)) return true;
    const std::string fa = followed(a), fb = followed(b);
    return same_file(fa.c_str(), fb.c_str());
}

bool find_same_targets(const std::vector<std::string>& names, std::size_t& first, std::size_t& second)
{
    // By spelling, and for the files that exist by their identity (hard links).
    std::map<std::string, std::size_t> spelt;
    std::map<std::pair<unsigned long long, unsigned long long>, std::size_t> files;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k].empty()) continue;
        const auto [at, fresh] = spelt.emplace(identity(names[k]), k);
        std::size_t earlier = fresh ? k : at->second;
        unsigned long long device = 0, index = 0;
        if (fresh && file_identity(followed(names[k]).c_str(), device, index)) {
            earlier = files.emplace(std::make_pair(device, index), k).first->second;
        }
        if (earlier != k) {
            first = earlier;
            second = k;
            return true;
        }
    }
    return false;
}

file_set::file_set()
{
    // A tool that ends with std::exit while a set is pending (a message and
    // exit status 1) leaves no temporary file either.
    static const bool at_exit = std::atexit(discard_all) == 0;
    (void)at_exit;
    const guard lock(writer_lock());
    live_sets().push_back(this);
}

file_set::~file_set()
{
    const guard lock(writer_lock());
    discard_locked();
    auto& sets = live_sets();
    sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
}

std::FILE* file_set::open(const std::string& name, fault& f)
{
    f = {name, ""};
    if (is_folder(name)) {
        f.reason = reason_of(EISDIR);
        return nullptr;
    }
    file entry;
    entry.target = followed(name);
    entry.shown = name;
    const guard lock(writer_lock());
    const auto [other, fresh] = identities_.emplace(identity(entry.target), entry.shown);
    if (!fresh) {
        f.reason = "the same file as " + other->second + ", another file of the set";
        return nullptr;
    }
    if (!written_in_place(entry.target)) entry.temporary = name_beside(entry.target, ".part");
    // Listed before it is made: an interrupt in between finds its name.
    files_.push_back(entry);
    const std::string& path = entry.temporary.empty() ? entry.target : entry.temporary;
    std::FILE* stream = std::fopen(path.c_str(), "w");
    if (stream == nullptr) {
        f.reason = reason_of(errno);
        files_.pop_back();
        identities_.erase(other);
        return nullptr;
    }
    files_.back().stream = stream;
    return stream;
}

bool file_set::add(const std::string& name, const std::string& text, fault& f)
{
    std::FILE* stream = open(name, f);
    if (stream == nullptr) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        files_.back().write_error = errno != 0 ? errno : EIO;
        f.reason = reason_of(files_.back().write_error);
        return false;
    }
    return true;
}

bool file_set::commit(fault& f)
{
    const guard lock(writer_lock());
    return commit_locked(f);
}

bool file_set::commit_locked(fault& f)
{
    // Every stream closed and checked while the targets are untouched.
    bool ok = true;
    for (file& entry : files_) {
        errno = 0;
        bool written = entry.write_error == 0 && std::fflush(entry.stream) == 0 && !std::ferror(entry.stream);
        int err = entry.write_error != 0 ? entry.write_error : errno;
        written = std::fclose(entry.stream) == 0 && written;
        if (err == 0) err = errno;
        entry.stream = nullptr;
        if (!written && ok) {
            f = {entry.shown, reason_of(err)};
            ok = false;
        }
    }
    if (!ok) {
        discard_locked();
        return false;
    }

    // The backups' names, and a journal in each folder, before the first rename.
    std::error_code ec;
    std::vector<std::string> backups(files_.size());
    std::map<std::string, std::vector<journal_row>> folders;
    for (std::size_t k = 0; k < files_.size(); ++k) {
        const file& entry = files_[k];
        if (entry.temporary.empty()) continue;
        if (fs::is_regular_file(fs::symlink_status(entry.target, ec))) backups[k] = name_beside(entry.target, ".old");
        const auto leaf = [](const std::string& n) { return n.empty() ? n : fs::path(n).filename().string(); };
        folders[fs::path(entry.target).parent_path().string()].push_back(
            {leaf(entry.target), leaf(backups[k]), leaf(entry.temporary)});
    }
    std::vector<std::string> journals;
    for (const auto& [folder, rows] : folders) {
        journals.push_back(name_beside((fs::path(folder) / "x").string(), ".log"));
        if (!write_journal(journals.back(), rows)) {
            f = {files_[0].shown, reason_of(errno)};
            for (const std::string& j : journals) fs::remove(j, ec);
            discard_locked();
            return false;
        }
    }

    // The targets replaced one by one, each earlier file kept until all are in place.
    struct done {
        std::string target, backup;  // backup empty: there was no earlier file
    };
    std::vector<done> replaced;
    std::size_t k = 0;
    for (; k < files_.size(); ++k) {
        const file& entry = files_[k];
        if (entry.temporary.empty()) continue;
        done d{entry.target, backups[k]};
        if (!d.backup.empty()) {
            fs::create_hard_link(entry.target, d.backup, ec);
            if (ec) fs::copy_file(entry.target, d.backup, ec);
            if (ec) {
                f = {entry.shown, reason_of(ec)};
                fs::remove(d.backup, ec);
                break;
            }
        }
        fs::rename(entry.temporary, entry.target, ec);
        if (ec) {
            f = {entry.shown, reason_of(ec)};
            if (!d.backup.empty()) fs::remove(d.backup, ec);
            break;
        }
        replaced.push_back(d);
    }
    const bool all = k == files_.size();
    // Failed: the earlier files back in place, in the reverse order.
    for (auto d = replaced.rbegin(); !all && d != replaced.rend(); ++d) {
        if (d->backup.empty()) {
            fs::remove(d->target, ec);
        } else {
            fs::rename(d->backup, d->target, ec);
        }
    }
    for (std::size_t j = k; j < files_.size(); ++j) {
        if (!files_[j].temporary.empty()) fs::remove(files_[j].temporary, ec);
    }
    // The journals go first: once they are gone the set is committed, and a
    // backup left by a crash from here on is no longer needed.
    for (const std::string& j : journals) fs::remove(j, ec);
    for (const done& d : replaced) {
        if (all && !d.backup.empty()) fs::remove(d.backup, ec);
    }
    files_.clear();
    identities_.clear();
    return all;
}

void file_set::discard()
{
    const guard lock(writer_lock());
    discard_locked();
}

void file_set::discard_locked()
{
    std::error_code ec;
    for (file& entry : files_) {
        if (entry.stream != nullptr) std::fclose(entry.stream);
        if (!entry.temporary.empty()) fs::remove(entry.temporary, ec);
    }
    files_.clear();
    identities_.clear();
}

void file_set::remove_temporaries()
{
    std::error_code ec;
    for (file& entry : files_) {
#ifdef _WIN32
        // Windows removes no file that is open: closed first, while the
        // tool's thread may still write to it (the process ends at once after).
        if (entry.stream != nullptr) std::fclose(entry.stream);
        entry.stream = nullptr;
#endif
        if (!entry.temporary.empty()) fs::remove(entry.temporary, ec);
    }
}

void discard_all()
{
    const guard lock(writer_lock());
    for (file_set* set : live_sets()) set->discard();
}

void guard_results() { guard_process(remove_on_interrupt); }

bool flush_standard_output(fault& f)
{
    errno = 0;
    const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!ok) f = {"standard output", reason_of(errno)};
    return ok;
}

debris_cleaned clean_debris(const std::string& folder)
{
    const guard lock(writer_lock());
    debris_cleaned done;
    std::error_code ec;
    std::vector<fs::path> journals, temporaries, backups, legacy_backups;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        unsigned long pid = 0;
        if (maker_of(name, ".log", pid)) {
            if (!process_exists(pid)) journals.push_back(it->path());
        } else if (maker_of(name, ".part", pid)) {
            if (!process_exists(pid)) temporaries.push_back(it->path());
        } else if (maker_of(name, ".old", pid)) {
            if (!process_exists(pid)) backups.push_back(it->path());
        } else if (name.size() > 13) {
            // The earlier writer's backups, NAME.old-XXXXXXXX.
            const std::size_t dash = name.size() - 9;
            bool hex = name[dash] == '-' && name.compare(dash - 4, 4, ".old") == 0;
            for (std::size_t k = dash + 1; hex && k < name.size(); ++k) {
                hex = std::isxdigit(static_cast<unsigned char>(name[k])) != 0;
            }
            if (hex) legacy_backups.push_back(it->path());
        }
    }
    // The journals first: they say what their temporary files and backups were for.
    for (const fs::path& j : journals) {
        const std::vector<journal_row> rows = read_journal(j);
        roll_back(j.parent_path(), rows, done);
        fs::remove(j, ec);
        ++done.sets_rolled_back;
    }
    for (const auto* list : {&temporaries, &backups}) {
        for (const fs::path& p : *list) {
            if (fs::remove(p, ec)) ++done.files_removed;
        }
    }
    for (const fs::path& p : legacy_backups) {
        std::string target = p.string();
        target.resize(target.size() - 13);  // ".old-XXXXXXXX"
        if (exists_here(target)) continue;
        fs::rename(p, target, ec);
        if (!ec) ++done.backups_restored;
    }
    return done;
}

std::string safe_name(const std::string& name)
{
    std::string safe;
    for (char c : name) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
        if (safe.empty() && c == '.') continue;  // no hidden file, no "." or ".."
        safe += keep && static_cast<unsigned char>(c) < 0x80 ? c : '_';
    }
    if (safe.size() > 64) safe.resize(64);
    // Windows gives these names (with any extension) to devices.
    std::string stem = safe.substr(0, safe.find('.'));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                          "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                                          "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* device : devices) {
        if (stem == device) safe = "_" + safe;
    }
    return safe;
}

std::vector<std::string> unique_names(const std::vector<std::string>& stems, const std::string& suffix)
{
    // Compared in lower case: ASCII only, as safe_name leaves it.
    const auto folded = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Every name as given is reserved for the first that holds it, so that a
    // later channel's own name is never taken by an earlier duplicate.
    std::set<std::string> taken;
    std::vector<bool> first(stems.size());
    for (std::size_t k = 0; k < stems.size(); ++k) first[k] = taken.insert(folded(stems[k] + suffix)).second;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < stems.size(); ++k) {
        if (first[k]) {
            names.push_back(stems[k] + suffix);
            continue;
        }
        const std::string stem = stems[k] + "_" + std::to_string(k + 1);
        std::string name = stem + suffix;
        for (int n = 2; taken.count(folded(name)) != 0; ++n) name = stem + "_" + std::to_string(n) + suffix;
        taken.insert(folded(name));
        names.push_back(name);
    }
    return names;
}

}  // namespace qv::output
