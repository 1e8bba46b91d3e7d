#!/usr/bin/python3
"""quorvane-profile beside the independent formulation (profile_reference.py)
on the issue's shapes, probabilities, dampings and durations: the GRMS of
each profile, the difference in dB, the bound, and the processor times.

    profile_compare.py QUORVANE-PROFILE [K]
"""
import os
import resource
import subprocess
import sys
import tempfile

SHAPES = {
    "pyroshock": "100 50\n2000 2000\n10000 2000\n",
    "transport": "5 2\n30 15\n200 15\n500 6\n",
    "two-knee": "20 5\n300 80\n3000 80\n10000 20\n",
}
# A balanced half of the matrix (each Q, T and P four times per shape
# pair), run in about a quarter of an hour on a loaded 2-core machine.
CASES = [("10", "10", "0.5"), ("10", "600", "0.9"), ("25", "10", "0.9"), ("25", "600", "0.5")]
HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_of(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return out, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def grms_of(path):
    import math
    vals = [float(t) for t in open(path).read().split()]
    rows = list(zip(vals[0::2], vals[1::2]))
    area = 0.0
    for (f0, p0), (f1, p1) in zip(rows, rows[1:]):
        n = math.log(p1 / p0) / math.log(f1 / f0) + 1
        area += p0 * f0 * (math.log(f1 / f0) if abs(n) < 1e-12 else ((f1 / f0) ** n - 1) / n)
    return math.sqrt(area)


def main():
    tool, k = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "6"
    print(f"{'shape':10} {'Q':>3} {'T':>4} {'P':>4}  {'ours':>8} {'theirs':>8} {'dB':>6}  {'bound':>8}  {'our s':>6} {'their s':>7}")
    with tempfile.TemporaryDirectory() as d:
        for name, text in SHAPES.items():
            srs = os.path.join(d, name + ".txt")
            open(srs, "w").write(text)
            for q, t, p in CASES:
                out = os.path.join(d, "p.out")
                _, ours_s = cpu_of([tool, "--threads", "1", "--q", q, "--duration", t, "--reach", p,
                                    "--breakpoints", k, "-o", out, srs])
                ours = grms_of(out)
                text_ref, theirs_s = cpu_of(["/usr/bin/python3", os.path.join(HERE, "profile_reference.py"),
                                             srs, q, t, p, k, "24"])
                f = text_ref.split()
                theirs, bound = float(f[1]), float(f[4])
                import math
                print(f"{name:10} {q:>3} {t:>4} {p:>4}  {ours:8.4g} {theirs:8.4g} {20 * math.log10(ours / theirs):+6.2f}"
                      f"  {bound:8.4g}  {ours_s:6.2f} {theirs_s:7.2f}", flush=True)


if __name__ == "__main__":
    main()
