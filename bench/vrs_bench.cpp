// The plain VRS and the fast kernel on twelfth-octave grids of N points, in
// grid pairs (natural frequency, grid point) per second, and the synthesis
// stage as a whole (31 VRS evaluations and 31 corrections).
//
//     cmake --workflow --preset bench && build/bench/bench/vrs_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "oscillator/oscillator.h"
#include "quorvane/steps.h"
#include "synthesis/synthesis.h"
#include "synthesis/vrs.h"
#include "synthesis/vrs_kernel.h"

namespace {

using qv::analysis_state;
using qv::make_state;
using qv::state_ptr;

// A grid of n points from 1 Hz, damping 0.05, three-sigma, and a PSD with a
// gentle ripple on 1/f (every segment in the power-law form, as in a run).
state_ptr bench_state(long n)
{
    auto st = make_state();
    st->last = n - 1;
    st->dam = 0.05;
    st->q = 10;
    st->ims = 1;
    st->freq[0] = 1;
    for (long i = 1; i < n; ++i) st->freq[i] = st->freq[i - 1] * qv::grid_ratio;
    for (long i = 0; i < n; ++i) {
        st->apsd_sam[i] = (1 + 0.3 * std::sin(0.05 * static_cast<double>(i))) / st->freq[i];
        st->vrs[i] = 10 + 5 * std::sin(0.02 * static_cast<double>(i));
    }
    return st;
}

// One VRS evaluation by `kernel`; reports pairs per second and the complexity.
template <class Kernel>
void run_vrs(benchmark::State& state, Kernel kernel)
{
    const long n = state.range(0);
    auto st = bench_state(n);
    for (auto _ : state) {
        kernel(*st);
        benchmark::DoNotOptimize(st->vrs_samfine[0]);
        benchmark::ClobberMemory();
    }
    const double pairs = static_cast<double>(n) * static_cast<double>(n);
    state.counters["pairs"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
    state.SetComplexityN(n);
}

void vrs_reference(benchmark::State& state) { run_vrs(state, [](analysis_state& st) { qv::vrs_reference(st); }); }

void vrs_sample(benchmark::State& state) { run_vrs(state, [](analysis_state& st) { qv::vrs_sample(st); }); }

// The fast kernel by one path: portable (the baseline copy of the portable
// loop), avx2 (its AVX2 copy), avx512.
void vrs_path(benchmark::State& state, qv::simd::target path)
{
    if (!qv::simd::supported(path)) {
        state.SkipWithError("path not supported on this processor");
        return;
    }
    run_vrs(state, [path](analysis_state& st) {
        const auto n = static_cast<std::size_t>(st.last + 1);
        const qv::vrs_input in{{st.freq, n}, {st.apsd_sam, n}, st.dam, {}};
        qv::detail::vrs_fast(in, {st.vrs_samfine, n}, path);
    });
}
void vrs_portable(benchmark::State& state) { vrs_path(state, qv::simd::target::portable); }
void vrs_avx2(benchmark::State& state) { vrs_path(state, qv::simd::target::avx2); }
void vrs_avx512(benchmark::State& state) { vrs_path(state, qv::simd::target::avx512); }

// The synthesis stage: the initial PSD, 31 evaluations, 31 corrections.
void synthesize(benchmark::State& state)
{
    const long n = state.range(0);
    auto base = bench_state(n);
    auto st = make_state();
    for (auto _ : state) {
        *st = *base;
        qv::synthesize(*st);
        benchmark::DoNotOptimize(st->apsd_sam[0]);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
}

// The same schedule with the plain VRS.
void synthesize_plain(benchmark::State& state)
{
    const long n = state.range(0);
    auto base = bench_state(n);
    auto st = make_state();
    for (auto _ : state) {
        *st = *base;
        qv::initial_psd(*st);
        qv::vrs_reference(*st);
        for (int jk = 0; jk <= 30; ++jk) {
            qv::vrs_compare(*st);
            if (jk < 30) qv::vrs_reference(*st);
        }
        benchmark::DoNotOptimize(st->apsd_sam[0]);
        benchmark::ClobberMemory();
    }
}

// Grids of 100 to 4000 points, and the fitted cost: quadratic in the grid.
void grids(benchmark::internal::Benchmark* b)
{
    for (const long n : {100, 500, 1000, 2000, 4000}) b->Arg(n);
    b->Complexity(benchmark::oNSquared)->Unit(benchmark::kMillisecond);
}

BENCHMARK(vrs_reference)->Apply(grids);
BENCHMARK(vrs_sample)->Apply(grids);
BENCHMARK(vrs_portable)->Apply(grids);
BENCHMARK(vrs_avx2)->Apply(grids);
BENCHMARK(vrs_avx512)->Apply(grids);
BENCHMARK(synthesize)->Arg(121)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(synthesize_plain)->Arg(121)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
