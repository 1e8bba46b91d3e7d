// The one damping range of every tool at its edges and beyond, for each
// tool's command-line tests: a damping ratio from 0.0005 to below 1, Q above
// 0.5 up to 1000; 0 (undamped) only where the response is in time
// (quorvane-srs). The ratios taken are checked in tests/cli/cli_test.cpp.
#pragma once

#include <string>

namespace qv::test {

struct damping_case {
    const char* option;  // "--damping" or "--q"
    const char* value;
    bool taken;           // by a tool of a damping above 0
    bool taken_undamped;  // by a tool that takes 0 too
};

inline constexpr damping_case damping_cases[] = {
    {"--damping", "0", false, true},         {"--damping", "1e-320", false, false},
    {"--damping", "0.0004999", false, false}, {"--damping", "0.0005", true, true},
    {"--damping", "0.999", true, true},      {"--damping", "1", false, false},
    {"--damping", "1e308", false, false},    {"--damping", "nan", false, false},
    {"--q", "0.5", false, false},            {"--q", "0.5000001", true, true},
    {"--q", "1000", true, true},             {"--q", "1000.1", false, false},
    {"--q", "1e15", false, false},           {"--q", "1e300", false, false},
    {"--q", "1e-320", false, false},
};

// The whole of standard error for a value refused by `program`.
inline std::string damping_refusal(const std::string& program, const damping_case& c, bool undamped_too)
{
    const std::string option = c.option;
    const std::string what =
        option == "--q" ? "--q needs a number above 0.5 up to 1000 (a damping ratio from 0.0005 to below 1)"
        : undamped_too  ? "--damping needs 0 (undamped) or a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000)"
                        : "--damping needs a damping ratio from 0.0005 to below 1 (Q above 0.5 up to 1000)";
    return program + ": " + what + ", not \"" + c.value + "\"\nTry '" + program + " --help' for more information.\n";
}

}  // namespace qv::test
