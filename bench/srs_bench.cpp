// quorvane-srs: the reading speed of records against its floors, and the
// whole SRS of a record with its time split into reading, upsampling and
// filtering.
//
//     cmake --workflow --preset bench && build/bench/bench/srs_bench
//
// With QUORVANE_SRS_RECORD=FILE in the environment every case reads FILE
// instead (the speed case: ../shared/bench/make_big_record.py, a 10^6-row
// CSV at 100 kHz), and the whole SRS is at the natural frequencies from 10 Hz
// to 10 kHz.
//
// The records are written into the system's folder for temporary files at the
// first use (a 10^7-row record of a time column and four channels is about
// 600 MB) and removed at exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fast_float/fast_float.h>

#include "response/response.h"
#include "srs/output.h"
#include "srs/record.h"

namespace {

constexpr double bench_fs = 51200;  // Hz

// A CSV record of `rows` rows: time ("%.8f") and four channels ("%.6g") of
// decaying sines with a little noise, as a shock recorder exports them.
const std::string& record_file(long rows)
{
    static std::map<long, std::string> files;
    auto& path = files[rows];
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / ("quorvane-srs-bench-" + std::to_string(rows) + ".csv")).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::abort();
    std::fputs("time,ax,ay,az,ref\n", out);
    unsigned noise = 12345;
    for (long i = 0; i < rows; ++i) {
        const double t = static_cast<double>(i) / bench_fs;
        double a[4];
        for (int c = 0; c < 4; ++c) {
            noise = noise * 1664525u + 1013904223u;
            a[c] = 500 * std::exp(-20 * t) * std::sin(2 * 3.14159265 * (300 + 700 * c) * t) +
                   (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
        }
        std::fprintf(out, "%.8f,%.6g,%.6g,%.6g,%.6g\n", t, a[0], a[1], a[2], a[3]);
    }
    std::fclose(out);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const auto& entry : files) std::remove(entry.second.c_str());
        });
    }
    return path;
}

// The speed case, when given, in place of the records written here.
const char* speed_case = std::getenv("QUORVANE_SRS_RECORD");

std::string record_path(long rows) { return speed_case != nullptr ? speed_case : record_file(rows); }

std::string whole_file(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::string text(std::filesystem::file_size(path), '\0');
    if (in == nullptr || std::fread(text.data(), 1, text.size(), in) != text.size()) std::abort();
    std::fclose(in);
    return text;
}

// read_record over the file (in the page cache after the first pass) on
// range(1) threads.
void read_record(benchmark::State& state)
{
    const std::string path = record_path(state.range(0));
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    qv::parallel::pool pool(static_cast<unsigned>(state.range(1)));
    qv::srs::record_format format;
    format.pool = &pool;
    for (auto _ : state) {
        qv::srs::record rec;
        std::string error;
        if (!qv::srs::read_record(path, format, rec, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(rec.channels.data());
    }
    state.SetBytesProcessed(bytes * state.iterations());
}

// The parsing floor: the parser alone over every number of the text in
// memory, nothing else (no rows, no columns, no checks, no storing), on
// range(1) threads, each over its share of the lines. The parser: fast_float
// (the reader's) with range(2) 1, std::from_chars with 0.
void from_chars_floor(benchmark::State& state)
{
    const bool fast = state.range(2) != 0;
    const std::string text = whole_file(record_path(state.range(0)));
    const char* begin = text.data() + text.find('\n') + 1;
    const char* end = text.data() + text.size();
    const auto threads = static_cast<std::size_t>(state.range(1));
    std::vector<const char*> cuts{begin};
    for (std::size_t k = 1; k < threads; ++k) {
        const char* at = begin + (end - begin) * static_cast<std::ptrdiff_t>(k) / static_cast<std::ptrdiff_t>(threads);
        cuts.push_back(static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))) + 1);
    }
    cuts.push_back(end);
    const auto parse = [fast](const char* b, const char* e) {
        double sum = 0;
        for (const char* p = b; p < e;) {
            double v = 0;
            const char* stop = fast ? fast_float::from_chars(p, e, v).ptr : std::from_chars(p, e, v).ptr;
            sum += v;
            p = stop + 1;  // the separator
        }
        benchmark::DoNotOptimize(sum);
    };
    for (auto _ : state) {
        std::vector<std::thread> others;
        for (std::size_t k = 1; k < threads; ++k) others.emplace_back(parse, cuts[k], cuts[k + 1]);
        parse(cuts[0], cuts[1]);
        for (std::thread& t : others) t.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(end - begin) * state.iterations());
}

// The memory floor: one pass over the text in memory that finds the lines.
void line_scan_floor(benchmark::State& state)
{
    const std::string text = whole_file(record_path(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// The whole SRS of a record of range(0) rows and four channels at the 121
// natural frequencies from 10 Hz to 10240 Hz, Q = 10, on range(1) threads:
// reading, and the response of the four channels at once, as quorvane-srs
// computes it (wall-clock seconds). The upsampling inside the response is
// timed apart by running the interpolator over a channel, once for each
// channel shared among the threads (each channel is interpolated once, by the
// thread that takes it, when there are as many channels as threads or more),
// and the filtering is the rest.
void whole_srs(benchmark::State& state)
{
    const std::string path = record_path(state.range(0));
    const std::vector<double> fn = qv::srs::natural_frequencies(10, speed_case != nullptr ? 10000 : 10240, 12);
    qv::parallel::pool pool(static_cast<unsigned>(state.range(1)));
    qv::response::bank_options opt;
    opt.zeta = 0.05;
    opt.pool = &pool;
    double read_s = 0, response_s = 0, upsample_s = 0;
    for (auto _ : state) {
        auto t = clock_type::now();
        qv::srs::record rec;
        std::string error;
        qv::srs::record_format format;
        format.pool = &pool;
        if (!qv::srs::read_record(path, format, rec, error)) state.SkipWithError(error.c_str());
        read_s += since(t);
        t = clock_type::now();
        const std::vector<std::span<const double>> channels(rec.channels.begin(), rec.channels.end());
        benchmark::DoNotOptimize(qv::response::shock_responses(channels, rec.fs, fn, opt));
        response_s += since(t);

        // The upsampling alone: the interpolator at 4 fs over the record, in
        // blocks, once for each channel, the channels side by side on the
        // threads.
        const long m_total = (static_cast<long>(rec.channels[0].size()) - 1) * qv::response::upsampling + 1;
        std::vector<double> buf(8192);
        const qv::response::interpolator ip(qv::response::upsampling);
        t = clock_type::now();
        for (long m = 0; m < m_total; m += 8192) {
            const long len = std::min(8192L, m_total - m);
            ip.run(rec.channels[0], m, std::span<double>(buf).first(static_cast<std::size_t>(len)));
            benchmark::DoNotOptimize(buf.data());
        }
        const double side_by_side = static_cast<double>(std::min<std::size_t>(rec.channels.size(), static_cast<std::size_t>(pool.size())));
        upsample_s += since(t) * static_cast<double>(rec.channels.size()) / side_by_side;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_s"] = read_s / n;
    state.counters["upsample_s"] = upsample_s / n;
    state.counters["filter_s"] = (response_s - upsample_s) / n;
    state.counters["total_s"] = (read_s + response_s) / n;
}

}  // namespace

BENCHMARK(read_record)->Args({10'000'000, 1})->Args({10'000'000, 2})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(from_chars_floor)->ArgsProduct({{10'000'000}, {1, 2}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(line_scan_floor)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(whole_srs)->Args({1'000'000, 1})->Args({1'000'000, 2})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
