// The command line of quorvane-shock: its options declared through the
// house's command-line room (src/cli/), and the checks of the values that
// are its own (the shaker's limits in their units, the half-cycles, the
// tolerance band).
#pragma once

#include <cstdint>
#include <string>

namespace qv::shock {

// What quorvane-shock minimises within the tolerance band, if anything.
enum class minimise_kind { none, displacement, velocity, acceleration };

struct shock_options {
    double zeta = 0.05;           // damping ratio (Q 10)
    double q_shown = 10;
    int octave = 12;
    bool octave_given = false;    // --octave given (else the span of the SRS is at fault)
    double sample_rate = 0;       // Hz; 0: 20 samples a cycle of the highest natural frequency
    int half_cycles = 0;          // of the lowest wavelet; 0: the default or from duration
    bool half_cycles_given = false;
    double duration = 0;          // s; 0: from half_cycles
    std::uint64_t seed = 1;
    double max_displacement = 0;  // m; 0: no limit
    double max_velocity = 0;      // m/s
    double max_acceleration = 0;  // G
    minimise_kind minimise = minimise_kind::none;
    double band_db = 1;           // tolerance of --minimize, +-dB
    bool strict = false;
    std::string out;              // -o; empty: no history file
    bool motion = false;          // velocity and displacement columns too
    std::string plot;
    std::string srs_out;          // --srs; empty: no SRS file
    int threads = 0;              // 0: one per core
    std::string srs_file;
};

// 1000001: the most half-cycles of the lowest wavelet (a shock of hours at
// 100 Hz; its samples are checked against the memory too).
inline constexpr long max_half_cycles = 1000001;

// 5: the half-cycles of the lowest wavelet by default.
inline constexpr int default_half_cycles = 5;

// The options of the command line, checked one by one (a usage error ends
// the program); --help and --version print and exit 0.
shock_options parse_command_line(int argc, char** argv);

// A length such as "25mm", "1 in", "0.02m" in m; a velocity ("1.5m/s",
// "60in/s", "800mm/s") in m/s; an acceleration ("40", "40G", "392m/s^2") in
// G. Without a unit: mm, m/s and G. False for text that is not a finite
// number above 0 with one of those units.
bool parse_length(const std::string& text, double& metres);
bool parse_velocity(const std::string& text, double& metres_per_second);
bool parse_acceleration(const std::string& text, double& g);

}  // namespace qv::shock
