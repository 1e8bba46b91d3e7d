// Fuzz target over the SRS file. The input's first line holds the answers
// that follow the file name in the dialogue (method, duration, damping format
// and value, as "1 1 0.05" or "2 60 2 10"); the rest is the content of the SRS
// file. One run goes through the dialogue, the reader, the grid and the target
// spectrum and its checks in the order of the program's run; grids of up to
// 200 points, quick to synthesise, go on through the synthesis and the result
// rows. An earlier result file of each name lies in the folder beforehand.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "outfile.h"
#include "quorvane/driver.h"
#include "quorvane/results.h"
#include "quorvane/steps.h"
#include "spectrum/grid.h"
#include "spectrum/reader.h"
#include "synthesis/synthesis.h"

namespace {

constexpr long largest_synthesised_last = 199;  // 200 grid points
const std::string earlier = "\n          10         0.01";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv;
    fuzz::enter_scratch_folder();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view settings = input.substr(0, line_end);
    const std::string_view srs = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    const std::map<std::string, std::string> before{{"srs.txt", std::string(srs)},
                                                    {"psd.out", earlier},
                                                    {"three_sigma_vrs.out", earlier},
                                                    {"n_sigma_vrs.out", earlier},
                                                    {"srs.int", "trace"}};
    fuzz::lay_out(before);

    bool synthesised = false;
    const auto st = make_state();
    const int status = fuzz::run_steps(*st, "srs.txt " + std::string(settings) + "\n", [&](analysis_state& s) {
        dialogue(s);
        read_input(s);
        interp_sam(s);
        report_last(s);
        check_target(s);
        if (s.last > largest_synthesised_last) {
            commit_outputs(s);  // the trace in place, for its check
            return;
        }
        synthesised = true;
        synthesize(s);
        check_result(s);
        write_results(s);
        finish(s);
    });
    fuzz::check_ending(*st, status, synthesised, before, "srs.txt");
    return 0;
}
