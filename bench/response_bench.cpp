// The filter bank's paths side by side, in ns per (sample, oscillator), and
// the shock response of a long record as a whole, with its split between
// upsampling and filtering.
//
//     cmake --workflow --preset bench && build/bench/bench/response_bench
//
// Floor of the AVX-512 path (see filter_bank.cpp): a step of eight
// oscillators is five operations on the two multiply-add pipes (1 multiply,
// 4 multiply-adds), 2.5 cycles, so 0.3125 cycles per (sample, oscillator);
// the peak operations (max and min, or one range for the maximax) go to the
// other two pipes. At the clock this core holds under load that is the floor
// the "per_pair" counter is read against: the "clock" case measures that
// clock (a chain of dependent integer adds, one a cycle), and the floor is
// 0.3125 / clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "response/filter_bank.h"
#include "response/response.h"

namespace {

using namespace qv::response;
using qv::simd::target;

// A shock-like record of n samples: a decaying chirp with noise.
std::vector<double> bench_record(long n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    unsigned state = 2463534242u;
    for (long i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double t = static_cast<double>(i) / 100e3;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        x[static_cast<std::size_t>(i)] = 50 * std::exp(-30 * t) * std::sin(2 * 3.14159 * (200 + 20e3 * t) * t) + noise;
    }
    return x;
}

// Twelfth-octave natural frequencies from 10 Hz: 121 of them reach 10240 Hz.
std::vector<double> bench_grid(long count)
{
    std::vector<double> fn;
    for (long i = 0; i < count; ++i) fn.push_back(10 * std::pow(2.0, static_cast<double>(i) / 12));
    return fn;
}

// One pass of `count` oscillators (fn / rate from 1e-4 to 0.1, zeta 0.05)
// over 16384 samples (128 KiB, in the second-level cache) by `path`: with the
// search between samples (bank_*: this chirp raises every oscillator's peak
// as it sweeps, so the search works all along: its costliest case), or
// without (kernel_*: the steps alone).
void bank(benchmark::State& state, target path, peak_track track, bool searched = true)
{
    if (!qv::simd::supported(path)) {
        state.SkipWithError("path not supported on this processor");
        return;
    }
    const long count = state.range(0);
    const long n = 16384;
    const std::vector<double> x = bench_record(n);
    std::vector<sdof_coeffs> c;
    for (long i = 0; i < count; ++i) c.push_back(ramp_invariant(10 * std::pow(2.0, static_cast<double>(i % 121) / 12), 0.05, 1 / 100e3));
    // Peaks raised beforehand far above the response: no interval is ever
    // searched, what is left is the recursion and each chunk's bookkeeping.
    const double start = searched ? 0.0 : 1e300;
    std::vector<peak_pair> peaks(c.size());
    for (auto _ : state) {
        std::fill(peaks.begin(), peaks.end(), peak_pair{start, start});
        filter_bank(c, x, peaks, track, path);
        benchmark::DoNotOptimize(peaks.data());
        benchmark::ClobberMemory();
    }
    // Seconds per (sample, oscillator), shown with an SI prefix (p: 1e-12 s).
    const double pairs = static_cast<double>(n) * static_cast<double>(count);
    state.counters["per_pair"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void bank_plain(benchmark::State& s) { bank(s, target::plain, peak_track::both); }
void bank_portable(benchmark::State& s) { bank(s, target::portable, peak_track::both); }
void bank_avx2(benchmark::State& s) { bank(s, target::avx2, peak_track::both); }
void bank_avx512(benchmark::State& s) { bank(s, target::avx512, peak_track::both); }
void bank_portable_maximax(benchmark::State& s) { bank(s, target::portable, peak_track::maximax); }
void bank_avx2_maximax(benchmark::State& s) { bank(s, target::avx2, peak_track::maximax); }
void bank_avx512_maximax(benchmark::State& s) { bank(s, target::avx512, peak_track::maximax); }
void kernel_plain(benchmark::State& s) { bank(s, target::plain, peak_track::both, false); }
void kernel_portable(benchmark::State& s) { bank(s, target::portable, peak_track::both, false); }
void kernel_avx2(benchmark::State& s) { bank(s, target::avx2, peak_track::both, false); }
void kernel_avx512(benchmark::State& s) { bank(s, target::avx512, peak_track::both, false); }
void kernel_avx2_maximax(benchmark::State& s) { bank(s, target::avx2, peak_track::maximax, false); }
void kernel_avx512_maximax(benchmark::State& s) { bank(s, target::avx512, peak_track::maximax, false); }

BENCHMARK(bank_plain)->Arg(8)->Arg(32)->Arg(121);
BENCHMARK(bank_portable)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(121);
BENCHMARK(bank_avx2)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(121);
BENCHMARK(bank_avx512)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(64)->Arg(121);
BENCHMARK(bank_portable_maximax)->Arg(32)->Arg(121);
BENCHMARK(bank_avx2_maximax)->Arg(32)->Arg(121);
BENCHMARK(bank_avx512_maximax)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(64)->Arg(121);
BENCHMARK(kernel_plain)->Arg(121);
BENCHMARK(kernel_portable)->Arg(121);
BENCHMARK(kernel_avx2)->Arg(16)->Arg(32)->Arg(121);
BENCHMARK(kernel_avx512)->Arg(16)->Arg(32)->Arg(121);
BENCHMARK(kernel_avx2_maximax)->Arg(121);
BENCHMARK(kernel_avx512_maximax)->Arg(121);

#if defined(__x86_64__) && defined(__GNUC__)
// The core's clock under load: 10^8 dependent integer adds, one a cycle; the
// "cycle" counter is the time of one. Register to register: newer Intel cores
// fold chains of adds of a constant at renaming, several a cycle.
void clock(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned long v = 0;
        for (int i = 0; i < 12500000; ++i)
            asm volatile("add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
                         "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0"
                         : "+r"(v));
        benchmark::DoNotOptimize(v);
    }
    state.counters["cycle"] = benchmark::Counter(1e8, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(clock);
#endif

// The whole shock response of a 10^6-sample record at 100 kHz, 121
// twelfth-octave natural frequencies from 10 Hz to 10240 Hz, Q = 10, residual
// auto (one period of 10 Hz, in closed form), on 1 and 2 threads, by the best
// path (or the one that QUORVANE_SIMD names).
void whole_record(benchmark::State& state)
{
    const std::vector<double> x = bench_record(1000000);
    const std::vector<double> fn = bench_grid(121);
    qv::parallel::pool pool(static_cast<unsigned>(state.range(0)));
    bank_options opt;
    opt.pool = &pool;
    for (auto _ : state) {
        const std::vector<peak_pair> p = shock_response(x, 100e3, fn, opt);
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(whole_record)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The upsampling of the whole record above, alone: the interpolator at 4 fs
// over the record in blocks, as each thread of the whole run does it once for
// its groups (one thread; the equaliser's three taps a sample are not in it).
void whole_record_upsampling(benchmark::State& state)
{
    const std::vector<double> x = bench_record(1000000);
    const std::ptrdiff_t m_total = (1000000 - 1) * upsampling + 1;
    std::vector<double> buf(8192);
    const interpolator ip(upsampling);
    for (auto _ : state) {
        for (std::ptrdiff_t m = 0; m < m_total; m += 8192) {
            const std::ptrdiff_t n = std::min<std::ptrdiff_t>(8192, m_total - m);
            ip.run(x, m, std::span<double>(buf).first(static_cast<std::size_t>(n)));
            benchmark::DoNotOptimize(buf.data());
        }
    }
}
BENCHMARK(whole_record_upsampling)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filtering of the whole record above, alone: the 121 oscillators (in
// groups of 32) over the record upsampled beforehand, with the search between
// samples, one thread, by the best path.
void whole_record_filtering(benchmark::State& state)
{
    const std::vector<double> x = bench_record(1000000);
    const std::vector<double> fn = bench_grid(121);
    std::vector<double> xu(static_cast<std::size_t>((1000000 - 1) * upsampling + 1));
    interpolator(upsampling).run(x, 0, xu);
    std::vector<sdof_coeffs> c;
    for (const double f : fn) c.push_back(ramp_invariant(f, 0.05, 1 / (100e3 * upsampling)));
    for (auto _ : state) {
        std::vector<peak_pair> p(c.size());
        filter_bank(c, xu, p, peak_track::both, qv::simd::chosen());
        benchmark::DoNotOptimize(p.data());
    }
    const double pairs = static_cast<double>(xu.size()) * static_cast<double>(c.size());
    state.counters["per_pair"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(whole_record_filtering)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
