// Fuzz target over the console answers: the whole run, its dialogue fed from
// the input as typed or piped answers, with a small SRS file "srs.txt" (10 Hz,
// 1 G to 2000 Hz, 20 G: 93 grid points) and an earlier result file of each
// name in the folder. Answers that name a file in another folder are passed
// over: the run must stay inside its scratch folder (a name such as /dev/tty
// would wait for a person).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "quorvane/driver.h"
#include "text/text.h"

namespace {

const std::string earlier = "\n          10         0.01";

// The first answer, the file name, as the dialogue reads it: white space, then
// everything up to the next white space.
std::string_view first_answer(std::string_view answers)
{
    std::size_t start = 0;
    while (start < answers.size() && qv::is_space(answers[start])) ++start;
    std::size_t end = start;
    while (end < answers.size() && !qv::is_space(answers[end])) ++end;
    return answers.substr(start, end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv;
    const std::string_view answers(reinterpret_cast<const char*>(data), size);
    if (first_answer(answers).find('/') != std::string_view::npos) return -1;
    fuzz::enter_scratch_folder();

    const std::map<std::string, std::string> before{{"srs.txt", "10 1\n2000 20\n"},
                                                    {"psd.out", earlier},
                                                    {"three_sigma_vrs.out", earlier},
                                                    {"n_sigma_vrs.out", earlier},
                                                    {"srs.int", "trace"}};
    fuzz::lay_out(before);

    const auto st = make_state();
    const int status = fuzz::run_steps(*st, answers, [](analysis_state& s) { run(s); });
    fuzz::check_ending(*st, status, true, before, "srs.txt");
    return 0;
}
