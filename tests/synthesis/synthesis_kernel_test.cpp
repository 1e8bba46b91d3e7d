// The synthesis stage with the fast VRS kernel writes the same result rows as
// the same schedule run with the plain VRS, vrs_reference.
#include "synthesis/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quorvane/steps.h"
#include "spectrum/grid.h"
#include "support.h"
#include "synthesis/vrs.h"

namespace qv {
namespace {


struct srs_point {
    double f, a;
};

struct run_case {
    const char* name;
    std::vector<srs_point> srs;
    int ims;
    double dur;
    double dam;
};

// The state after the input table, the grid and the target are in place, as
// the run has it when the synthesis stage begins.
state_ptr prepared(const run_case& c)
{
    auto st = make_state();
    st->ims = c.ims;
    st->dur = c.dur;
    st->dam = c.dam;
    st->q = 1 / (2 * c.dam);
    st->n_ref = static_cast<long>(c.srs.size());
    for (std::size_t k = 0; k < c.srs.size(); ++k) {
        st->f_ref[k] = c.srs[k].f;
        st->a_ref[k] = c.srs[k].a;
    }
    st->lastf = c.srs.back().f;
    std::snprintf(st->filename[0], name_size, "%s", "srs.txt");
    st->pFile[3] = test::anonymous_file();
    testing::internal::CaptureStdout();
    interp_sam(*st);
    check_target(*st);
    testing::internal::GetCapturedStdout();
    std::fclose(st->pFile[3]);
    st->pFile[3] = nullptr;
    return st;
}

// The rows of "psd.out" and of the VRS file, as the result files hold them.
std::vector<std::string> result_rows(const analysis_state& st)
{
    std::vector<std::string> rows;
    char row[80];
    for (long i = 0; i <= st.last; ++i) {
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", st.freq[i], st.apsd_sam[i]);
        std::string both = row;
        std::snprintf(row, sizeof row, "\n %12.4g %12.4g", st.freq[i], st.vrs_samfine[i]);
        rows.push_back(both + " |" + row);
    }
    return rows;
}

// Shown by its name in test listings.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class run_cases : public ::testing::TestWithParam<run_case> {};

TEST_P(run_cases, writes_the_rows_of_the_plain_kernel)
{
    const run_case& c = GetParam();
    auto fast = prepared(c);
    auto plain = make_state();
    *plain = *fast;

    synthesize(*fast);

    // The schedule of the synthesis stage, with the plain VRS.
    initial_psd(*plain);
    vrs_reference(*plain);
    for (int jk = 0; jk <= 30; ++jk) {
        vrs_compare(*plain);
        if (jk < 30) vrs_reference(*plain);
    }

    const std::vector<std::string> got = result_rows(*fast);
    const std::vector<std::string> want = result_rows(*plain);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (long i = 0; i <= fast->last; ++i) {
        EXPECT_EQ(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)]) << "row " << i;
        for (const double* field : {fast->apsd_sam, fast->vrs_samfine}) {
            const double* other = field == fast->apsd_sam ? plain->apsd_sam : plain->vrs_samfine;
            if (field[i] != other[i]) worst = std::fmax(worst, std::fabs(field[i] - other[i]) / std::fabs(other[i]));
        }
    }
    // Each correction raises target / VRS to the power 1.2 and the VRS goes as
    // the square root of the PSD: a difference carried in the PSD shrinks by
    // each pass, while each pass adds 1.2 times the kernel's 1e-12. The
    // results stay near 1e-11; 1e-9 leaves room for the coupling between grid
    // points and is still far inside the 4 digits written.
    EXPECT_LE(worst, 1e-9) << c.name;
    std::printf("%s: %ld grid points, worst relative difference %.3g\n", c.name, fast->last + 1, worst);
}

INSTANTIATE_TEST_SUITE_P(
    srs_inputs, run_cases,
    ::testing::Values(
        run_case{"pyroshock_q10", {{100, 50}, {2000, 2000}, {10000, 2000}}, 1, 0, 0.05},
        run_case{"flat_10_g", {{10, 10}, {10000, 10}}, 1, 0, 0.05},
        run_case{"n_sigma_60_s", {{20, 5}, {200, 50}, {2000, 50}}, 2, 60, 0.02},
        run_case{"q100", {{10, 1}, {1000, 100}, {10000, 100}}, 1, 0, 0.005},
        run_case{"q1", {{10, 1}, {1000, 100}, {10000, 100}}, 1, 0, 0.5},
        run_case{"from_0_001_hz", {{0.001, 0.01}, {1, 1}, {100, 1}}, 1, 0, 0.05},
        run_case{"zero_at_the_top", {{10, 1}, {100, 1}, {1000, 0}}, 1, 0, 0.05},
        run_case{"twenty_decades", {{1, 1}, {1e20, 100}}, 1, 0, 0.05}),
    test::case_name{});

}  // namespace
}  // namespace qv
