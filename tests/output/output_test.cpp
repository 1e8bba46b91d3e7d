// The result writer: targets checked before the work, file sets that appear
// whole or not at all (also when a rename fails half-way), no temporary file
// left, text mode, and file names that never collide.
#include "output/output.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "support.h"
#include "unprivileged.h"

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
    // Checked by a user whom the folder's permissions bind: nobody, where the
    // test runs as root. 0: refused as denied; 1: taken; 2: refused otherwise.
    test::scratch_dir dir;
    ASSERT_TRUE(test::hand_over(dir.path()));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const int outcome = test::as_unprivileged([&] {
        fault f;
        if (check_target((dir / "x.txt").string(), f)) return 1;
        return f.reason == "Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(names_in(dir), std::set<std::string>{}) << "a probe file left";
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

// A folder takes names of up to 255 bytes; so must the writer, whose own
// names are short and of their own (the earlier "NAME.part-XXXXXXXX" pushed a
// name of 242 characters past the limit).
TEST(file_set, takes_every_name_the_folder_takes)
{
#ifdef _WIN32
    GTEST_SKIP() << "a name of 255 characters in a scratch folder passes Windows' 260 of a whole path";
#else
    test::scratch_dir dir;
    for (const std::size_t size : {std::size_t{241}, std::size_t{242}, std::size_t{250}, std::size_t{255}}) {
        const std::string name = (dir / (std::string(size - 4, 'n') + ".out")).string();
        test::write_file(name, "old");
        fault f;
        EXPECT_TRUE(check_target(name, f)) << size << ": " << f.text();
        file_set files;
        ASSERT_TRUE(files.add(name, "new", f)) << size << ": " << f.text();
        ASSERT_TRUE(files.commit(f)) << size << ": " << f.text();
        EXPECT_EQ(test::read_bytes(name), "new") << size;
        std::filesystem::remove(name);
        EXPECT_EQ(names_in(dir), std::set<std::string>{}) << size << ": a temporary file or a backup left";
    }
#endif
}

// Two names of one file: by spelling, by a second hard link, and (POSIX) by
// a symbolic link, also one whose file does not exist yet.
TEST(same_target, finds_one_file_under_two_names)
{
    test::scratch_dir dir;
    test::write_file(dir / "a.out", "a");
    test::write_file(dir / "b.out", "b");
    std::filesystem::create_hard_link(dir / "a.out", dir / "hard.out");
    std::filesystem::create_directory(dir / "sub");
    struct row {
        std::string a, b;
        bool same;
    };
    std::vector<row> rows = {
        {"a.out", "b.out", false},
        {"a.out", "a.out", true},
        {"a.out", "sub/../a.out", true},
        {"./a.out", "a.out", true},
        {"hard.out", "a.out", true},
        {"new.out", "other.out", false},
        {"new.out", "sub/../new.out", true},
    };
#ifndef _WIN32
    std::filesystem::create_symlink("a.out", dir / "link.out");
    std::filesystem::create_symlink("dangling.out", dir / "to_new.out");
    std::filesystem::create_symlink("../b.out", dir / "sub" / "up.out");
    rows.push_back({"link.out", "a.out", true});
    rows.push_back({"link.out", "hard.out", true});
    rows.push_back({"to_new.out", "dangling.out", true});
    rows.push_back({"to_new.out", "a.out", false});
    rows.push_back({"sub/up.out", "b.out", true});
#endif
    for (const row& r : rows) {
        const std::string a = (dir / r.a).string(), b = (dir / r.b).string();
        EXPECT_EQ(same_target(a, b), r.same) << r.a << " and " << r.b;
        std::size_t first = 9, second = 9;
        EXPECT_EQ(find_same_targets({(dir / "c.out").string(), a, "", b}, first, second), r.same) << r.a << " and " << r.b;
        if (r.same) {
            EXPECT_EQ(first, 1u);
            EXPECT_EQ(second, 3u);
        }
    }

    // A set refuses a second file that is the first.
    fault f;
    file_set files;
    ASSERT_TRUE(files.add((dir / "a.out").string(), "new a", f)) << f.text();
    EXPECT_FALSE(files.add((dir / "./a.out").string(), "x", f));
    EXPECT_EQ(f.text(), (dir / "./a.out").string() + ": the same file as " + (dir / "a.out").string() +
                            ", another file of the set");
    files.discard();
    EXPECT_EQ(test::read_bytes(dir / "a.out"), "a");
}

// A journal as the writer keeps one during a commit: per target, its name, its
// backup's (empty: none) and its temporary file's, each ended by '\0'.
std::string journal(const std::vector<std::array<std::string, 3>>& rows)
{
    std::string text;
    for (const auto& r : rows) {
        for (const std::string& field : r) text += field + '\0';
    }
    return text;
}

// The debris of a commit cut short by SIGKILL, of a process that no longer
// exists (7ffffff0 is above every process number that Linux and Windows give),
// beside that of a live process (this one) and the earlier writer's names.
TEST(clean_debris, puts_a_commit_cut_short_back_as_it_was)
{
    test::scratch_dir dir;
    const std::string dead = ".qv-7ffffff0-";
    char own[16];
    std::snprintf(own, sizeof own, "%08lx", process_id());
    // a.txt replaced (backup of the old), b.txt not yet (its backup a second
    // copy, its temporary there), c.txt new (no earlier file), e.txt not
    // reached (no backup made yet).
    test::write_file(dir / "a.txt", "new a");
    test::write_file(dir / (dead + "00000001.old"), "old a");
    test::write_file(dir / "b.txt", "old b");
    test::write_file(dir / (dead + "00000002.old"), "old b");
    test::write_file(dir / (dead + "00000003.part"), "new b");
    test::write_file(dir / "c.txt", "new c");
    test::write_file(dir / "e.txt", "old e");
    test::write_file(dir / (dead + "00000005.part"), "new e");
    test::write_file(dir / (dead + "00000006.log"),
                     journal({{"a.txt", dead + "00000001.old", dead + "00000000.part"},
                              {"b.txt", dead + "00000002.old", dead + "00000003.part"},
                              {"c.txt", "", dead + "00000004.part"},
                              {"e.txt", dead + "00000007.old", dead + "00000005.part"}}));
    test::write_file(dir / (dead + "0000000a.part"), "a temporary of a run killed at work");
    test::write_file(dir / (dead + "0000000b.old"), "a backup of a committed set");
    const std::string live = std::string(".qv-") + own + "-0000000c.part";
    test::write_file(dir / live, "a temporary of a live run");
    // The earlier writer's: a temporary kept (it may be a file of the user's),
    // a backup whose target is missing restored, one beside its target kept.
    test::write_file(dir / "x.txt.part-0123abcd", "an earlier writer's temporary");
    test::write_file(dir / "y.txt.old-0123abcd", "old y");
    test::write_file(dir / "z.txt", "new z");
    test::write_file(dir / "z.txt.old-89abcdef", "old z");
    test::write_file(dir / "notes.part", "a file of the user's");

    const debris_cleaned done = clean_debris(dir.path().string());
    EXPECT_EQ(done.sets_rolled_back, 1u);
    // a.txt's, y.txt's, and b.txt's: a copy, not a second link, is put back
    // (the same bytes) since nothing tells it from an earlier file.
    EXPECT_EQ(done.backups_restored, 3u);
    EXPECT_EQ(test::read_bytes(dir / "a.txt"), "old a");
    EXPECT_EQ(test::read_bytes(dir / "b.txt"), "old b");
    EXPECT_EQ(test::read_bytes(dir / "e.txt"), "old e");
    EXPECT_EQ(test::read_bytes(dir / "y.txt"), "old y");
    EXPECT_EQ(test::read_bytes(dir / "z.txt"), "new z");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.txt", "b.txt", "e.txt", live, "x.txt.part-0123abcd", "y.txt",
                                                    "z.txt", "z.txt.old-89abcdef", "notes.part"}));

    // The first check of a target in a folder clears it; a cleared folder is left alone.
    test::write_file(dir / (dead + "0000000d.part"), "x");
    test::scratch_dir other;
    test::write_file(other / (dead + "0000000e.part"), "x");
    fault f;
    EXPECT_TRUE(check_target((other / "result.out").string(), f)) << f.text();
    EXPECT_EQ(names_in(other), std::set<std::string>{});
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
