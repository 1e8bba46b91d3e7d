// Fuzz target over quorvane-srs's record reader. An input that begins with
// '@' is a column of accelerations at 1000 Hz (the --sample-rate form), the
// rest after the '@'; any other input is a table with a time column. The
// text is read three times: from memory by one thread, from memory in blocks
// of 5 bytes by three threads side by side, and from a file in blocks of 7
// bytes by two threads;
// the reader must end in one of its two ways, the same each time:
//
//   taken:   one or more channels of equal length, at least two samples, every
//            value finite and within max_magnitude, one name per channel, a
//            sample rate finite and above 0;
//   refused: one line of message that begins with the file's name, and where
//            it gives a line number, a line of the text.
//
// A broken property aborts, which the fuzzer reports like a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "srs/record.h"

namespace {

[[noreturn]] void broken(const char* property, const std::string& detail)
{
    std::fprintf(stderr, "\nfuzz target: %s\n%s\n", property, detail.c_str());
    std::abort();
}

void require(bool holds, const char* property, const std::string& detail = "")
{
    if (!holds) broken(property, detail);
}

// The file that the second reading takes, in the system's folder for temporary files.
const std::string& scratch_file()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("quorvane-record-fuzz-" + std::to_string(reinterpret_cast<std::uintptr_t>(&path)) + ".txt"))
            .string();
    return path;
}

void check_taken(const qv::srs::record& rec)
{
    require(!rec.channels.empty(), "a record was taken without channels");
    require(rec.names.size() == rec.channels.size(), "a record has not one name per channel");
    const std::size_t n = rec.channels[0].size();
    require(n >= 2, "a record was taken with fewer than two samples");
    for (const auto& channel : rec.channels) {
        require(channel.size() == n, "the channels of a record differ in length");
        for (double v : channel) {
            require(std::isfinite(v) && std::fabs(v) <= qv::srs::max_magnitude, "a value is not finite or too large",
                    std::to_string(v));
        }
    }
    require(std::isfinite(rec.fs) && rec.fs > 0, "the sample rate is not a finite number above 0",
            std::to_string(rec.fs));
}

void check_refused(const std::string& error, const std::string& name, std::string_view text)
{
    require(error.rfind(name + ":", 0) == 0, "the message does not begin with the file's name", error);
    require(error.find('\n') == std::string::npos, "the message is not one line", error);
    const std::string rest = error.substr(name.size() + 1);
    if (!rest.empty() && rest[0] >= '1' && rest[0] <= '9') {
        const long line = std::strtol(rest.c_str(), nullptr, 10);
        long lines = 1;
        for (char c : text) lines += c == '\n' ? 1 : 0;
        require(line >= 1 && line <= lines, "the message names a line the text does not have", error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::srs::record_format format;
    if (!text.empty() && text[0] == '@') {
        format.sample_rate = 1000;
        text.remove_prefix(1);
    }

    qv::srs::record rec;
    std::string error;
    const bool taken = qv::srs::parse_record(text, "rec.csv", format, rec, error);
    if (taken) {
        check_taken(rec);
    } else {
        check_refused(error, "rec.csv", text);
    }

    qv::srs::record_format side_by_side = format;
    qv::parallel::pool three(3);
    side_by_side.pool = &three;
    qv::srs::record split;
    std::string split_error;
    const bool taken_split = qv::srs::parse_record(text, "rec.csv", side_by_side, split, split_error, 5);
    require(taken_split == taken && split_error == error, "three threads end otherwise than one",
            split_error + " / " + error);
    if (taken) {
        require(split.names == rec.names && split.channels == rec.channels && split.fs == rec.fs && split.t0 == rec.t0,
                "three threads give another record");
    }

    const std::string& path = scratch_file();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "the target could not write its scratch file", path);
    require(std::fwrite(text.data(), 1, text.size(), file) == text.size(), "the target could not write its scratch file");
    std::fclose(file);
    qv::srs::record again;
    std::string again_error;
    qv::srs::record_format two = format;
    qv::parallel::pool two_threads(2);
    two.pool = &two_threads;
    const bool taken_again = qv::srs::read_record(path, two, again, again_error, 7);
    std::remove(path.c_str());
    require(taken_again == taken, "the file read in blocks ends otherwise than the text", again_error + " / " + error);
    if (taken) {
        require(again.names == rec.names && again.channels == rec.channels && again.fs == rec.fs && again.t0 == rec.t0,
                "the file read in blocks gives another record");
    } else {
        require(again_error == path + error.substr(7), "the file read in blocks gives another message",
                again_error + " / " + error);
    }
    return 0;
}
