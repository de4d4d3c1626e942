#!/usr/bin/python3
"""Writes the tube tone stacks' component table and their reference responses as C++ initialisers.

  tools/curves/make_tone_stack_table.py            writes engine/dsp/data/ToneStack*.inc
  tools/curves/make_tone_stack_table.py --check    regenerates them in memory and compares bytes

ToneStacks.inc: one row of ten values for each tone-stack type 0 to 7 (types 4 and 7 are the
default stack, which any other type also takes):
  R1, C1, R2, C2, C3 (ohms, farads); the bass, middle and treble potentiometers' values (ohms);
  the output gain; and the middle law, how the controls set the bass and middle legs:
    0  RB = bass pot x B,                  RM = middle pot x Md
    1  RB = bass pot x B,                  RM = the middle value, fixed
    2  RB = bass pot x B,                  RM = the rest of the bass pot, (1 - B) x bass pot, in
                                                parallel with the middle value
    3  RB = bass pot x B + middle pot x (1 - Md),  RM = middle pot x Md
  and RT = treble pot x (1 - T) throughout.

ToneStackResponses.inc: the magnitude of each type's response (presence flat) at 48 kHz, for the
control settings and frequencies below, from the circuit solved here in the Laplace domain. The
engine solves the same circuit sample by sample with trapezoidal capacitors; that discrete
response equals the continuous one at the prewarped frequency 2 fs tan(w / 2 fs), which is where
it is evaluated, so the engine's measured gains must match these to within its float rounding.
"""
import cmath
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tables  # noqa: E402

DATA = os.path.join("engine", "dsp", "data")

#         R1      C1       R2       C2      C3      bass     middle  treble   gain law
DEFAULT = (33000, 2.5e-10, 220000, 2.2e-8, 2.2e-8, 1000000, 25000, 220000, 1.0, 3)
STACKS = [
    (100000, 2.5e-10, 250000, 1e-7, 3.3e-8, 250000, 10000, 250000, 2.2, 0),
    (22000, 1e-9, 50000, 4.7e-7, 2.2e-7, 50000, 470, 50000, 2.4, 1),
    (100000, 5e-11, 1000000, 2.2e-8, 2.2e-8, 1000000, 10000, 1000000, 1.8, 2),
    (33000, 4.7e-10, 250000, 2.2e-8, 2.2e-8, 1000000, 25000, 250000, 1.0, 3),
    DEFAULT,
    (100000, 2.5e-10, 250000, 1e-7, 4.7e-8, 250000, 10000, 250000, 2.2, 0),
    (100000, 2.5e-10, 250000, 1e-7, 2.2e-8, 1000000, 25000, 250000, 2.2, 0),
    DEFAULT,
]

RATE = 48000.0
# (bass, middle, treble) and the frequencies of the reference responses.
SETTINGS = [(0.5, 0.5, 0.5), (0.0, 1.0, 0.25), (1.0, 0.0, 1.0)]
FREQUENCIES = [100.0, 1000.0, 4000.0]


def legs(stack, b, md, t):
    bass_pot, mid_pot, treble_pot, law = stack[5], stack[6], stack[7], stack[9]
    if law == 0:
        rb, rm = bass_pot * b, mid_pot * md
    elif law == 1:
        rb, rm = bass_pot * b, mid_pot
    elif law == 2:
        rb = bass_pot * b
        rm = (1 - b) * (bass_pot * mid_pot) / ((1 - b) * bass_pot + mid_pot)
    else:
        rb, rm = bass_pot * b + mid_pot * (1 - md), mid_pot * md
    return rb, rm, treble_pot * (1 - t)


def solve(m, rhs):
    """Gaussian elimination with partial pivoting on complex values."""
    n = len(rhs)
    a = [row[:] + [rhs[i]] for i, row in enumerate(m)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        for r in range(n):
            if r != col and a[r][col] != 0:
                f = a[r][col] / a[col][col]
                for c in range(col, n + 1):
                    a[r][c] -= f * a[col][c]
    return [a[i][n] / a[i][i] for i in range(n)]


def response(stack, b, md, t, hz):
    """|H| of the stack: the engine's nine circuit unknowns with each capacitor as 1 / sC."""
    r1, c1, r2, c2, c3, gain = stack[0], stack[1], stack[2], stack[3], stack[4], stack[8]
    rb, rm, rt = legs(stack, b, md, t)
    s = 1j * 2 * RATE * math.tan(math.pi * hz / RATE)
    g = 1.0 / r1
    m = [[0j] * 9 for _ in range(9)]
    m[0][0], m[0][2], m[0][3] = 1, -1, -1
    m[1][1], m[1][2], m[1][4] = -1, -1, 1
    m[2][3], m[2][4], m[2][5] = -1, -1, 1
    m[3][0], m[3][5], m[3][8] = 1, g * rm, 1
    m[4][0], m[4][1], m[4][6], m[4][7] = 1, -g * r2, -1, 1
    m[5][4], m[5][7], m[5][8] = g * rb, 1, -1
    for row, (node, c) in zip((6, 7, 8), ((1, c1), (2, c2), (3, c3))):
        m[row][node] = -1.0 / (r1 * s * c)
        m[row][row] = 1
    x = solve(m, [0, 0, 0, g, 0, 0, 0, 0, 0])
    return abs((1 - x[6] * r1 - x[1] * rt) * gain)


def stacks():
    return [float(v) for stack in STACKS for v in stack]


def responses():
    return [response(stack, *setting, hz)
            for stack in STACKS for setting in SETTINGS for hz in FREQUENCIES]


TABLES = [
    ("ToneStacks.inc", "the tone stacks' parts, ten values for each of types 0 to 7", stacks),
    ("ToneStackResponses.inc",
     "the tone stacks' gains at 48 kHz, types 0 to 7 by setting (bass, middle, treble: "
     + ", ".join("%g %g %g" % s for s in SETTINGS) + ") by frequency ("
     + ", ".join("%g" % f for f in FREQUENCIES) + " Hz)", responses),
]


def main(argv):
    return make_tables.write_or_check(argv, TABLES, DATA, "make_tone_stack_table.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
