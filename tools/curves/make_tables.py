#!/usr/bin/python3
"""Designs the engine's measured-curve tables and writes them as C++ initialisers.

  tools/curves/make_tables.py            writes engine/framework/data/*.inc
  tools/curves/make_tables.py --check    regenerates them in memory and compares bytes
  tools/curves/make_tables.py --report   prints what the splines over the tables come out as

Every table is a piecewise cubic Hermite curve through fixed knots: the values the models are
known by (end values, telling rows, middle and smallest values) with the slopes they are known
by; the slopes of the other knots follow the Fritsch-Butland rule, so each piece between two
knots is monotonic wherever its neighbours are. A few knot slopes are tuned (secant iteration)
until the cubic spline that the engine builds over the table has a stated slope (the natural
spline's end slopes and the slope at zero of the preamp clip curves). Where a curve stops abruptly
(the THDBivalve clip at x = 0.032) the free rows after the stop are set against the spline's
ringing instead (settle_after_knee).

Only +, -, *, / and a series exponential are used, so the text is the same on every machine:
each value is printed with 17 significant digits (single-precision tables hold values rounded
to single precision first, so their text is exact too).
"""
import os
import struct
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join("engine", "framework", "data")


def single(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


LN2_HI = 6.93147180369123816490e-01
LN2_LO = 1.90821492927058770002e-10


def series_exp(x):
    """e^x from a Taylor series after reduction by powers of two: basic operations only."""
    k = int(x / 0.6931471805599453 + (0.5 if x >= 0 else -0.5))
    r = (x - k * LN2_HI) - k * LN2_LO
    term, total = 1.0, 1.0
    for n in range(1, 30):
        term = term * r / n
        total += term
    return total * 2.0**k


# ---------------------------------------------------------------------------------------------
# The engine's spline (the same recurrences as engine/framework/Curve.cpp), used to tune and
# check the designs.


def flushed(v):
    return 0.0 if v != 0.0 and abs(v) < 2.2250738585072014e-308 else v


def second_derivatives(xs, ys, clamped, s0=0.0, s1=0.0):
    n = len(xs)
    m = [0.0] * n
    u = [0.0] * n
    if clamped:
        h = xs[1] - xs[0]
        m[0] = -0.5
        u[0] = (3.0 / h) * ((ys[1] - ys[0]) / h - s0)
    for i in range(1, n - 1):
        sig = (xs[i] - xs[i - 1]) / (xs[i + 1] - xs[i - 1])
        q = sig * m[i - 1] + 2.0
        m[i] = (sig - 1.0) / q
        d = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) - (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1])
        u[i] = (6.0 * d / (xs[i + 1] - xs[i - 1]) - sig * u[i - 1]) / q
        if not clamped:
            u[i] = flushed(u[i])
    if clamped:
        h = xs[n - 1] - xs[n - 2]
        un = (3.0 / h) * (s1 - (ys[n - 1] - ys[n - 2]) / h)
        m[n - 1] = flushed((un - 0.5 * u[n - 2]) / (0.5 * m[n - 2] + 1.0))
    else:
        m[n - 1] = 0.0
    for k in range(n - 2, -1, -1):
        m[k] = flushed(m[k] * m[k + 1] + u[k])
    return m


class Spline:
    def __init__(self, xs, ys, clamped, s0=0.0, s1=0.0):
        self.xs, self.ys = xs, ys
        self.m = second_derivatives(xs, ys, clamped, s0, s1)

    def segment(self, x):
        xs = self.xs
        lo, hi = 0, len(xs) - 1
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if xs[mid] <= x:
                lo = mid
            else:
                hi = mid
        return lo

    def cubic(self, x, i):
        """Segment i's (t, a, b, c, h) at x, as the engine's segment rows hold them."""
        xs, ys, m = self.xs, self.ys, self.m
        h = xs[i + 1] - xs[i]
        a = h * h * (m[i] - m[i + 1]) / 6.0
        b = h * h * m[i + 1] / 2.0
        c = (ys[i] - ys[i + 1]) - h * h * (m[i] + 2.0 * m[i + 1]) / 6.0
        return (xs[i + 1] - x) / h, a, b, c, h

    def value(self, x, i=None):
        i = self.segment(x) if i is None else i
        t, a, b, c, _ = self.cubic(x, i)
        return self.ys[i + 1] + t * (c + t * (b + t * a))

    def slope(self, x, i=None):
        t, a, b, c, h = self.cubic(x, self.segment(x) if i is None else i)
        return -(t * (3.0 * a * t + 2.0 * b) + c) / h

    def extremes(self, steps=16):
        lo, hi = min(self.ys), max(self.ys)
        for i in range(len(self.xs) - 1):
            for k in range(1, steps):
                x = self.xs[i] + (self.xs[i + 1] - self.xs[i]) * k / steps
                v = self.value(x, i)
                lo, hi = min(lo, v), max(hi, v)
        return lo, hi


# ---------------------------------------------------------------------------------------------
# Piecewise cubic Hermite design over knots given by point index.


def knot_slopes(knots, h):
    """knots: list of (index, y, slope or None). Missing slopes by the Fritsch-Butland rule."""
    out = []
    for k, (i, y, s) in enumerate(knots):
        if s is not None:
            out.append(s)
            continue
        hl = (i - knots[k - 1][0]) * h
        hr = (knots[k + 1][0] - i) * h
        dl = (y - knots[k - 1][1]) / hl
        dr = (knots[k + 1][1] - y) / hr
        if dl * dr <= 0.0:
            out.append(0.0)
        else:
            w1, w2 = 2.0 * hr + hl, hr + 2.0 * hl
            out.append((w1 + w2) / (w1 / dl + w2 / dr))
    return out


def hermite_table(count, h, knots, lift=None):
    """The curve at every point; `lift` adds to the slopes of the knots it names by index."""
    slopes = knot_slopes(knots, h)
    for k, knot in enumerate(knots):
        slopes[k] += (lift or {}).get(knot[0], 0.0)
    table = [0.0] * count
    for k in range(len(knots) - 1):
        i0, y0, i1, y1 = knots[k][0], knots[k][1], knots[k + 1][0], knots[k + 1][1]
        m0, m1 = slopes[k], slopes[k + 1]
        width = (i1 - i0) * h
        for i in range(i0, i1):
            t = (i - i0) / (i1 - i0)
            t2, t3 = t * t, t * t * t
            table[i] = ((2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * width * m0 +
                        (-2 * t3 + 3 * t2) * y1 + (t3 - t2) * width * m1)
        table[i0] = y0
    table[knots[-1][0]] = knots[-1][1]
    return table


def tune(make, measure, target, first, second):
    """Secant iteration on one design parameter until measure(make(p)) meets target."""
    p0, p1 = first, second
    f0 = measure(make(p0)) - target
    for _ in range(40):
        f1 = measure(make(p1)) - target
        if f1 == f0 or abs(f1) <= 1e-9 * max(1.0, abs(target)):
            break
        p0, p1, f0 = p1, p1 - f1 * (p1 - p0) / (f1 - f0), f1
    return p1


def uniform_single_x(count, a, b):
    return [single(a + (b - a) * i / (count - 1)) for i in range(count)]


# ---------------------------------------------------------------------------------------------
# The compressor's three component curves (double tables).

COMP_X0, COMP_X1 = single(-0.000018), single(0.000999)
COMP_COUNT = 1018
COMP_H = (COMP_X1 - COMP_X0) / (COMP_COUNT - 1)
COMP_MID = COMP_COUNT // 2


def clip_curve_neg():
    # Falls from 9 (flat) to its smallest value within 40 points, then rises almost linearly
    # through the middle value to the last value with the stated end slope.
    knots = [(0, 9.0, 0.0), (40, 4.569, 0.0), (80, 4.569 + 0.5 * 4851.0 * 40 * COMP_H, 4851.0),
             (COMP_MID, 6.8196, None), (COMP_COUNT - 1, 9.283278, 4851.0)]
    return hermite_table(COMP_COUNT, COMP_H, knots)


def clip_curve_pos():
    # Rises from 0 (flat) onto the line through the middle and last values, monotonic.
    line = (9.277479 - 6.8113) / ((COMP_COUNT - 1 - COMP_MID) * COMP_H)
    y40 = 6.8113 - line * (COMP_MID - 40) * COMP_H
    knots = [(0, 0.0, 0.0), (40, y40, None), (COMP_MID, 6.8113, None),
             (COMP_COUNT - 1, 9.277479, 4854.0)]
    return hermite_table(COMP_COUNT, COMP_H, knots)


RON_COUNT = 2001
RON_H = 2.0 / (RON_COUNT - 1)
# Natural logarithms of the known values (first, middle, smallest, last).
LN_FIRST, LN_MIDDLE = 27.30920022227559, 27.336757432111213
LN_SMALLEST, LN_LAST = 4.651099117876491, 4.858439369156845


def ron_curve():
    # In the logarithm: a slow rise to the middle value (the largest), a smooth fall of eleven
    # decades to the smallest value at x = 0.6, then a rise to the last value; the end slopes of
    # the logarithm are those of the curve divided by its end values.
    knots = [(0, LN_FIRST, 1.627e10 / 7.24828e11), (1000, LN_MIDDLE, 0.0),
             (1600, LN_SMALLEST, 0.0), (2000, LN_LAST, 101.06575 / 128.823)]
    logs = hermite_table(RON_COUNT, RON_H, knots)
    table = [series_exp(v) for v in logs]
    for index, value in ((0, 7.24828e11), (1000, 7.4508e11), (1600, 104.70), (2000, 128.823)):
        table[index] = value
    return table


# ---------------------------------------------------------------------------------------------
# The preamp clip curves (single-precision tables).


def rows_to_knots(rows, a, step, slopes):
    knots = []
    for x, y in rows:
        index = int(round((x - a) / step))
        knots.append((index, y, slopes.get(index)))
    return knots


SUPRO_ROWS = [(-0.100, -111.562), (-0.075, -111.562), (-0.050, -109.608), (-0.030, -66.8661),
              (-0.020, -43.1259), (-0.010, -21.1257), (-0.005, -10.4547), (-0.001, -2.07962),
              (0.000, 0.0), (0.001, 2.05257), (0.005, 10.2113), (0.010, 20.2679),
              (0.020, 39.8664), (0.030, 58.881), (0.050, 96.1682), (0.075, 97.0789),
              (0.100, 97.0865)]
SUPRO_X = uniform_single_x(201, single(-0.1), single(0.1))


def supro_table(first, lift, last):
    knots = rows_to_knots(SUPRO_ROWS, -0.1, 0.001, {0: first, 200: last})
    return hermite_table(201, 0.001, knots, {99: lift, 101: lift})


def supro_clip():
    # The natural spline's end slopes (-4.844 and +0.0559) set the straight-line continuations
    # and its slope at zero (2064.4) the input scale: tune the end knots' slopes and a lift of
    # the slopes beside zero (the rows at -0.001, 0 and 0.001 leave no point free between them).
    # Tuned on the unrounded table, whose single-precision steps are too coarse to iterate on.
    first, lift, last = -4.844, 0.0, 0.0559
    natural = lambda t: Spline(SUPRO_X, t, False)
    for _ in range(3):
        first = tune(lambda p: natural(supro_table(p, lift, last)),
                     lambda s: s.slope(SUPRO_X[0], 0), -4.844, first, first * 1.01)
        last = tune(lambda p: natural(supro_table(first, lift, p)),
                    lambda s: s.slope(SUPRO_X[-1], 199), 0.0559, last, last * 1.01)
        lift = tune(lambda p: natural(supro_table(first, p, last)),
                    lambda s: s.slope(0.0), 2064.4, lift, lift + 1.0)
    return [single(v) for v in supro_table(first, lift, last)]


JCM_ROWS = [(-1.000, -69.8652), (-0.500, -69.1871), (-0.250, -68.6473), (-0.100, -66.0238),
            (-0.050, -63.9177), (-0.020, -56.1488), (-0.010, -42.3071), (-0.005, -21.9848),
            (0.000, 0.0), (0.005, 21.8878), (0.010, 41.3331), (0.020, 54.1813),
            (0.050, 61.3485), (0.100, 64.4241), (0.250, 66.0641), (0.500, 68.1912),
            (1.000, 70.5627)]


def jcm_clip():
    knots = rows_to_knots(JCM_ROWS, -1.0, 0.005, {0: 0.0, 400: 0.0})
    return [single(v) for v in hermite_table(401, 0.005, knots)]


THD_ROWS = [(-0.050, -148.924), (-0.045, -148.691), (-0.040, -148.385), (-0.039, -148.312),
            (-0.038, -147.035), (-0.035, -139.830), (-0.030, -126.059), (-0.025, -111.071),
            (-0.020, -95.0092), (-0.015, -77.2951), (-0.010, -56.1054), (-0.005, -27.7947),
            (-0.001, -5.53398), (0.000, 0.0), (0.001, 5.52734), (0.005, 27.6272),
            (0.010, 55.4356), (0.015, 87.8157), (0.020, 122.200), (0.025, 156.580),
            (0.030, 188.932), (0.031, 194.625), (0.032, 196.629), (0.035, 196.640),
            (0.040, 196.650), (0.045, 196.656), (0.050, 196.660)]
THD_X = uniform_single_x(101, single(-0.05), single(0.05))


def thd_table(lift):
    knots = rows_to_knots(THD_ROWS, -0.05, 0.001, {0: 0.0, 100: 0.0})
    return settle_after_knee(hermite_table(101, 0.001, knots, {49: lift, 51: lift}))


def settle_after_knee(table):
    """The two free rows between the abrupt stop at x = 0.032 and the row at 0.035.

    A cubic spline through the stop rings after it; through Hermite-smooth rows the ringing dips
    the law well below the plateau before it settles. Row 0.034 is set level with row 0.035 and
    row 0.033 so that the spline's curvature at 0.035 is zero: the ringing ends there, the
    overshoot in between lies above the end value (where the model holds its law), and from about
    x = 0.0320 on the law stays within a few thousandths of the plateau's first row.
    """
    table = list(table)
    table[84] = table[85]
    base = second_derivatives(THD_X, table, True)[85]
    raised = list(table)
    raised[83] += 1.0
    table[83] -= base / (second_derivatives(THD_X, raised, True)[85] - base)
    return table


def thd_clip():
    # The clamped spline's slope at zero (5526.81) sets the input scale.
    lift = tune(lambda p: Spline(THD_X, thd_table(p), True),
                lambda s: s.slope(0.0), 5526.81, 0.0, 1.0)
    return [single(v) for v in thd_table(lift)]


# ---------------------------------------------------------------------------------------------

TABLES = [
    ("CompressorClipNeg.inc", "the compressor's negative clip bound", clip_curve_neg),
    ("CompressorClipPos.inc", "the compressor's positive clip bound", clip_curve_pos),
    ("CompressorROn.inc", "the compressor's gain element on-resistance", ron_curve),
    ("SuproLate50sClip.inc", "the SuproLate50s clip curve", supro_clip),
    ("MarshallJcm900Clip.inc", "the MarshallJcm900 clip curve", jcm_clip),
    ("ThdBivalveClip.inc", "the THDBivalve clip curve", thd_clip),
]


def render(what, values, script="make_tables.py"):
    lines = ["// %s: %d values. Generated by tools/curves/%s; do not edit." %
             (what[0].upper() + what[1:], len(values), script)]
    lines += ["%.17g," % v for v in values]
    return "\n".join(lines) + "\n"


def report():
    def show(name, spline, x0, x1):
        lo, hi = spline.extremes()
        print("%-22s y(first) %.9g y(last) %.9g slopes %.9g %.9g range [%.9g, %.9g]" %
              (name, spline.ys[0], spline.ys[-1], spline.slope(x0, 0),
               spline.slope(x1, len(spline.xs) - 2), lo, hi))

    comp_x = [COMP_X0 + (COMP_X1 - COMP_X0) * i / (COMP_COUNT - 1) for i in range(COMP_COUNT)]
    for name, make, s1 in (("ClipCurveNeg", clip_curve_neg, 4851.0),
                           ("ClipCurvePos", clip_curve_pos, 4854.0)):
        t = make()
        show(name, Spline(comp_x, t, True, 0.0, s1), comp_x[0], comp_x[-1])
        print("   middle %.9g smallest %.9g" % (t[COMP_MID], min(t)))
    ron_x = [-1.0 + 2.0 * i / 2000 for i in range(2001)]
    t = ron_curve()
    show("ROnCurve", Spline(ron_x, t, True, 1.627e10, 101.06575), ron_x[0], ron_x[-1])
    print("   middle %.9g smallest %.9g" % (t[1000], min(t)))
    s = Spline(SUPRO_X, supro_clip(), False)
    show("SuproLate50s", s, SUPRO_X[0], SUPRO_X[-1])
    print("   S'(0) %.9g" % s.slope(0.0))
    jcm_x = uniform_single_x(401, -1.0, 1.0)
    show("MarshallJcm900", Spline(jcm_x, jcm_clip(), True), jcm_x[0], jcm_x[-1])
    s = Spline(THD_X, thd_clip(), True)
    show("THDBivalve", s, THD_X[0], THD_X[-1])
    print("   S'(0) %.9g" % s.slope(0.0))


def write_or_check(argv, tables, data, script):
    """Writes every table under data/, or with --check compares the committed bytes."""
    check = "--check" in argv
    stale = []
    for name, what, make in tables:
        path = os.path.join(ROOT, data, name)
        text = render(what, make(), script).encode()
        if check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == text
            except OSError:
                same = False
            if not same:
                stale.append(name)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(text)
    if stale:
        print("tables differ from what tools/curves/%s makes: %s" % (script, ", ".join(stale)))
        return 1
    if check:
        print("%d tables match" % len(tables))
    return 0


def main(argv):
    if "--report" in argv:
        report()
        return 0
    return write_or_check(argv, TABLES, DATA, "make_tables.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
