#!/usr/bin/python3
"""Writes the cabinet models' speaker stages and their reference responses as C++ initialisers.

  tools/curves/make_cabinet_tables.py            writes engine/dsp/data/CabinetStage*.inc
  tools/curves/make_cabinet_tables.py --check    regenerates them in memory and compares bytes

CabinetStages.inc: for each cabinet model 0 to 7, its five analog-prototype stages S1 to S5 in
processing order, eight values a stage: a kind, then the prototype (b0, b1, b2; a0, a1, a2) of
(b0 s^2 + b1 s + b2) / (a0 s^2 + a1 s + a2) (the first-order S4 uses b0, b1; a0, a1 of
(b0 s + b1) / (a0 s + a1) and leaves b2 and a2 zero), then a parameter:
  kind 0  the prototype as it stands;
  kind 1  a peak: b1 = 10^parameter (a power of ten in double precision, made single) x a1;
  kind 2  a stage that follows the model's corner w (w1 for parameter 1, w4 for parameter 4,
          each raised by option A): a1 = a1 x w and a2 = a2 x (w x w).
Every coefficient is a single-precision value, written so that the engine's conversion gives it
back exactly.

CabinetStageResponses.inc: each stage's gain at 44.1 kHz, option A off and on, models 0 to 7,
stages S1 to S5, at 100, 1000 and 5000 Hz: the analog prototype evaluated at the frequency that
the bilinear transform (s = 2 fs (z - 1) / (z + 1), as the engine's stages are designed) maps
there, 2 fs tan(pi f / fs). The engine's designed stages must give the same gains.
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tables  # noqa: E402

DATA = os.path.join("engine", "dsp", "data")
PLAIN, PEAK, CORNER = 0, 1, 2


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def plain(b0, b1, b2, a0, a1, a2):
    return (PLAIN, b0, b1, b2, a0, a1, a2, 0)


def peak(level, a1, a2):
    """(1, 10^level x a1, a2; 1, a1, a2)."""
    return (PEAK, 1, 0, a2, 1, a1, a2, level)


def corner(which, b0, b1, b2, a0, a1, a2):
    return (CORNER, b0, b1, b2, a0, a1, a2, which)


def first(b0, b1, a0, a1):
    return plain(b0, b1, 0, a0, a1, 0)


# The speaker stages of models 0 to 7 (model 7 also stands for every model past the table).
STAGES = [
    [plain(0, 0, 1.818269e9, 1, 9675.82, 1.818269e9), corner(1, 0.9, 0, 0, 0.9, 0.4, 1),
     plain(0, 0, 4.642388e8, 1, 24189.55, 4.642388e8), corner(1, 0.4, 0, 0, 0.4, 1, 0),
     peak(-0.5, 235.6125, 888212)],
    [plain(0, 0, 3.793652e8, 1, 19477.3, 3.793652e8), plain(1, 0, 0, 1, 1005.28, 252647),
     plain(0, 0, 19477.3, 0, 1, 19477.3), first(1, 0, 1, 502.64),
     peak(-0.125, 4398.1, 7.737314e7)],
    [plain(0, 0, 1.421139e9, 1, 53154.18, 1.421139e9), plain(1, 0, 0, 1, 557.9304, 216171),
     plain(0, 0, 9.869022e8, 1, 58054.92, 9.869022e8), first(1, 0, 1, 464.942),
     peak(-0.1, 6193.243, 1.879457e7)],
    [plain(0, 0, 5.116101e8, 1, 17303.38, 5.116101e8), plain(1, 0, 0, 1, 1187.487, 719451.8),
     plain(0, 0, 5.116101e8, 1, 41799.55, 5.116101e8), first(1, 0, 1, 848.205),
     peak(-0.45, 6283, 3.947609e7)],
    [plain(0, 0, 2.088285e8, 1, 20520.28, 2.088285e8), corner(4, 1, 0, 0, 1, 1.4, 1),
     peak(-0.2, 12566, 3.947609e7), corner(4, 1, 0, 0, 1, 1, 0),
     peak(0.35, 340.3292, 667145.9)],
    [plain(0, 0, 7.299129e8, 1, 20667.93, 7.299129e8), plain(0.6, 0, 0, 0.6, 327.2186, 341428.7),
     plain(0, 0, 6.798769e8, 1, 49541.45, 6.798769e8), first(1, 1451.373, 1, 691.13),
     peak(-0.25, 10288.41, 6.774492e7)],
    [plain(0, 0, 2.668584e8, 1, 16335.8, 2.668584e8), peak(-0.55, 33509.33, 1.616941e9),
     peak(0.35, 1047.167, 888212), first(1, 0, 1, 628.3),
     peak(-0.575, 8726.389, 6.168139e7)],
    [plain(0, 0, 9.095291e8, 1, 23071.18, 9.095291e8), peak(0.2, 3937.347, 8720268),
     plain(0, 0, 9.095291e8, 1, 55732.73, 9.095291e8), first(1, 0, 1, 314.15),
     peak(-0.35, 20245.22, 1.327976e9)],
]
# The corners w1 and w4, without and with option A.
CORNERS = {1: (565.47, 1130.94), 4: (791.658, 879.62)}

RATE = 44100.0
FREQUENCIES = [100.0, 1000.0, 5000.0]


def stages():
    values = []
    for model in STAGES:
        for kind, *coefficients, parameter in model:
            values += [kind] + [f32(c) for c in coefficients] + [parameter]
    return [float(v) for v in values]


def designed(stage, option_a):
    """The prototype the engine designs, in single precision as it forms it."""
    kind, b0, b1, b2, a0, a1, a2, parameter = stage
    b0, b1, b2, a0, a1, a2 = (f32(c) for c in (b0, b1, b2, a0, a1, a2))
    if kind == PEAK:
        b1 = f32(f32(10.0 ** parameter) * a1)
    elif kind == CORNER:
        w = f32(CORNERS[parameter][option_a])
        a1, a2 = f32(a1 * w), f32(a2 * f32(w * w))
    return b0, b1, b2, a0, a1, a2


def gain(stage, option_a, hz, first_order):
    b0, b1, b2, a0, a1, a2 = designed(stage, option_a)
    s = 1j * 2 * RATE * math.tan(math.pi * hz / RATE)
    if first_order:
        return abs((b0 * s + b1) / (a0 * s + a1))
    return abs((b0 * s * s + b1 * s + b2) / (a0 * s * s + a1 * s + a2))


def responses():
    return [gain(stage, option_a, hz, k == 3)
            for option_a in (0, 1) for model in STAGES for k, stage in enumerate(model)
            for hz in FREQUENCIES]


TABLES = [
    ("CabinetStages.inc",
     "the cabinet models' speaker stages, eight values for each of S1 to S5 of models 0 to 7",
     stages),
    ("CabinetStageResponses.inc",
     "the cabinet stages' gains at 44.1 kHz, option A off then on, models 0 to 7, stages S1 to "
     "S5, at 100, 1000 and 5000 Hz", responses),
]


def main(argv):
    return make_tables.write_or_check(argv, TABLES, DATA, "make_cabinet_tables.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
