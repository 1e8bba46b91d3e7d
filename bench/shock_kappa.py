#!/usr/bin/python3
"""The stroke of one wavelet, for quorvane-shock's page, apart from its code.

A sine of f under a half-sine window of N half-cycles (N odd),
sin(2 pi f t / N) sin(2 pi f t) on [0, N / (2 f)], scaled so that its maximax
SRS at f (Q 10) is S, moves the table by at most kappa(N) S g / (2 pi f)^2.
Here the SRS by scipy's lsim of the oscillator's absolute acceleration (the
wavelet and 8 cycles after it, 400001 points), the motion by the trapezoid
rule twice; f = 1 Hz (kappa does not depend on it).

    shock_kappa.py

prints, for N = 3, 5, 7, 9: the SRS gain at f, kappa, and the velocity and
displacement at the end (0 for odd N).
"""
import numpy as np
from scipy import integrate, signal

f = 1.0
w = 2 * np.pi * f
zeta = 0.05
for n in (3, 5, 7, 9):
    span = n / (2 * f)
    t = np.linspace(0, span + 8 / f, 400001)
    a = np.where(t <= span, np.sin(2 * np.pi * f * t / n) * np.sin(2 * np.pi * f * t), 0.0)
    oscillator = signal.lti([2 * zeta * w, w * w], [1, 2 * zeta * w, w * w])
    _, y, _ = signal.lsim(oscillator, a, t)
    gain = np.max(np.abs(y))
    v = integrate.cumulative_trapezoid(a, t, initial=0)
    d = integrate.cumulative_trapezoid(v, t, initial=0)
    kappa = np.max(np.abs(d)) * w * w / gain
    print(f"N={n} gain={gain:.3f} kappa={kappa:.3f} v_end={v[-1]:.1e} d_end={d[-1]:.1e}")
