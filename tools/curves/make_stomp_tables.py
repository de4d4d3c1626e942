#!/usr/bin/python3
"""Designs the stomp models' measured-curve tables and writes them as C++ initialisers.

  tools/curves/make_stomp_tables.py            writes engine/models/stomps/data/*.inc
  tools/curves/make_stomp_tables.py --check    regenerates them in memory and compares bytes

Same family as make_tables.py (whose Hermite design and rounding it uses): every table is a
piecewise cubic Hermite curve through the values the model is known by, on the model's grid,
with Fritsch-Butland slopes at the other knots so each piece is monotonic wherever its
neighbours are.

The fuzz face's two 1001-value tables on x = -1 + k/1000:
- FuzzFaceIVbe: the junction current, rising monotonically from -0.4210556 at -1 through the
  stated rows, changing sign between -0.314 and -0.313, to 1.1223e-5 at 0 (single precision);
- FuzzFaceClip: the amplifier's transfer curve, flat at -9.0 (within 3e-5, its minimum
  -8.999999 near -0.55) up to -0.318, a step of about 6 mV through the stated rows to its
  maximum -8.5671291 at -0.309, then falling slightly to -8.5741940 at 0 (double precision).

The dynacomp's detector element table, 2001 values on v = -1 + k/1000 (single precision):
- DynacompDetector: the element current, rising monotonically from -0.28198 at -1 V through
  -0.000155759 at -0.5 V, exactly 0 from 0 to 0.5 V, then through the stated rows to 0.0118861 at
  1 V. The rise below -0.5 V is shaped in the logarithm of the magnitude (an exponential
  junction), the rest as a Hermite curve.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tables  # noqa: E402

DATA = os.path.join("engine", "models", "stomps", "data")
FUZZ_COUNT = 1001
FUZZ_H = 1.0 / (FUZZ_COUNT - 1)


def with_end_slopes(knots):
    """Ends take the secant slope of their piece, so the design needs no neighbour beyond."""
    (i0, y0, _), (i1, y1, _) = knots[0], knots[1]
    (j0, z0, _), (j1, z1, _) = knots[-2], knots[-1]
    first = (i0, y0, (y1 - y0) / ((i1 - i0) * FUZZ_H))
    last = (j1, z1, (z1 - z0) / ((j1 - j0) * FUZZ_H))
    return [first] + knots[1:-1] + [last]


def index(v):
    return int(round((v + 1.0) * (FUZZ_COUNT - 1)))


def fuzz_ivbe():
    rows = [(-1.0, -0.4210556), (-0.9, -0.3318126), (-0.8, -0.2445561), (-0.7, -0.1606299),
            (-0.6, -0.0832999), (-0.5, -0.0228359), (-0.4, -0.0012324), (-0.35, -0.0001477),
            (-0.32, -1.295e-5), (-0.314, -1.626e-6), (-0.313, 3.712e-7), (-0.3, 3.839e-6),
            (-0.2, 8.900e-6), (-0.1, 1.019e-5), (0.0, 1.1223e-5)]
    knots = with_end_slopes([(index(v), i, None) for v, i in rows])
    return [make_tables.single(v) for v in make_tables.hermite_table(FUZZ_COUNT, FUZZ_H, knots)]


def fuzz_clip():
    rows = [(-1.0, -8.99998, 0.0), (-0.55, -8.999999, 0.0), (-0.318, -8.99998, None),
            (-0.317, -8.9726334, None), (-0.316, -8.8907127, None), (-0.315, -8.8012047, None),
            (-0.314, -8.7119379, None), (-0.313, -8.6247606, None), (-0.312, -8.5687017, None),
            (-0.309, -8.5671291, 0.0), (-0.3, -8.5686436, None), (-0.2, -8.5741606, None),
            (-0.1, -8.5742378, 0.0), (0.0, -8.5741940, 0.0)]
    knots = [(index(v), y, s) for v, y, s in rows]
    return make_tables.hermite_table(FUZZ_COUNT, FUZZ_H, knots)


DYNA_COUNT = 2001
DYNA_H = 2.0 / (DYNA_COUNT - 1)


def dyna_detector():
    # Below -0.5 V: -exp of a line in v through both end rows (a junction's exponential).
    lo, hi = -0.28198, -0.000155759
    table = [0.0] * DYNA_COUNT
    for k in range(0, 501):
        t = k / 500.0
        log_value = (1.0 - t) * make_tables_log(-lo) + t * make_tables_log(-hi)
        table[k] = -make_tables.series_exp(log_value)
    table[0], table[500] = lo, hi
    # -0.5 .. 0: a Hermite piece that arrives flat, leaving with the exponential's slope held to
    # three times the secant so that the piece stays monotonic.
    slope = min((make_tables_log(-hi) - make_tables_log(-lo)) / 0.5 * hi, 3.0 * -hi / 0.5)
    knots = [(500, hi, slope), (1000, 0.0, 0.0)]
    rise = make_tables.hermite_table(DYNA_COUNT, DYNA_H, knots)
    for k in range(500, 1000):
        table[k] = rise[k]
    # 0.5 .. 1 V: zero up to 0.5 V, then the stated rows.
    rows = [(1500, 0.0, 0.0), (1600, 1.18602e-5, None), (1700, 0.000670419, None),
            (1800, 0.00352109, None), (1900, 0.00751219, None)]
    last = (2000, 0.0118861, (0.0118861 - 0.00751219) / (100 * DYNA_H))
    upper = make_tables.hermite_table(DYNA_COUNT, DYNA_H, rows + [last])
    for k in range(1500, DYNA_COUNT):
        table[k] = upper[k]
    return [make_tables.single(v) for v in table]


def make_tables_log(x):
    """Natural logarithm by Newton steps on the series exponential: basic operations only."""
    y = 0.0
    m = x
    while m > 2.0:
        m /= 2.0
        y += 0.6931471805599453
    while m < 0.5:
        m *= 2.0
        y -= 0.6931471805599453
    z = y + (m - 1.0)
    for _ in range(60):
        e = make_tables.series_exp(z)
        z -= (e - x) / e
    return z


TABLES = [
    ("FuzzFaceIVbe.inc", "the fuzz face's junction current on v = -1 .. 0", fuzz_ivbe),
    ("FuzzFaceClip.inc", "the fuzz face's transfer curve on x = -1 .. 0", fuzz_clip),
    ("DynacompDetector.inc", "the dynacomp's detector element current on v = -1 .. 1",
     dyna_detector),
]


def main(argv):
    return make_tables.write_or_check(argv, TABLES, DATA, "make_stomp_tables.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
