// The instruction sets that the hot kernels are compiled for, and the one
// choice among them: one detection of the processor, one override for tests
// and benchmarks. Every kernel with more than one path (the filter bank, the
// interpolator, the VRS, the linear programme's elimination) takes a target
// from here; each target's code lives in its own translation unit, compiled
// with that instruction set's flags (see CMakeLists.txt).
#pragma once

#include <span>
#include <string_view>

namespace qv::simd {

// plain: the kernel's scalar twin, the formula as written (where a kernel has
// no such twin, its portable loop). portable: plain C++ laid out for the
// compiler to vectorise, for the x86-64 baseline or any other processor.
// avx2 and avx512: x86-64 with AVX2 and FMA, or with AVX-512 F and DQ. Where
// a kernel's paths take the same operations in the same order they give the
// same bits; each kernel says where they do not (the filter bank's steps and
// the VRS's AVX-512 loop, which fuse multiply-adds, within 1e-12).
enum class target { plain, portable, avx2, avx512 };

// Every target, the slowest first.
inline constexpr target all_targets[] = {target::plain, target::portable, target::avx2, target::avx512};

// True when `t` is compiled into this build (avx2 and avx512 on x86-64
// alone) and this processor and its operating system run it.
bool supported(target t);

// The targets that supported() takes, the slowest first.
std::span<const target> supported_targets();

// "plain", "portable", "avx2", "avx512".
const char* name(target t);

// The target named `text` into `t`; false for another name.
bool named(std::string_view text, target& t);

// "QUORVANE_SIMD": the environment variable that forces a target (plain,
// portable, avx2 or avx512) on chosen(), where the processor runs it, for
// measuring and testing each path on one machine. "QUORVANE_BANK_PATH", its
// older name, is read when it is not set.
inline constexpr const char* variable = "QUORVANE_SIMD";
inline constexpr const char* old_variable = "QUORVANE_BANK_PATH";

// The target forced by the environment, or else the fastest supported one:
// read once, on the first call, and the same for the rest of the run. A
// forced target that this processor does not run, or a name that is none,
// gives the fastest one.
target chosen();

// Throws std::invalid_argument naming `who` unless supported(t): a path that
// cannot run here is an error, never a silent no-op.
void require(target t, const char* who);

}  // namespace qv::simd
