// A set is committed in two passes: first every stream is closed and checked,
// so that a full disk or a failed write is found while every target is still
// untouched; then the targets are replaced one by one, each kept under a
// backup name until all are in place.
#include "output/output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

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

// A new name beside `target`: the target's name, `tag` and eight hexadecimal
// digits, of no existing file.
std::string name_beside(const std::string& target, const char* tag)
{
    static std::random_device seed;
    std::error_code ec;
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(seed()));
        name = target + tag + digits;
        if (!fs::exists(fs::symlink_status(name, ec))) break;
    }
    return name;
}

// The file that writing `name` replaces: `name`, or the file its link names.
std::string followed(const std::string& name)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(name, ec))) return name;
    const fs::path real = fs::weakly_canonical(name, ec);
    return ec ? name : real.string();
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
    // Whether the folder takes a new file: the one sure test is to make one.
    const std::string probe = name_beside(target, ".part-");
    std::FILE* file = std::fopen(probe.c_str(), "w");
    if (file == nullptr) {
        f.reason = reason_of(errno);
        return false;
    }
    std::fclose(file);
    fs::remove(probe, ec);
    return true;
}

file_set::file_set()
{
    // A tool that ends with std::exit while a set is pending (a message and
    // exit status 1) leaves no temporary file either.
    static const bool at_exit = std::atexit(discard_all) == 0;
    (void)at_exit;
    live_sets().push_back(this);
}

file_set::~file_set()
{
    discard();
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
    if (!written_in_place(entry.target)) entry.temporary = name_beside(entry.target, ".part-");
    const std::string& path = entry.temporary.empty() ? entry.target : entry.temporary;
    entry.stream = std::fopen(path.c_str(), "w");
    if (entry.stream == nullptr) {
        f.reason = reason_of(errno);
        return nullptr;
    }
    files_.push_back(std::move(entry));
    return files_.back().stream;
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
        discard();
        return false;
    }

    // The targets replaced one by one, each earlier file kept until all are in place.
    struct done {
        std::string target, backup;  // backup empty: there was no earlier file
    };
    std::vector<done> replaced;
    std::error_code ec;
    std::size_t k = 0;
    for (; k < files_.size(); ++k) {
        const file& entry = files_[k];
        if (entry.temporary.empty()) continue;
        done d{entry.target, ""};
        if (fs::is_regular_file(fs::symlink_status(entry.target, ec))) {
            d.backup = name_beside(entry.target, ".old-");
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
    for (const done& d : replaced) {
        if (all && !d.backup.empty()) fs::remove(d.backup, ec);
    }
    for (std::size_t j = k; j < files_.size(); ++j) {
        if (!files_[j].temporary.empty()) fs::remove(files_[j].temporary, ec);
    }
    files_.clear();
    return all;
}

void file_set::discard()
{
    std::error_code ec;
    for (file& entry : files_) {
        if (entry.stream != nullptr) std::fclose(entry.stream);
        if (!entry.temporary.empty()) fs::remove(entry.temporary, ec);
    }
    files_.clear();
}

void discard_all()
{
    for (file_set* set : live_sets()) set->discard();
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
