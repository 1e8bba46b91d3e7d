// The result writer: targets checked before the work, file sets that appear
// whole or not at all (also when a rename fails half-way), no temporary file
// left, text mode, and file names that never collide.
#include "output/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qv::output {
namespace {

// The names in `dir`.
std::set<std::string> names_in(const test::scratch_dir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

TEST(check_target, refuses_what_cannot_be_written_before_the_work)
{
    test::scratch_dir dir;
    std::filesystem::create_directory(dir / "folder");
    test::write_file(dir / "plain", "x");
    test::write_file(dir / "old.txt", "old");
    struct row {
        std::string name;
        int err;  // 0: may be written
    };
    const row rows[] = {
        {(dir / "new.txt").string(), 0},
        {(dir / "old.txt").string(), 0},
        {(dir / "folder").string(), EISDIR},
        {(dir / "absent" / "x.txt").string(), ENOENT},
        {(dir / "plain" / "x.txt").string(), ENOTDIR},
    };
    for (const row& r : rows) {
        fault f;
        EXPECT_EQ(check_target(r.name, f), r.err == 0) << r.name;
        if (r.err != 0) {
            EXPECT_EQ(f.text(), r.name + ": " + std::strerror(r.err));
        }
    }
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"folder", "plain", "old.txt"})) << "a probe file left";
    EXPECT_EQ(test::read_bytes(dir / "old.txt"), "old");
}

TEST(check_target, refuses_a_folder_that_takes_no_new_file)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no write permission on folders for std::filesystem::permissions to take away";
#else
    if (geteuid() == 0) GTEST_SKIP() << "run as root: a folder's permissions do not stop root from writing";
    test::scratch_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    fault f;
    EXPECT_FALSE(check_target((dir / "x.txt").string(), f));
    EXPECT_EQ(f.reason, "Permission denied");
#endif
}

TEST(file_set, files_appear_only_when_all_are_committed)
{
    test::scratch_dir dir;
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
    test::write_file(a, "old a");
    fault f;
    {
        file_set files;
        ASSERT_TRUE(files.add(a, "1 2\n", f)) << f.text();
        std::FILE* stream = files.open(b, f);
        ASSERT_NE(stream, nullptr) << f.text();
        std::fputs("3 4\n", stream);
        EXPECT_EQ(test::read_bytes(a), "old a");
        EXPECT_EQ(test::read_bytes(b), "<missing>");
        ASSERT_TRUE(files.commit(f)) << f.text();
        EXPECT_FALSE(files.pending());
    }
    // Text mode: "\n" as the platform ends a line of text.
#ifdef _WIN32
    EXPECT_EQ(test::read_bytes(a), "1 2\r\n");
#else
    EXPECT_EQ(test::read_bytes(a), "1 2\n");
#endif
    EXPECT_EQ(test::read_file(b), "3 4\n");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.txt", "b.txt"}));

    // Discarded, or destroyed before the commit: the files stay as they were.
    {
        file_set files;
        ASSERT_TRUE(files.add(a, "5 6\n", f));
        file_set other;
        ASSERT_TRUE(other.add(b, "7 8\n", f));
        files.discard();
    }
    EXPECT_EQ(test::read_file(a), "1 2\n");
    EXPECT_EQ(test::read_file(b), "3 4\n");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.txt", "b.txt"}));
}

// The faults, each with the name as given and the C library's words; none
// leaves a target changed or a file behind.
TEST(file_set, a_fault_leaves_every_target_as_it_was)
{
    test::scratch_dir dir;
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string(), c = (dir / "c.txt").string();
    test::write_file(a, "old a");
    test::write_file(c, "old c");
    fault f;

    // A target that cannot be created: a folder in the way, a missing folder.
    std::filesystem::create_directory(dir / "folder");
    file_set files;
    EXPECT_EQ(files.open((dir / "folder").string(), f), nullptr);
    EXPECT_EQ(f.text(), (dir / "folder").string() + ": Is a directory");
    EXPECT_FALSE(files.add((dir / "absent" / "x.txt").string(), "x", f));
    EXPECT_EQ(f.text(), (dir / "absent" / "x.txt").string() + ": No such file or directory");
    std::filesystem::remove(dir / "folder");

    // The second of three renames fails (a folder has taken b.txt's place
    // since it was checked): a.txt gets its earlier file back, c.txt is never
    // touched, and no temporary or backup file is left.
    ASSERT_TRUE(files.add(a, "new a", f));
    ASSERT_TRUE(files.add(b, "new b", f));
    ASSERT_TRUE(files.add(c, "new c", f));
    std::filesystem::create_directory(dir / "b.txt");
    test::write_file(dir / "b.txt" / "keep", "");  // a folder that a rename cannot replace
    EXPECT_FALSE(files.commit(f));
    EXPECT_EQ(f.name, b);
    EXPECT_EQ(test::read_bytes(a), "old a");
    EXPECT_EQ(test::read_bytes(c), "old c");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b.txt"));

    // A new file taken back: a.txt did not exist before.
    std::filesystem::remove(dir / "a.txt");
    std::filesystem::remove_all(dir / "b.txt");
    ASSERT_TRUE(files.add(a, "new a", f));
    ASSERT_TRUE(files.add(b, "new b", f));
    std::filesystem::create_directory(dir / "b.txt");
    test::write_file(dir / "b.txt" / "keep", "");
    EXPECT_FALSE(files.commit(f));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"b.txt", "c.txt"}));
}

TEST(file_set, a_full_disk_is_found_before_any_target_is_replaced)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that reports a full disk, as /dev/full does";
#else
    test::scratch_dir dir;
    const std::string a = (dir / "a.txt").string(), full = (dir / "full").string();
    test::write_file(a, "old a");
    std::filesystem::create_symlink("/dev/full", full);  // a device: written in place
    fault f;
    ASSERT_TRUE(check_target(full, f));
    file_set files;
    ASSERT_TRUE(files.add(a, "new a", f));
    ASSERT_TRUE(files.add(full, "x", f));  // held in the stream's buffer until it is closed
    EXPECT_FALSE(files.commit(f));
    EXPECT_EQ(f.text(), full + ": No space left on device");
    EXPECT_EQ(test::read_bytes(a), "old a");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.txt", "full"}));
#endif
}

TEST(file_set, a_link_is_followed_and_kept)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    test::scratch_dir dir;
    std::filesystem::create_directory(dir / "real");
    test::write_file(dir / "real" / "a.txt", "old");
    std::filesystem::create_symlink("real/a.txt", dir / "link.txt");
    fault f;
    file_set files;
    ASSERT_TRUE(files.add((dir / "link.txt").string(), "new", f));
    ASSERT_TRUE(files.commit(f)) << f.text();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(test::read_bytes(dir / "real" / "a.txt"), "new");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"real", "link.txt"}));
#endif
}

TEST(unique_names, differ_without_regard_to_case)
{
    struct row {
        std::vector<std::string> stems;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {{"a", "b"}, {"a.x", "b.x"}},
        {{"a", "a_3", "a"}, {"a.x", "a_3.x", "a_3_2.x"}},
        {{"ax", "AX", "Ax_2"}, {"ax.x", "AX_2_2.x", "Ax_2.x"}},
    };
    for (const row& r : rows) EXPECT_EQ(unique_names(r.stems, ".x"), r.names);
}

TEST(safe_name, keeps_letters_digits_and_little_else)
{
    EXPECT_EQ(safe_name("Accel X (g)"), "Accel_X__g_");
    EXPECT_EQ(safe_name("../up"), "_up");
    EXPECT_EQ(safe_name("con.txt"), "_con.txt");
    EXPECT_EQ(safe_name(".."), "");
}

}  // namespace
}  // namespace qv::output
