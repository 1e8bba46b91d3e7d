// The dialogue program's two endings: the key press that closes every run and
// the error ending with its message line. Beneath the steps that end a run
// (spectrum/, synthesis/, the result writes, the dialogue); above the console
// layer, whose key press it waits for.
#pragma once

#include "console.h"

namespace qv {

// Ends the run: the result files not yet complete discarded (their temporary
// files removed), "Press any key to exit." as a line, the key press, a
// newline, then end_process(status); with status 1 and the reason on standard
// error ("quorvane: standard output: Broken pipe") when a console text was lost.
[[noreturn]] void end_run(int status);

// The error ending: the printf-style message as a line, then end_run(1).
[[noreturn]] void fail(const char* format, ...) QV_PRINTF_LIKE;

// The last act of end_run: ends the process with `status`. Not defined in this
// library: each program links one definition. The programs and the tests link
// quorvane_exit (exit.cpp: std::exit); the fuzz harness, which runs the
// program inside its own process, defines one that throws, so that control
// comes back to it. Must not return.
[[noreturn]] void end_process(int status);

}  // namespace qv
