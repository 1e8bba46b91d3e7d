#!/usr/bin/env python3
"""The Windows program on a console, under Wine: the key press that ends a run.

    console_key_press.py EMULATOR QUORVANE_EXE

Wine gives a program whose standard input is a terminal a console of its own
(its conhost, drawing on the host's pseudo-terminal), so the program's console
branch runs as on Windows: GetConsoleMode succeeds, and _getch waits for one
key. Each case types the answers, waits for the key press line, checks that
the program is still waiting a second later, presses one key, and checks the
exit status (0 done, 1 an error) and that the key was not echoed.
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time
import tty

EMULATOR, EXE = sys.argv[1], sys.argv[2]

# conhost draws with escape sequences, and moves the cursor over blanks
# instead of writing them: the screen text is compared without either.
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def screen(raw):
    return re.sub(rb"\s", b"", ESCAPE.sub(b"", raw))


CASES = [
    # name, SRS file, answers, exit status
    ("completed_run", b"10 1\n2000 20\n", b"srs.txt\r1\r1\r0.05\r", 0),
    ("missing_input", None, b"none.txt\r", 1),  # refused at once: no answer typed ahead
]


def run(name, srs, answers, status):
    folder = tempfile.mkdtemp(prefix="quorvane-console-")
    try:
        if srs is not None:
            with open(os.path.join(folder, "srs.txt"), "wb") as f:
                f.write(srs)
        pid, fd = pty.fork()
        if pid == 0:
            # The terminal passes each key as typed (Enter as CR): conhost edits the line.
            tty.setraw(0)
            os.chdir(folder)
            os.execvp(EMULATOR, [EMULATOR, EXE])
        out = b""

        def read_for(seconds, until=None):
            nonlocal out
            end = time.time() + seconds
            while time.time() < end and not (until and until in screen(out)):
                ready, _, _ = select.select([fd], [], [], 0.1)
                if ready:
                    try:
                        out += os.read(fd, 4096)
                    except OSError:
                        return

        read_for(60, b"Inputfilename")
        if b"Inputfilename" not in screen(out):
            return f"{name}: no prompt: {out[-300:]!r}"
        os.write(fd, answers)
        read_for(60, b"Pressanykeytoexit.")
        if b"Pressanykeytoexit." not in screen(out):
            return f"{name}: no key press line: {out[-300:]!r}"
        read_for(1.0)
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            return f"{name}: ended without waiting for a key"
        seen = len(screen(out))
        os.write(fd, b"q")
        end = time.time() + 60
        code = None
        while time.time() < end and code is None:
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                code = os.waitstatus_to_exitcode(raw)
            read_for(0.1)
        if code is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return f"{name}: still waiting after the key"
        if code != status:
            return f"{name}: exit status {code}, expected {status}"
        if b"q" in screen(out)[seen:]:
            return f"{name}: the key was echoed"
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_from_nul():
    """Standard input from NUL, on a console: a character device but no
    console, so the program reads no answers and ends without waiting for a
    key (_isatty would have called NUL a terminal, and _getch waited)."""
    name = "input_from_nul"
    folder = tempfile.mkdtemp(prefix="quorvane-console-")
    try:
        pid, fd = pty.fork()
        if pid == 0:
            tty.setraw(0)
            os.chdir(folder)
            exe = "Z:" + os.path.abspath(EXE).replace("/", "\\")
            os.execvp(EMULATOR, [EMULATOR, "cmd", "/c", exe, "<", "NUL"])
        out = b""
        end = time.time() + 60
        code = None
        while time.time() < end and code is None:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    out += os.read(fd, 4096)
                except OSError:
                    pass
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                code = os.waitstatus_to_exitcode(raw)
        if code is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return f"{name}: waited for a key: {out[-300:]!r}"
        if b"Theanswersendedbeforetheinputfilenamewasgiven." not in screen(out):
            return f"{name}: not the message of no answers: {out[-300:]!r}"
        return None if code == 1 else f"{name}: exit status {code}, expected 1"
    finally:
        shutil.rmtree(folder, ignore_errors=True)


failures = [f for f in [run(*case) for case in CASES] + [run_from_nul()] if f]
for f in failures:
    print(f)
print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
