// The one detection of the processor's instruction sets. gcc and clang (and
// mingw-w64, their Windows build) answer it with __builtin_cpu_supports,
// which also asks the operating system whether it saves the wide registers.
// Other processors or compilers run plain and portable alone.
#include "simd/simd.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(QUORVANE_SIMD_X86) && defined(__GNUC__)
#define QV_DETECT_X86 1
#else
#define QV_DETECT_X86 0
#endif

namespace qv::simd {

namespace {

// Only the first `count` entries of `list` hold detected targets; the rest are value-initialised,
// which reads as plain, so `list` must not be walked to its full length.
struct detection {
    bool avx2 = false;
    bool avx512 = false;
    target list[4] = {};
    std::size_t count = 0;
};

detection detect()
{
    detection d;
#if QV_DETECT_X86
    __builtin_cpu_init();
    d.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    d.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
    // The order of these appends is the ranking: chosen() takes the last entry as the fastest.
    // With AVX2 and FMA but no AVX-512 the list is plain, portable, avx2 and `count` is 3. The two
    // unconditional entries keep it from ever being empty.
    d.list[d.count++] = target::plain;
    d.list[d.count++] = target::portable;
    if (d.avx2) d.list[d.count++] = target::avx2;
    if (d.avx512) d.list[d.count++] = target::avx512;
    return d;
}

// The static local is initialised once, even under concurrent first calls, and lives on, so the
// span from supported_targets() stays valid.
const detection& processor()
{
    static const detection d = detect();
    return d;
}

}  // namespace

bool supported(target t)
{
    switch (t) {
    case target::plain:
    case target::portable: return true;
    case target::avx2: return processor().avx2;
    case target::avx512: return processor().avx512;
    }
    return false;
}

std::span<const target> supported_targets() { return {processor().list, processor().count}; }

const char* name(target t)
{
    switch (t) {
    case target::plain: return "plain";
    case target::portable: return "portable";
    case target::avx2: return "avx2";
    case target::avx512: return "avx512";
    }
    return "?";
}

// The match is exact and case-sensitive; `t` keeps its value when nothing matches.
bool named(std::string_view text, target& t)
{
    for (const target c : all_targets) {
        if (text == name(c)) {
            t = c;
            return true;
        }
    }
    return false;
}

target chosen()
{
    static const target best = [] {
        const char* forced = std::getenv(variable);
        // The older name is consulted only when the newer is unset: QUORVANE_SIMD=AVX2 matches no
        // target, yet still hides QUORVANE_BANK_PATH and gives the fastest.
        if (forced == nullptr) forced = std::getenv(old_variable);
        target t{};
        if (forced != nullptr && named(forced, t) && supported(t)) return t;
        return supported_targets().back();
    }();
    return best;
}

void require(target t, const char* who)
{
    if (!supported(t))
        throw std::invalid_argument(std::string(who) + ": the " + name(t) + " path does not run on this processor or is not in this build");
}

}  // namespace qv::simd
