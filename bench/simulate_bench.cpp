// One simulated random test (src/simulate), split as the program runs it:
// the record's generation (Gaussian lines and one inverse FFT of n/2 complex
// points) and its filtering by the response room's bank, in ns per sample of
// the record; and the generation's parts against their floors.
//
//     cmake --workflow --preset bench && build/bench/bench/simulate_bench
//
// The example run's record: 60 s at 25600 samples a second (n = 1536000), 81
// twelfth-octave natural frequencies from 100 Hz to 10.16 kHz, Q 10. Floors:
// the generation draws one Box-Muller pair per line (libm's logarithm, a
// square root, and the angle's cosine and sine by two short polynomials:
// about 50 cycles) and makes a complex FFT
// of n/2 points, 5 (n/2) log2(n/2) flops, in four steps of short transforms
// (800 rows of 960 points, then 960 columns of 800); the "lines" case
// measures the first alone, "generate" the whole, and "fft" one transform of
// all n/2 points at once, which sweeps the memory once per radix: what the
// four steps save.
#include <benchmark/benchmark.h>

#include <kissfft.hh>

#include <cmath>
#include <complex>
#include <vector>

#include "simulate/simulate.h"
#include "response/response.h"

namespace {

using namespace qv::simulate;

// The example's PSD: rising from 100 Hz to 2 kHz, falling to 10 kHz (the
// shape of psd.out of the first run, to a few dB).
const breakpoint_psd example_psd{{100, 672.7, 2016, 2397, 9051, 10160}, {1.2, 3.1, 19.7, 12.6, 3.1, 13.7}};

record_plan example_plan(double duration)
{
    return plan_record(duration, 105.9, 10160, 0.05);
}

std::vector<double> example_grid()
{
    std::vector<double> fn;
    for (int i = 1; i <= 80; ++i) fn.push_back(100 * std::pow(2.0, i / 12.0));
    return fn;
}

// The whole generation of a record of 60 s.
void generate(benchmark::State& state)
{
    const record_plan plan = example_plan(60);
    const record_generator gen(example_psd, plan);
    std::vector<double> x;
    std::vector<std::complex<double>> work;
    std::uint64_t test = 0;
    random_stream first = test_stream(1, test++);
    gen.generate(first, x, work);  // the buffers, as a worker keeps them from one test to the next
    for (auto _ : state) {
        random_stream r = test_stream(1, test++);
        gen.generate(r, x, work);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(plan.n + plan.warmup) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The Gaussian pairs of the lines alone.
void lines(benchmark::State& state)
{
    const record_plan plan = example_plan(60);
    const std::size_t count = plan.n / 2;
    std::vector<std::complex<double>> line(count);
    random_stream r = test_stream(1, 0);
    for (auto _ : state) {
        for (auto& l : line) {
            double g1, g2;
            gaussian_pair(r, g1, g2);
            l = {g1, g2};
        }
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(plan.n) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One inverse FFT of all n/2 complex points at once.
void fft(benchmark::State& state)
{
    const record_plan plan = example_plan(60);
    const std::size_t half = plan.n / 2;
    const kissfft<double> inverse(half, true);
    std::vector<std::complex<double>> in(half, {1.0, 0.5}), out(half);
    for (auto _ : state) {
        inverse.transform(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(plan.n) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The filtering of a record by the bank's 81 oscillators (5 s of it: the
// cost is linear in the length).
void filtering(benchmark::State& state)
{
    const record_plan plan = example_plan(5);
    const record_generator gen(example_psd, plan);
    std::vector<double> x;
    std::vector<std::complex<double>> work;
    random_stream r = test_stream(1, 0);
    gen.generate(r, x, work);
    const std::vector<double> fn = example_grid();
    qv::response::bank_options opt;
    opt.zeta = 0.05;
    opt.residual = 0;
    opt.track = qv::response::peak_track::maximax;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::response::shock_response(x, plan.fs, fn, opt));
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(x.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(generate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fft)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(filtering)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
