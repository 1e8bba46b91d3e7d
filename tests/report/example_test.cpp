// The example of docs/quorvane-report.md as a user runs it: quorvane on
// examples/pyroshock.txt (three-sigma, Q 10), then quorvane-report --q 10 in
// the same folder. The transcript, the three result files, the breakpoint
// file, the report and its plot are compared with the files in
// tests/report/example/, recorded from the Linux build: a golden record of the
// programs' own output. On Linux it guards against change; on Windows it shows
// that the programs give the same rows there, line ends apart. And on Windows
// every line end must be "\r\n": the programs write their files in text mode,
// as a Windows user's other tools expect.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support.h"

namespace qv::test {
namespace {

// The bytes that a text-mode stream writes for `text` on this platform.
std::string as_written(const std::string& text)
{
#ifdef _WIN32
    std::string bytes;
    for (char c : text) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return bytes;
#else
    return text;
#endif
}

TEST(example, gives_the_recorded_rows_on_every_platform)
{
    scratch_dir dir;
    const run_result run = run_quorvane(dir, QUORVANE_SOURCE_DIR "/examples/pyroshock.txt\n1\n2\n10\n");
    ASSERT_EQ(run.status, 0) << run.transcript;
    write_file(dir / "transcript.txt", run.transcript);  // as read: line ends already turned back
    const std::string report =
        in_folder(dir.path()) + quoted(QUORVANE_REPORT_EXE) + " --q 10 > report.txt 2> report.err";
    ASSERT_EQ(system_status(report), 0) << read_file(dir / "report.err");
    EXPECT_EQ(read_file(dir / "report.err"), "");

    const std::filesystem::path recorded = QUORVANE_SOURCE_DIR "/tests/report/example";
    for (const char* name : {"transcript.txt", "psd.out", "three_sigma_vrs.out", "srs.int", "psd_breakpoints.out",
                             "report.txt", "report.svg"}) {
        const std::string expected = read_bytes(recorded / name);
        ASSERT_NE(expected, "<missing>") << name;
        const std::string bytes = read_bytes(dir / name);
        EXPECT_EQ(text_of(bytes), expected) << name;
        if (std::string(name) != "transcript.txt") {
            EXPECT_TRUE(bytes == as_written(expected)) << name << ": line ends";
        }
    }
}

// 64-bit FNV-1a hash of `text`: offset basis 0xcbf29ce484222325, prime 0x100000001b3.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325U;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3U;
    return h;
}

// The long run of docs/performance.md, 3988 grid points, where
// the fast kernel's AVX-512 or portable path does the work: its files hashed,
// with the hashes and sizes recorded from the Linux build (a golden record
// again, kept as hashes: the files hold 100 kB each).
TEST(example, long_run_gives_the_recorded_rows_on_every_platform)
{
    scratch_dir dir;
    write_file(dir / "srs.txt", "1 1\n1e100 100\n");
    ASSERT_EQ(run_quorvane(dir, "srs.txt 1 1 0.05\n").status, 0);
    struct recorded_file {
        const char* name;
        std::size_t size;
        std::uint64_t hash;
    };
    for (const recorded_file& r : {recorded_file{"psd.out", 107676, 0xc10b320c23fac226U},
                                   recorded_file{"three_sigma_vrs.out", 107676, 0x26ad9ecd50d0c5fdU},
                                   recorded_file{"srs.int", 107650, 0x40cd850a21512e2bU}}) {
        const std::string text = read_file(dir / r.name);
        EXPECT_EQ(text.size(), r.size) << r.name;
        EXPECT_EQ(fnv1a(text), r.hash) << r.name;
    }
}

}  // namespace
}  // namespace qv::test
