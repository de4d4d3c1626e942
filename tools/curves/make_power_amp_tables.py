#!/usr/bin/python3
"""Designs the tube power-amp models' curve tables and writes them as one binary file.

  tools/curves/make_power_amp_tables.py            writes engine/models/amp/data/power_amp_tables.f32
  tools/curves/make_power_amp_tables.py --check    regenerates it in memory and compares bytes

Each curve is a piecewise cubic Hermite curve through fixed knots: the values the model is known
by (first, middle and last values, telling rows, smallest and largest values where they lie off
those points) with zero slopes at the ends (the engine's splines hold their end values) and, for
the output curves, a stated or typical slope at zero. Where a model does not say where an
extreme lies, it is put a few points in from the end it is nearest to, or next to the middle.

The file is a sequence of records, little endian: uint32 count, float32 first x, float32 last x,
then count float32 y values. Per model, in the order JCM800 100 W, JCM800 50 W, Twin, Twin 50 W,
AC30, Supro: the output clipper curve, then for node slots 0 .. 8 the output, plate-current and
screen-current curves (slot 4 without its output curve, which is the clipper curve); then the
rectifier tables of the two models that tabulate theirs (JCM800 100 W, Supro).

Only +, -, *, / and a series exponential are used, so the bytes are the same on every machine.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_tables import Spline, hermite_table, series_exp, single, tune, uniform_single_x  # noqa: E402,E501

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUTPUT = os.path.join("engine", "models", "amp", "data", "power_amp_tables.f32")


def curve(count, a, b, knots):
    """knots: (index, y, slope or None); the first and last knots have slope 0."""
    a, b = single(a), single(b)
    h = (b - a) / (count - 1)
    knots = sorted(knots)
    merged = []
    for k in knots:
        if merged and merged[-1][0] == k[0]:
            continue
        merged.append(k)
    return (count, a, b, [single(v) for v in hermite_table(count, h, merged)])


def output_curve(count, a, b, first, last, slope=None, mid=0.0, telling=(), extremes=()):
    """An S-shaped output curve through 0 (or `mid`) at index count // 2."""
    m = count // 2
    half = (b - a) / 2
    if slope is None:
        slope = 1.5 * (abs(first) + abs(last)) / 2 / half
    knots = [(0, first, 0.0), (m, mid, slope), (count - 1, last, 0.0)]
    knots += [(i, y, None) for i, y in telling]
    knots += [(i, y, 0.0) for i, y in extremes]
    return curve(count, a, b, knots)


def index_of(x, count, a, b):
    return int(round((x - a) * (count - 1) / (b - a)))


def current_curve(count, a, b, first, mid, last, low=None, high=None, low_at=None, high_at=None):
    """A current curve through first, middle and last values, with its extremes where they lie
    off those points."""
    m = count // 2
    knots = [(0, first, 0.0), (m, mid, None), (count - 1, last, 0.0)]

    def place(value, at):
        if at is not None:
            return at
        # Next to the middle when the extreme is nearer the middle value, else near an end.
        if abs(value - mid) <= min(abs(value - first), abs(value - last)):
            return m + 3
        return 2 if abs(value - first) <= abs(value - last) else count - 3

    for value, at in ((low, low_at), (high, high_at)):
        if value is None or value in (first, mid, last):
            continue
        i = place(value, at)
        knots = [k for k in knots if k[0] != i] + [(i, value, 0.0)]
    # The middle knot's slope is free unless it is itself an extreme.
    if mid in (low, high):
        knots = [(i, y, 0.0 if i == m else s) for i, y, s in knots]
    return curve(count, a, b, knots)


# ---------------------------------------------------------------------------------------------
# JCM800 100 W: output curves of 181 points on [-4, 4]; current curves of their own counts.

JCM100_VOUT = {  # slot: (first, last)
    0: (-38.5379, 37.6054), 1: (-43.5283, 42.5611), 2: (-46.2265, 45.2497),
    3: (-39.2767, 37.4603), 5: (-47.0318, 45.2733), 6: (-39.509, 37.3981),
    7: (-44.5389, 42.49), 8: (-47.2703, 45.2676)}
JCM100_CURRENTS = {  # slot: count, a, b, plate (first, mid, last), screen (first, mid, last)
    0: (168, -3.998211, 4.681957, (-0.382769, -0.0630969, -0.384881),
        (-0.26838, -0.00766301, -0.263742)),
    1: (152, -4.015306, 4.771623, (-0.431955, -0.0711091, -0.4341),
        (-0.250987, -0.00829822, -0.246575)),
    2: (135, -4.015554, 4.360046, (-0.458315, -0.0421793, -0.460553),
        (-0.241695, -0.00467794, -0.237363)),
    3: (210, -4.014957, 4.623572, (-0.387833, -0.18591, -0.390443),
        (-0.336953, -0.0221998, -0.332009)),
    4: (191, -4.015545, 4.516766, (-0.438636, -0.189645, -0.441236),
        (-0.319215, -0.0214394, -0.314655)),
    5: (182, -4.015228, 4.536292, (-0.465973, -0.193471, -0.46873),
        (-0.309744, -0.0215689, -0.30527)),
    6: (266, -4.014981, 4.347835, (-0.38934, -0.253925, -0.392045),
        (-0.363222, -0.0295276, -0.358362)),
    7: (237, -4.014728, 4.312165, (-0.440537, -0.260288, -0.443244),
        (-0.345562, -0.0290941, -0.340996)),
    8: (227, -4.014517, 4.082677, (-0.468119, -0.26285, -0.470999),
        (-0.336073, -0.0287957, -0.331589)),
}


def jcm100():
    clip = output_curve(181, -4, 4, -44.30437, 42.51760, slope=16.2,
                        telling=[(45, -36.88851), (135, 37.65334)],
                        extremes=[(2, -44.35009), (178, 42.52161)])
    curves = [clip]
    for slot in range(9):
        if slot != 4:
            first, last = JCM100_VOUT[slot]
            curves.append(output_curve(181, -4, 4, first, last))
        n, a, b, plate, screen = JCM100_CURRENTS[slot]
        curves.append(current_curve(n, a, b, *plate))
        curves.append(current_curve(n, a, b, *screen))
    return curves


def diode_table():
    """The JCM800 100 W rectifier: i = 2.55e-9 (e^(21.978022 v) - 1), 101 points on [-1, 1]."""
    ys = [2.55e-9 * (series_exp(21.978022 * (-1.0 + 0.02 * k)) - 1.0) for k in range(101)]
    return (101, single(-1.0), single(1.0), [single(v) for v in ys])


# ---------------------------------------------------------------------------------------------
# JCM800 50 W, Fender Twin: 27 curves of 181 points; rows give first, middle, last, min, max.

JCM50_ROWS = {  # slot: vout (first, last, min, max), current range, plate row, screen row
    0: ((-23.51237, 23.20158, -23.51237, 23.21272), (-3.998174, 3.995973),
        (-0.2605006, -0.008171355, -0.2613292, -0.2613292, -0.008155166),
        (-0.01983002, -1.2e-10, -0.01971735, -0.01983002, 1.7e-06)),
    1: ((-27.5158, 27.1844, -27.5158, 27.20087), (-4.014056, 3.996186),
        (-0.3057654, -0.00884436, -0.3060504, -0.3060504, -0.00884436),
        (-0.01981585, 3.5e-11, -0.01970474, -0.01981585, 3.6e-07)),
    2: ((-29.95003, 29.54572, -29.95003, 29.57231), (-4.014084, 3.996319),
        (-0.3328735, -0.009289985, -0.3326176, -0.3328735, -0.009289985),
        (-0.01980514, -2.2e-10, -0.01969628, -0.01980514, 8.0e-07)),
    3: ((-24.75228, 24.18875, -24.75228, 24.19604), (-4.013981, 3.996033),
        (-0.2728332, -0.04547994, -0.2743235, -0.2743235, -0.04547994),
        (-0.02548273, -1.4e-07, -0.02535236, -0.02548273, 7.7e-07)),
    4: (None, (-4.013912, 3.996305),
        (-0.3288148, -0.04895621, -0.3300886, -0.3300886, -0.04895621),
        (-0.02545007, 2.9e-07, -0.02533473, -0.02545007, 5.1e-07)),
    5: ((-33.36162, 32.74704, -33.36162, 32.76299), (-4.014206, 3.996512),
        (-0.3691105, -0.05156006, -0.3702438, -0.3702438, -0.05156006),
        (-0.02543183, 9.6e-07, -0.02532022, -0.02543183, 9.6e-07)),
    6: ((-25.38066, 24.59468, -25.38066, 24.59741), (-4.013691, 3.99606),
        (-0.2784128, -0.1130395, -0.2801942, -0.2801942, -0.1130031),
        (-0.03050216, -0.001985307, -0.03036865, -0.03050216, -0.001984894)),
    7: ((-30.70635, 29.93467, -30.70635, 29.94031), (-4.013779, 3.996355),
        (-0.3382498, -0.1197831, -0.3399298, -0.3399298, -0.1197596),
        (-0.03046742, -0.002352695, -0.03034852, -0.03046742, -0.002352695)),
    8: ((-34.75662, 33.99356, -34.75662, 34.00619), (-4.014023, 3.996591),
        (-0.3835498, -0.1249454, -0.3853272, -0.3853272, -0.1249332),
        (-0.03044484, -0.002647142, -0.03033102, -0.03044484, -0.002647142)),
}

TWIN_ROWS = {
    0: ((-13.83164, 13.82923, -13.83164, 13.82991), (-3.998669, 3.997968),
        (-0.1632421, 1.2e-08, -0.1635759, -0.1635759, 8.1e-06),
        (-0.06624042, 9.9e-08, -0.06603692, -0.06624042, 7.7e-07)),
    1: ((-17.26585, 17.2616, -17.26585, 17.26227), (-4.014529, 3.998318),
        (-0.2038552, -6.6e-06, -0.204169, -0.204169, 1.4e-05),
        (-0.06140025, -4.5e-07, -0.06126718, -0.06140025, 1.3e-06)),
    2: ((-19.63583, 19.63261, -19.63583, 19.63323), (-4.014675, 3.99889),
        (-0.231819, 8.9e-08, -0.2321977, -0.2321977, 3.1e-06),
        (-0.05874844, 1.0e-07, -0.05863855, -0.05874844, 3.4e-07)),
    3: ((-13.68951, 13.97186, -13.68951, 13.97273), (-4.014166, 3.998044),
        (-0.1630808, -0.05742908, -0.1636007, -0.1636007, -0.05742908),
        (-0.109591, -0.0048944, -0.109232, -0.109591, -0.0048944)),
    4: (None, (-4.014624, 3.99874),
        (-0.2038226, -0.06294956, -0.2042027, -0.2042027, -0.06294956),
        (-0.1017984, -0.005261257, -0.101631, -0.1017984, -0.005261257)),
    5: ((-19.50302, 19.76565, -19.50302, 19.76656), (-4.014482, 3.998616),
        (-0.2317822, -0.06664473, -0.2322341, -0.2322341, -0.06664473),
        (-0.09762742, -0.005516634, -0.0974931, -0.09762742, -0.005516634)),
    6: ((-13.68441, 13.97678, -13.68441, 13.97764), (-4.014394, 3.997822),
        (-0.1630764, -0.1847083, -0.1636038, -0.2015259, -0.1630764),
        (-0.1324236, -0.01574138, -0.132069, -0.1324236, -0.01574138)),
    7: ((-17.12954, 17.39773, -17.12954, 17.39866), (-4.014674, 3.998774),
        (-0.2038161, -0.1929869, -0.204209, -0.2241139, -0.1929572),
        (-0.123181, -0.01612963, -0.1229955, -0.123181, -0.01612957)),
    8: ((-19.49912, 19.76924, -19.49912, 19.77015), (-4.014748, 3.998632),
        (-0.2317728, -0.198406, -0.2322419, -0.2427154, -0.1983806),
        (-0.1182249, -0.01642325, -0.118074, -0.1182249, -0.01642325)),
}


def rows_model(rows, clip):
    curves = [clip]
    for slot in range(9):
        vout, (a, b), plate, screen = rows[slot]
        if vout is not None:
            first, last, low, high = vout
            extremes = [] if high == last else [(179, high)]
            curves.append(output_curve(181, -4, 4, first, last, extremes=extremes))
        for first, mid, last, low, high in (plate, screen):
            # Where the largest magnitude lies inside the range, it is a quarter in.
            low_at = 45 if low not in (first, mid, last) and slot >= 6 and rows is TWIN_ROWS else None
            curves.append(current_curve(181, a, b, first, mid, last, low, high, low_at=low_at))
    return curves


def jcm50():
    clip = output_curve(181, -4, 4, -29.75021, 29.16518, slope=11.06,
                        telling=[(45, -26.53225), (80, -4.999613), (100, 5.08778),
                                 (135, 27.00353)],
                        extremes=[(179, 29.17387)])
    return rows_model(JCM50_ROWS, clip)


def twin():
    clip = output_curve(181, -4, 4, -17.13309, 17.39425, slope=8.08,
                        telling=[(45, -15.36136), (80, -3.577272), (100, 3.583407),
                                 (135, 15.43996)],
                        extremes=[(38, -17.14067), (143, 17.39512)])
    return rows_model(TWIN_ROWS, clip)


# ---------------------------------------------------------------------------------------------
# Fender Twin 50 W: 27 curves of 81 points on [-2, 2]; odd output curves, even current curves.

TWIN50_ROWS = {  # slot: vout y(2), plate y(0), y(2), screen y(0), y(2), screen minimum
    0: (12.40065, 8.6e-14, -0.1196282, -0.00192527, -0.003102555, -0.003116341),
    1: (14.39295, -0.03856008, -0.1393871, -0.00192527, -0.003104559, -0.003114311),
    2: (16.02582, -0.09939114, -0.1557781, -0.00192527, -0.003106674, -0.003113551),
    3: (12.40070, -1.1e-12, -0.1202987, -0.002052143, -0.003395853, -0.003407041),
    4: (14.39295, -0.03856009, -0.1400866, -0.002051888, -0.003398114, -0.003405676),
    5: (16.02583, -0.09939114, -0.1565010, -0.002051888, -0.003400089, -0.003405575),
    6: (12.40062, -6.3e-18, -0.1209440, -0.002178842, -0.003690566, -0.003700162),
    7: (14.39294, -0.03856008, -0.1407603, -0.002178587, -0.003692299, -0.003698682),
    8: (16.02582, -0.09939114, -0.1571969, -0.002178587, -0.003694514, -0.003697691),
}


def twin50():
    curves = [output_curve(81, -2, 2, -14.39295, 14.39295,
                           extremes=[(3, -14.39305), (77, 14.39305)])]
    for slot in range(9):
        vout, p0, p2, s0, s2, smin = TWIN50_ROWS[slot]
        if slot != 4:
            curves.append(output_curve(81, -2, 2, -vout, vout))
        curves.append(curve(81, -2, 2, [(0, p2, 0.0), (40, p0, 0.0), (80, p2, 0.0)]))
        curves.append(curve(81, -2, 2, [(0, s2, 0.0), (2, smin, 0.0), (40, s0, 0.0),
                                        (78, smin, 0.0), (80, s2, 0.0)]))
    return curves


# ---------------------------------------------------------------------------------------------
# Vox AC30: 27 curves of 181 points; output curves on [-4, 4].

VOX_VOUT = {0: (-9.944851, 11.44943, -9.944851), 1: (-13.14527, 14.64222, -13.18892),
            2: (-15.39588, 16.86859, -15.42066), 3: (-9.491333, 11.84873, -9.491333),
            5: (-14.94800, 17.40756, -14.94800), 6: (-9.122121, 12.10150, -9.122121),
            7: (-12.27738, 15.42409, -12.27738), 8: (-14.56407, 17.75007, -14.56407)}
VOX_CURRENTS = {  # slot: range, plate (first, mid, last, min, max), screen (first, mid, last, max)
    0: ((-3.999884, 3.999889), (-0.06235767, -0.1159756, -0.06478676, -0.1310297, -0.06045101),
        (-0.1349067, -0.01078501, -0.08967188, -0.01025612)),
    1: ((-4.015346, 3.999999), (-0.08116526, -0.1140326, -0.08381321, -0.1378540, -0.07547073),
        (-0.1235653, -0.009789461, -0.07561273, -0.009122683)),
    2: ((-4.015659, 3.999874), (-0.09453821, -0.1123579, -0.09711755, -0.1433123, -0.08282663),
        (-0.1154730, -0.009270962, -0.06585547, -0.008520910)),
    3: ((-4.015443, 3.999975), (-0.06309564, -0.1557733, -0.06460929, -0.1677041, -0.06188492),
        (-0.2030705, -0.01460251, -0.1108256, -0.01389662)),
    4: ((-4.015466, 3.999968), (-0.08199692, -0.1537665, -0.08392011, -0.1738674, -0.07967604),
        (-0.1914738, -0.01325865, -0.09648035, -0.01248349)),
    5: ((-4.015783, 3.999758), (-0.09546401, -0.1520754, -0.09754620, -0.1786272, -0.09157763),
        (-0.1832941, -0.01258864, -0.08641591, -0.01172754)),
    6: ((-4.015836, 3.999683), (-0.07679860, -0.1908297, -0.06431966, -0.2007783, -0.06226148),
        (-0.2635652, -0.01800816, -0.1292988, -0.01715883)),
    7: ((-4.015679, 3.999859), (-0.09558568, -0.1891474, -0.08379547, -0.2066931, -0.08081957),
        (-0.2518593, -0.01637396, -0.1148541, -0.01550698)),
    8: ((-4.015728, 3.999817), (-0.1090248, -0.1875618, -0.09759563, -0.2111729, -0.09376667),
        (-0.2435868, -0.01557040, -0.1046750, -0.01463265)),
}


def vox():
    curves = [output_curve(181, -4, 4, -12.6608, 15.11808,
                           telling=[(45, -12.30007), (135, 14.67791)])]
    for slot in range(9):
        if slot != 4:
            first, last, low = VOX_VOUT[slot]
            extremes = [] if low == first else [(3, low)]
            curves.append(output_curve(181, -4, 4, first, last, extremes=extremes))
        (a, b), plate, screen = VOX_CURRENTS[slot]
        first, mid, last, low, high = plate
        curves.append(current_curve(181, a, b, first, mid, last, low, high, low_at=72,
                                    high_at=134))
        first, mid, last, high = screen
        curves.append(current_curve(181, a, b, first, mid, last, None, high, high_at=98))
    return curves


# ---------------------------------------------------------------------------------------------
# Supro: curves of their own counts on about +-100; output curves as stored, before the shift.

SUPRO_ROWS = {  # slot: count, a, b, vout (first, mid, last, min, max), plate row, screen row
    0: (81, -99.98426, 99.99578, (-4.214505, -3.682407, 4.789319, -4.214505, 5.665339),
        (-9.775702e-08, 0.001771022, 0.03559706, -1.686629e-05, 0.03877366),
        (0.0, 0.0001557561, -2.439314e-28, -1.477894e-06, 0.001253994)),
    1: (77, -99.99551, 99.99287, (-5.782844, -5.138283, 7.353482, -5.782844, 8.007436),
        (-1.440214e-07, 0.002097455, 0.0519351, -3.230911e-05, 0.05415864),
        (0.0, 0.0001747341, 0.0, -2.970404e-06, 0.001135402)),
    2: (81, -99.99785, 99.99194, (-6.988072, -6.24687, 9.611028, -6.988072, 10.10002),
        (-1.696483e-07, 0.002382536, 0.06563078, -0.0002138788, 0.0671495),
        (0.0, 0.0001930129, 0.0, -1.855546e-05, 0.001104928)),
    3: (81, -99.99149, 99.9894, (-5.919556, 4.041833, 4.292112, -5.919556, 5.738393),
        (-1.435629e-07, 0.03898655, 0.04036042, -7.038722e-05, 0.04573243),
        (0.0, 0.005527346, 0.1010932, -5.991925e-06, 0.1010932)),
    4: (77, -99.99799, 99.993065, (-8.16499, 2.455693, 6.86436, -8.16499, 8.090636),
        (-1.990084e-07, 0.04142093, 0.05941652, -1.911094e-05, 0.06377857),
        (0.0, 0.003931645, 0.0873442, -1.586766e-06, 0.0873442)),
    5: (67, -99.99779, 99.99025, (-9.92457, 0.9546057, 9.127028, -9.92457, 10.18544),
        (-2.415801e-07, 0.04230637, 0.07531086, -4.515727e-05, 0.07892507),
        (0.0, 0.00363192, 0.07808954, -3.690544e-06, 0.07808954)),
    6: (88, -99.99352, 99.99081, (-6.740924, 5.524327, 4.171555, -6.740924, 5.672038),
        (-1.687358e-07, 0.04810109, 0.04313421, -1.181327e-05, 0.04870452),
        (0.0, 0.01629274, 0.1199746, -9.583798e-07, 0.1199746)),
    7: (88, -99.98911, 99.98444, (-9.23562, 5.774632, 6.741438, -9.23562, 8.016571),
        (-2.224194e-07, 0.05875929, 0.06315665, -0.0001880545, 0.06769027),
        (0.0, 0.00723859, 0.1036749, -1.543234e-05, 0.1036749)),
    8: (78, -99.99221, 99.9903, (-11.18595, 4.488174, 9.000849, -11.18595, 10.09966),
        (-2.722237e-07, 0.06123582, 0.07979255, -1.828909e-06, 0.0835402),
        (0.0, 0.005778121, 0.0928892, -2.203425e-07, 0.0928892)),
}


def supro_vout(n, a, b, first, mid, last, low, high, mid_slope=None):
    m = n // 2
    knots = [(0, first, 0.0), (m, mid, mid_slope), (n - 1, last, 0.0)]
    if high not in (first, mid, last):
        # The output rises to its peak some way before the last point.
        knots.append((n - 1 - n // 6, high, 0.0))
    if low not in (first, mid, last):
        knots.append((n // 6, low, 0.0))
    if mid > last or mid < first:
        knots = [(i, y, 0.0 if i == m else s) for i, y, s in knots]
    return curve(n, a, b, knots)


SUPRO_CLIP_AT_ZERO = 2.45660  # the clipper's spline at zero input, before the shift
SUPRO_SHIFT = single(-2.2629893)  # added to every output curve when the engine builds it
# The supply state after a reset, (300, 270) V, lies in the lower cell of both axes, at these
# weights towards the upper nodes; the engine blends in double precision.
SUPRO_START_WEIGHTS = ((300.0 - 220.0) * (1.0 / (305.0 - 220.0)),
                       (270.0 - 15.0) * (1.0 / (280.0 - 15.0)))


def supro_start_output(vouts):
    """The shifted output at zero input blended over the four nodes around the starting supply
    state, as the engine computes it: vouts maps node slots 0, 1, 3 and 4 to their tables."""
    wa, wb = SUPRO_START_WEIGHTS
    at_zero = {}
    for slot in (0, 1, 3, 4):
        n, a, b, ys = vouts[slot]
        shifted = [single(y + SUPRO_SHIFT) for y in ys]
        at_zero[slot] = Spline(uniform_single_x(n, a, b), shifted, True).value(0.0)
    return ((1.0 - wb) * ((1.0 - wa) * at_zero[0] + wa * at_zero[1]) +
            wb * ((1.0 - wa) * at_zero[3] + wa * at_zero[4]))


def supro_rising_vout(n, a, b, first, mid, last, low, high, mid_slope):
    """An output curve that, like the clipper at the same screen supply, rises steeply through
    zero input from a plateau near its first value to its peak a few points past the middle,
    then sags to its last value."""
    m = n // 2
    return curve(n, a, b, [(0, first, 0.0), (m - 8, first + 0.2, 0.0), (m, mid, mid_slope),
                           (m + 4, high, 0.0), (n - 1, last, 0.0)])


def supro():
    n, a, b, vout, _, _ = SUPRO_ROWS[4]
    xs = uniform_single_x(n, single(a), single(b))
    # The middle knot's slope is tuned until the spline over the table passes the stated value
    # at zero input (the middle point lies just left of zero).
    # The clipper's rise is kept within six points either side of the middle, so that this
    # slope stays within the reach of its neighbours and the curve keeps its stated extremes.
    first, mid, last, low, high = vout

    def clipper(s):
        return curve(n, a, b, [(0, first, 0.0), (32, -8.0, 0.0), (38, mid, s), (44, high, 0.0),
                               (n - 1, last, 0.0)])

    slope = tune(lambda s: Spline(xs, clipper(s)[3], True), lambda spline: spline.value(0.0),
                 SUPRO_CLIP_AT_ZERO, 0.05, 0.1)
    vouts = {4: clipper(slope)}
    for slot in (0, 1, 2, 5, 6, 7, 8):
        vouts[slot] = supro_vout(*SUPRO_ROWS[slot][:3], *SUPRO_ROWS[slot][3])
    # The shift is the blended output at zero input in the starting supply state, so that the
    # first output of a silent stage is 0. The clipper's value there is stated and node (0,1)
    # weighs most of the other three, so its middle slope is tuned until the blend meets the
    # shift to rounding.
    row = SUPRO_ROWS[3]

    def node01(s):
        return supro_rising_vout(*row[:3], *row[3], s)

    vouts[3] = node01(tune(lambda s: {**vouts, 3: node01(s)}, supro_start_output, 0.0, 0.3, 0.5))
    curves = [vouts[4]]
    for slot in range(9):
        n, a, b, vout, plate, screen = SUPRO_ROWS[slot]
        if slot != 4:
            curves.append(vouts[slot])
        for first, mid, last, low, high in (plate, screen):
            # The small negative dip lies just past the start, where the tube begins to conduct.
            curves.append(current_curve(n, a, b, first, mid, last, low, high, low_at=3))
    return curves


def supro_rectifier():
    """50 points on [0, 490]: 0.000269 x^1.5, with x^1.5 as x times a Newton square root."""
    ys = []
    for k in range(50):
        x = 10.0 * k
        r = x if x > 1.0 else 1.0
        for _ in range(60):
            r = 0.5 * (r + x / r) if r > 0.0 else 0.0
        ys.append(0.000269 * x * r)
    return (50, single(0.0), single(490.0), [single(v) for v in ys])


# ---------------------------------------------------------------------------------------------

def all_curves():
    out = []
    for make in (jcm100, jcm50, twin, twin50, vox, supro):
        out += make()
    out += [diode_table(), supro_rectifier()]
    return out


def render():
    blob = bytearray()
    for count, a, b, ys in all_curves():
        assert len(ys) == count
        blob += struct.pack("<Iff", count, a, b)
        blob += struct.pack("<%df" % count, *ys)
    return bytes(blob)


def main(argv):
    path = os.path.join(ROOT, OUTPUT)
    data = render()
    if "--check" in argv:
        try:
            with open(path, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            print("%s differs from what tools/curves/make_power_amp_tables.py makes" % OUTPUT)
            return 1
        print("power-amp tables match (%d bytes)" % len(data))
        return 0
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
