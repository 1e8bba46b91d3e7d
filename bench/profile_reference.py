#!/usr/bin/python3
"""An independent formulation of quorvane-profile's problem, for comparison.

The least-GRMS breakpoint profile whose random test of T seconds makes the
largest absolute response of each oscillator of the twelfth-octave grid reach
the SRS with probability P, by Vanmarcke's peak model with nu0 = fn and the
oscillator's own bandwidth. Written apart from the C++ code: the response's
m0 by the trapezoid rule on a fine grid in ln f (4000 points), the lower bound
by scipy's linprog (HiGHS) on point masses, the profile by scipy's SLSQP from
several starts (even and random breakpoints).

    profile_reference.py SRS-FILE Q T P K MAX-SLOPE [STARTS]

prints the profile's GRMS, the LP bound's GRMS and the seconds each took.
"""
import math
import sys
import warnings
import time

import numpy as np
from scipy.optimize import brentq, linprog, minimize


def transmissibility(rho, z):
    return (1 + (2 * z * rho) ** 2) / ((1 - rho ** 2) ** 2 + (2 * z * rho) ** 2)


def vanmarcke(r, n0, delta):
    c = 1 - math.exp(-math.sqrt(math.pi / 2) * delta ** 1.2 * r)
    return (1 - math.exp(-r * r / 2)) * math.exp(-2 * n0 * c / math.expm1(r * r / 2))


def main():
    warnings.simplefilter("ignore")  # overflow in starts that fail, which are skipped
    path, q, dur, reach, k, slope = sys.argv[1], *map(float, sys.argv[2:4]), float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
    starts = int(sys.argv[7]) if len(sys.argv) > 7 else 12
    pts = np.loadtxt(path)
    z = 1 / (2 * q)
    fn = [pts[0, 0]]
    while fn[-1] * 2 ** (1 / 12) <= pts[-1, 0] * (1 + 1e-4):
        fn.append(fn[-1] * 2 ** (1 / 12))
    fn = np.array(fn)
    srs = np.exp(np.interp(np.log(fn), np.log(pts[:, 0]), np.log(pts[:, 1])))
    # The oscillator's own bandwidth from the white-noise moments of |H|^2, by quadrature.
    rho = np.exp(np.linspace(math.log(1e-4), math.log(1e4), 400001))
    h2 = 1 / ((1 - rho ** 2) ** 2 + (2 * z * rho) ** 2)
    lam = [np.trapz(rho ** j * h2 * rho, np.log(rho)) for j in range(3)]
    lam[0] += 1e-4
    lam[2] += 1e-4
    delta = math.sqrt(1 - lam[1] ** 2 / (lam[0] * lam[2]))
    r = np.array([brentq(lambda x: vanmarcke(x, f * dur, delta) - (1 - reach), 1e-3, 30) for f in fn])
    need = (srs / r) ** 2
    fmin, fmax = fn[0], fn[-1]

    u = np.linspace(math.log(fmin), math.log(fmax), 4000)
    fu = np.exp(u)
    w = np.full(u.size, u[1] - u[0])
    w[0] = w[-1] = w[0] / 2
    tm = transmissibility(fu[None, :] / fn[:, None], z) * (fu * w)[None, :]

    t0 = time.time()
    nodes = np.exp(np.linspace(math.log(fmin), math.log(fmax), int(96 * math.log2(fmax / fmin)) + 1))
    a = transmissibility(nodes[None, :] / fn[:, None], z)
    lp = linprog(np.ones(nodes.size), A_ub=-a / need[:, None], b_ub=-np.ones(fn.size), bounds=(0, None), method="highs")
    bound = math.sqrt(lp.fun)
    t_bound = time.time() - t0

    s_max = slope / (10 * math.log10(2))
    x0, x1 = math.log(fmin), math.log(fmax)

    def unpack(v):
        y = v[:k]
        x = np.concatenate(([x0], v[k:], [x1]))
        return x, y

    def psd_on_grid(v):
        x, y = unpack(v)
        return np.exp(np.interp(u, x, y))

    def area(v):
        x, y = unpack(v)
        s = 0.0
        for j in range(k - 1):
            n = (y[j + 1] - y[j]) / (x[j + 1] - x[j]) + 1
            l = x[j + 1] - x[j]
            # Capped where SLSQP tries breakpoints out of order (its steps may leave the constraints).
            s += math.exp(min(y[j] + x[j], 700)) * (l if abs(n) < 1e-12 else math.expm1(min(n * l, 700)) / n)
        return s

    def objective(v):
        return math.log(area(v))

    def margins(v):
        return np.log(tm @ psd_on_grid(v)) - np.log(need)

    def linear(v):
        x, y = unpack(v)
        dx, dy = np.diff(x), np.diff(y)
        return np.concatenate((s_max * dx - dy, s_max * dx + dy, dx - math.log(2) / 24))

    rng = np.random.default_rng(1)
    t0 = time.time()
    best = None
    for s in range(starts):
        if s == 0:
            x = np.linspace(x0, x1, k)
        else:
            x = np.sort(np.concatenate(([x0], rng.uniform(x0, x1, k - 2), [x1])))
        y = np.interp(x, np.log(fn), np.log(need / ((math.pi / 2) * fn * q)))
        v = np.concatenate((y, x[1:-1]))
        v[:k] += max(0.0, -margins(v).min())
        try:
            res = minimize(objective, v, method="SLSQP",
                           constraints=[{"type": "ineq", "fun": margins}, {"type": "ineq", "fun": linear}],
                           options={"maxiter": 300, "ftol": 1e-10})
        except (OverflowError, ValueError):
            continue  # a start whose steps left the range of a double
        v = res.x
        if not np.all(np.isfinite(v)):
            continue
        v[:k] += max(0.0, -margins(v).min())  # raised to meet the requirement
        if min(linear(v)) < -1e-6:
            continue
        g = math.sqrt(area(v))
        if best is None or g < best:
            best = g
    t_profile = time.time() - t0
    print(f"profile {best:.6g} GRMS bound {bound:.6g} GRMS seconds bound {t_bound:.3g} profile {t_profile:.3g}")


if __name__ == "__main__":
    main()
