#include "quorvane/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>

#include "outfile.h"
#include "output/output.h"
#include "support.h"

namespace qv {
namespace {

// A scratch folder, the current one while the test runs, for the result files.
class write_results_in_folder : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::current_path(dir.path()); }
    void TearDown() override { std::filesystem::current_path(home); }

    // A state of last + 1 rows with its three result files named, and the
    // trace created (as the grid's step creates it).
    state_ptr rows_state(long last)
    {
        auto st = make_state();
        st->last = last;
        name_output(*st, 1, "psd.out");
        name_output(*st, 2, "three_sigma_vrs.out");
        name_output(*st, 3, "srs.int");
        create_output(*st, 3);
        return st;
    }

    std::filesystem::path home = std::filesystem::current_path();
    test::scratch_dir dir;
};

TEST_F(write_results_in_folder, rows_are_interleaved_without_a_final_line_break)
{
    // A row of 20 Hz and 0.04: line break, blank, 20 right-aligned in 12,
    // blank, 0.04 right-aligned in 12: 26 characters.
    auto st = rows_state(1);
    st->freq[0] = 20;
    st->apsd_sam[0] = 0.04;
    st->vrs_samfine[0] = 12346;
    st->freq[1] = 21.189;
    st->apsd_sam[1] = 0.00009999;
    st->vrs_samfine[1] = 0;
    write_results(*st);
    EXPECT_EQ(test::read_file("psd.out"),
              "\n           20         0.04"
              "\n        21.19    9.999e-05");
    EXPECT_EQ(test::read_file("three_sigma_vrs.out"),
              "\n           20    1.235e+04"
              "\n        21.19            0");
    EXPECT_EQ(test::read_file("srs.int"), "");
    EXPECT_EQ(std::string("           20         0.04").size(), 26u);  // after the line break
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(st->pFile[k], nullptr) << "file " << k << " left open";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 3) << "a temporary file left";
}

TEST_F(write_results_in_folder, fixed_and_exponential_forms)
{
    // "%12.4g": exponential where the value rounded to four digits is 10000 or
    // more, or below 0.0001; fixed otherwise, zero included.
    const struct {
        double value;
        const char* field;
    } rows[] = {{0, "           0"},      {0.0001, "      0.0001"}, {9.9994e-5, "   9.999e-05"},
                {9999.4, "        9999"}, {9999.5, "       1e+04"},  {-2.5, "        -2.5"},
                {1.5e-300, "    1.5e-300"}, {123456789, "   1.235e+08"}};
    for (const auto& row : rows) {
        auto st = rows_state(0);
        st->freq[0] = 1;
        st->apsd_sam[0] = row.value;
        write_results(*st);
        EXPECT_EQ(test::read_file("psd.out"), std::string("\n            1 ") + row.field) << row.value;
    }
}

TEST_F(write_results_in_folder, refuses_a_value_that_is_not_a_finite_number)
{
    for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        auto st = rows_state(2);
        for (long i = 0; i <= 2; ++i) st->freq[i] = 10.0 + static_cast<double>(i);
        st->vrs_samfine[2] = bad;
        EXPECT_EXIT((test::stdout_to_stderr(), write_results(*st)), ::testing::ExitedWithCode(1),
                    test::begins_with("\n\n Calculation Error. The synthesis left the range of double-precision numbers at 12 Hz"));
        output::discard_all();  // what the death test's child left pending in this process
    }
}

TEST_F(write_results_in_folder, reports_a_full_disk)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that reports a full disk, as /dev/full does";
#endif
    // A link to the device is written in place: there is no earlier file to keep.
    std::filesystem::create_symlink("/dev/full", "psd.out");
    auto st = rows_state(500);
    EXPECT_EXIT((test::stdout_to_stderr(), write_results(*st)), ::testing::ExitedWithCode(1),
                test::exactly("\n\n Output Error. Could not write the file psd.out: No space left on device\n"
                              "\n\n Press any key to exit.\n\n"));
    output::discard_all();
}

}  // namespace
}  // namespace qv
