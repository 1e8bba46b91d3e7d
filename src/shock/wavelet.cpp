// The wavelet and its integrals. With w = 2 pi f, W = w / N (N = n_half) and
// u the time from the start, the product of the two sines is a difference of
// cosines at a = w - W and b = w + W:
//
//     accel(u)  = A/2 (cos a u - cos b u),
//     veloc(u)  = A/2 (sin(a u) / a - sin(b u) / b),
//     displ(u)  = A/2 ((1 - cos a u) / a^2 - (1 - cos b u) / b^2),
//
// times g for the velocity and the displacement in SI units. The wavelet ends
// at U = N / (2 f) = N pi / w, where a U = (N - 1) pi and b U = (N + 1) pi: the
// sines vanish, so the velocity returns to 0 for every N; the cosines are
// (-1)^(N-1) and (-1)^(N+1), both 1 for odd N, so the displacement returns to
// 0 for odd N alone. For even N it ends at A g (1/a^2 - 1/b^2). 1 - cos x is
// formed as 2 sin^2(x/2), exact to rounding where x is small.
#include "shock/wavelet.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "octave_grid/octave_grid.h"
#include "oscillator/oscillator.h"

namespace qv::shock {

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// The angular frequencies a = w - w/N and b = w + w/N of the wavelet.
void angular(const wavelet& w, double& a, double& b)
{
    const double om = two_pi * w.f;
    a = om - om / w.n_half;
    b = om + om / w.n_half;
}

// 1 - cos x, without cancellation near 0.
double one_minus_cos(double x)
{
    const double s = std::sin(x / 2);
    return 2 * s * s;
}

double displacement_at(const wavelet& w, double u)
{
    double a = 0, b = 0;
    angular(w, a, b);
    return w.amp * g_si / 2 * (one_minus_cos(a * u) / (a * a) - one_minus_cos(b * u) / (b * b));
}

}  // namespace

double wavelet_span(const wavelet& w) { return w.n_half / (2 * w.f); }

double wavelet_accel(const wavelet& w, double t)
{
    const double u = t - w.delay;
    if (!(u >= 0 && u <= wavelet_span(w))) return 0;
    const double om = two_pi * w.f;
    return w.amp * std::sin(om * u / w.n_half) * std::sin(om * u);
}

double wavelet_velocity(const wavelet& w, double t)
{
    const double u = t - w.delay;
    if (!(u >= 0 && u <= wavelet_span(w))) return 0;
    double a = 0, b = 0;
    angular(w, a, b);
    return w.amp * g_si / 2 * (std::sin(a * u) / a - std::sin(b * u) / b);
}

double wavelet_displacement(const wavelet& w, double t)
{
    const double u = t - w.delay;
    if (!(u >= 0)) return 0;
    return displacement_at(w, std::min(u, wavelet_span(w)));
}

std::vector<double> shock_grid(double f_first, double f_last, int octave, std::size_t cap)
{
    return grid::lay_octave_grid(f_first, f_last, octave, grid::grid_end::past_last, cap).freq;
}

std::vector<double> target_on_grid(std::span<const double> fn, std::span<const double> f_ref,
                                   std::span<const double> a_ref)
{
    return grid::srs_on_grid(fn, f_ref, a_ref);
}

int odd_half_cycles(double f, double span)
{
    // The rounding of 2 f span may put an exact fit a hair below its whole
    // number: 1e-9 relative is taken as a fit.
    const double most = std::floor(2 * f * span * (1 + 1e-9));
    if (!(most >= 1)) return 1;
    const long n = most > 1e6 ? 1000001L : static_cast<long>(most);
    return static_cast<int>(n % 2 == 1 ? n : n - 1);
}

int default_cap(double zeta)
{
    // A wavelet of N half-cycles drives its oscillator for N/2 cycles; the
    // resonant response builds up as 1 - exp(-pi zeta N), to 96 % of the
    // steady amplitude at N = 1/zeta = 2 Q. Longer wavelets add little SRS
    // and narrow the wavelet's band below the oscillator's.
    const double two_q = zeta > 0 ? 1 / zeta : 51;
    long n = std::lround(std::clamp(two_q, 3.0, 51.0));
    if (n % 2 == 0) n += (two_q >= static_cast<double>(n) ? 1 : -1);
    return static_cast<int>(std::clamp(n, 3L, 51L));
}

double uniform01(std::uint64_t& state)
{
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::vector<wavelet> lay_wavelets(std::span<const double> fn, const layout_options& opt)
{
    std::vector<wavelet> ws;
    if (fn.empty()) return ws;
    const double span = opt.n_low > 0 ? opt.n_low / (2 * fn[0]) : opt.span;
    const int n_low = opt.n_low > 0 ? opt.n_low : odd_half_cycles(fn[0], span);
    const int cap = std::max(opt.n_cap, n_low);
    // The delays: wavelet k starts at the fraction frac(u0 + k / phi) of the
    // room it leaves in the span (phi the golden ratio, u0 drawn from the
    // seed). Neighbours on the grid then fall far apart in time (k and k + 1
    // differ by 0.618 of the room, k and k + 2 by 0.236), so that a wavelet
    // does not beat with the wavelets next to it in frequency and the peaks
    // of neighbouring oscillators stay apart: the fit then meets the target
    // more closely than with independent random delays.
    std::uint64_t state = opt.seed;
    double u0 = uniform01(state);
    for (int a = 0; a < opt.attempt; ++a) u0 = uniform01(state);
    constexpr double inv_phi = 0.6180339887498949;  // 1 / phi = (sqrt 5 - 1) / 2, the nearest double
    for (std::size_t k = 0; k < fn.size(); ++k) {
        wavelet w;
        w.f = fn[k];
        w.n_half = k == 0 ? n_low : std::min(cap, odd_half_cycles(fn[k], span));
        const double room = span - wavelet_span(w);
        const double q = u0 + inv_phi * static_cast<double>(k);
        w.delay = k == 0 || !(room > 0) ? 0 : (q - std::floor(q)) * room;
        ws.push_back(w);
    }
    return ws;
}

double layout_span(std::span<const wavelet> ws)
{
    double end = 0;
    for (const wavelet& w : ws) end = std::max(end, w.delay + wavelet_span(w));
    return end;
}

void sample_history(std::span<const wavelet> ws, double fs, std::size_t n, std::span<double> accel,
                    std::span<double> velocity, std::span<double> displacement)
{
    std::fill(accel.begin(), accel.end(), 0.0);
    std::fill(velocity.begin(), velocity.end(), 0.0);
    std::fill(displacement.begin(), displacement.end(), 0.0);
    for (const wavelet& w : ws) {
        const double end = w.delay + wavelet_span(w);
        const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(w.delay * fs)));
        double a = 0, b = 0;
        angular(w, a, b);
        const double half = w.amp / 2, half_g = w.amp * g_si / 2;
        for (std::size_t i = first; i < n; ++i) {
            const double t = static_cast<double>(i) / fs;
            if (t > end) {
                // After its end the wavelet keeps its end displacement alone.
                if (!displacement.empty()) {
                    const double d = wavelet_displacement(w, end);
                    if (d != 0) {
                        for (std::size_t j = i; j < n; ++j) displacement[j] += d;
                    }
                }
                break;
            }
            // The three closed forms from the sines and cosines of a u and
            // b u alone (the forms of the file's head, within rounding).
            const double u = t - w.delay;
            const double sa = std::sin(a * u), ca = std::cos(a * u), sb = std::sin(b * u), cb = std::cos(b * u);
            accel[i] += half * (ca - cb);
            if (!velocity.empty()) velocity[i] += half_g * (sa / a - sb / b);
            if (!displacement.empty()) {
                // 1 - cos x = sin^2 x / (1 + cos x) where cos x > 0, without
                // cancellation near 0; 1 - cos x itself elsewhere.
                const double oa = ca > 0 ? sa * sa / (1 + ca) : 1 - ca;
                const double ob = cb > 0 ? sb * sb / (1 + cb) : 1 - cb;
                displacement[i] += half_g * (oa / (a * a) - ob / (b * b));
            }
        }
    }
}

}  // namespace qv::shock
