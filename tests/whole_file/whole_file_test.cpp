// The one whole-file reader: every byte from where the file stands, across
// block ends, appended to what the caller holds; a failed read is false.
#include "whole_file/whole_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / "quorvane_whole_file_test";
    fs::create_directories(dir);
    return dir / name;
}

// Files of 0 bytes, one byte, and three reads' blocks and a partial one (the
// reader takes 65536 bytes at a time), with NUL bytes, CR LF and bytes above
// 127, read from the start and from an offset into the text already held.
TEST(whole_file, reads_every_byte_from_where_the_file_stands)
{
    struct row {
        std::size_t size, skip;
    };
    for (const row r : {row{0, 0}, row{1, 0}, row{65536, 0}, row{3 * 65536 + 17, 0}, row{3 * 65536 + 17, 70000}}) {
        std::string content(r.size, '\0');
        for (std::size_t i = 0; i < r.size; ++i) content[i] = static_cast<char>(i * 7919 % 256);
        const fs::path path = scratch("content.bin");
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, static_cast<long>(r.skip), SEEK_SET), 0);
        std::string text = "held:";
        EXPECT_TRUE(qv::read_all(file, text)) << r.size;
        std::fclose(file);
        EXPECT_EQ(text, "held:" + content.substr(r.skip)) << r.size << " bytes from " << r.skip;
    }
}

// A folder opened as a file (POSIX opens it; its read fails): false.
TEST(whole_file, a_folder_is_a_failed_read)
{
    const fs::path dir = scratch("a_folder");
    fs::create_directories(dir);
    std::FILE* file = std::fopen(dir.string().c_str(), "rb");
    if (file == nullptr) GTEST_SKIP() << "this system does not open a folder as a file";
    std::string text;
    EXPECT_FALSE(qv::read_all(file, text));
    EXPECT_EQ(text, "");
    std::fclose(file);
}

}  // namespace
