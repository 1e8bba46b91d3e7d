// The time base of a record: its sample rate and first time from the time
// column, every step checked against the median step; and a row's line.
#include "srs/record_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/format.h"

namespace qv::srs::detail {

// The median of the steps between the `n` times of the time column (s).
double table_reader::median_step(std::size_t n) const
{
    std::vector<double> steps(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) steps[i] = time_[i + 1] - time_[i];
    auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    return *mid;
}

// The line of the file on which row `row` stands, from the marks.
long table_reader::line_of_row(std::size_t row) const
{
    auto at = std::upper_bound(marks_.begin(), marks_.end(), row,
                               [](std::size_t r, const std::pair<std::size_t, long>& m) { return r < m.first; });
    --at;
    return at->second + static_cast<long>(row - at->first);
}

// Checks the sampling once every line is taken; true when the record is whole.
bool table_reader::finish()
{
    const std::size_t n = rec_.channels.empty() ? 0 : rec_.channels[0].size();
    if (n < 2) {
        return fail(name_ + (n == 0 ? ": no samples: the file holds no row of numbers"
                                    : ": one sample: a record needs at least two"));
    }
    if (format_.sample_rate > 0) {
        rec_.fs = format_.sample_rate;
        return true;
    }
    return time_base(n);
}

// The sample rate and first time of the `n` rows' time column, every step
// within the jitter tolerance of the median step; else false with the
// message, which names the first step beyond it.
bool table_reader::time_base(std::size_t n)
{
    double low = time_[1] - time_[0], high = low;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double step = time_[i + 1] - time_[i];
        low = std::min(low, step);
        high = std::max(high, step);
    }
    const double fs = static_cast<double>(n - 1) / (time_[n - 1] - time_[0]);
    // Where the longest step is within the tolerance of the shortest, every
    // step is within it of the median, which lies between them (the common
    // case, with a margin for the rounding of the quotients below): the
    // median is not needed.
    if (low > 0 && high <= low * (1 + jitter_tolerance) * (1 - 1e-9) && std::isfinite(fs) && fs > 0) {
        rec_.fs = fs;
        rec_.t0 = time_[0];
        rec_.step_line = line_of_row(1);
        return true;
    }
    const double nominal = median_step(n);
    if (!(std::isfinite(nominal) && nominal > 0 && std::isfinite(fs) && fs > 0)) {
        return fail(format_message("%s: the time column, from %.9g s to %.9g s in %zu rows, gives no usable sample"
                                   " rate: give the times in seconds",
                                   name_.c_str(), time_[0], time_[n - 1], n));
    }
    // The departure grows with the step: the shortest and the longest step
    // within the tolerance hold every step within it.
    const auto within = [&](double step) { return std::fabs(step / nominal - 1) <= jitter_tolerance; };
    for (std::size_t i = 0; i + 1 < n && !(within(low) && within(high)); ++i) {
        const double departure = (time_[i + 1] - time_[i]) / nominal - 1;
        if (!(std::fabs(departure) <= jitter_tolerance) && !(std::fabs(departure) <= 99)) {
            // A step a hundred times the record's or more: a factor, not a percentage of hundreds of digits.
            const double ratio = (time_[i + 1] - time_[i]) / nominal;
            char times[40];
            std::snprintf(times, sizeof times, std::isfinite(ratio) ? "%.3g times" : "more than 1e308 times", ratio);
            return fail(format_message("%s:%ld: the time step %.6g s from the row before is %s the record's step %.6g"
                                       " s (more than %.0f %% away): samples are missing, or the sampling is not"
                                       " uniform",
                                       name_.c_str(), line_of_row(i + 1), time_[i + 1] - time_[i], times, nominal,
                                       100 * jitter_tolerance));
        }
        if (!(std::fabs(departure) <= jitter_tolerance)) {
            return fail(format_message("%s:%ld: the time step %.6g s from the row before departs from the record's"
                                       " step %.6g s by %+.0f %% (more than %.0f %%): samples are missing, or the"
                                       " sampling is not uniform",
                                       name_.c_str(), line_of_row(i + 1), time_[i + 1] - time_[i], nominal,
                                       100 * departure, 100 * jitter_tolerance));
        }
    }
    rec_.fs = fs;
    rec_.t0 = time_[0];
    rec_.step_line = line_of_row(1);
    return true;
}

}  // namespace qv::srs::detail
