#!/usr/bin/python3
"""Makes the cabinet module's impulse set: 87 responses of 8192 float32 samples at 44100 Hz,
little-endian, one after another in the set's order.

  tools/impulses/make_impulses.py [--output PATH] [--check PATH]

Default output: engine/module/data/impulses.f32. --check compares a fresh run with a file and
exits 1 when a byte differs.

The responses are modelled, not recorded: each is an impulse run through second-order sections
(bilinear designs with pre-warping) in double precision, rounded to float32 only at the end, so
the bytes depend on nothing but this file.

  * Cabinet impulses: the speaker's low resonance (a high-pass below it and a peak at it; open
    backs lose more low end and add a weak inverted back wave, so the peak stays at the
    resonance), a presence lift near 2.5 kHz and the
    cone's break-up (two low-passes whose corner falls as the cone grows). Positions: near ones
    arrive after 4 samples; far ones 90 samples later with three room reflections and some air
    loss; off-axis ones pass one more low-pass at 3 kHz. Each is scaled to unit energy.
  * Microphones: a low cut, a presence or air peak and a top roll-off per model, starting at
    sample 0; "Condenser_414" and "Flat" are exact unit impulses.
  * Impedance responses: half the input plus a band-pass (Q 4) at the cabinet's resonance with
    gain 1.5 plus a voice-coil rise above 4 kHz; the magnitude peaks at the resonance.
"""
import argparse
import math
import os
import struct
import sys

RATE = 44100.0
LENGTH = 8192
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEFAULT_OUTPUT = os.path.join(ROOT, "engine", "module", "data", "impulses.f32")

# (cabinet word, low resonance Hz, cone inches, open back, horn tweeter)
CABINETS = [
    ("1x6_Small_Combo", 150.0, 6, True, False),
    ("1x8_Combo_Modern", 120.0, 8, True, False),
    ("1x12_Bass", 75.0, 12, False, False),
    ("1x12_Combo", 95.0, 12, True, False),
    ("1x12_Open_Modern", 100.0, 12, True, False),
    ("1x12_Open_Vintage", 105.0, 12, True, False),
    ("1x15_Bass_Vintage", 55.0, 15, False, False),
    ("2x12_Closed_Vintage", 90.0, 12, False, False),
    ("2x12_Open_Vintage", 100.0, 12, True, False),
    ("4x10_Closed_Modern", 110.0, 10, False, False),
    ("4x10_Open_Vintage", 115.0, 10, True, False),
    ("4x10_tw_Bass", 65.0, 10, False, True),
    ("4x12_Closed_Modern1", 80.0, 12, False, False),
    ("4x12_Closed_Modern2", 85.0, 12, False, False),
    ("4x12_Closed_Vintage1", 88.0, 12, False, False),
    ("4x12_Closed_Vintage2", 92.0, 12, False, False),
]
POSITIONS = ["NearAxis", "FarAxis", "NearOff", "FarOff"]
BREAKUP_HZ = {6: 6500.0, 8: 6000.0, 10: 5200.0, 12: 4800.0, 15: 3500.0}

# (name, low cut Hz, peak Hz, peak dB, peak Q, top roll-off Hz); None marks the unit impulse.
MICROPHONES = [
    ("Dynamic_441", 60.0, 5000.0, 4.0, 1.0, 14000.0),
    ("Condenser_84", 30.0, 10000.0, 2.0, 0.8, 18000.0),
    ("Condenser_87", 35.0, 8000.0, 3.0, 0.8, 17000.0),
    ("Condenser_414", None, None, None, None, None),
    ("Dynamic_57", 80.0, 5500.0, 5.0, 1.2, 12000.0),
    ("Dynamic_421", 70.0, 4500.0, 4.0, 1.0, 13000.0),
]

NEAR_DELAY = 4
FAR_EXTRA_DELAY = 90
ROOM_REFLECTIONS = [(97, 0.35), (173, 0.25), (251, 0.18)]


# Second-order sections (b0, b1, b2, a1, a2), normalised, from the usual pre-warped designs.
def _prewarp(hz, q):
    w = 2.0 * math.pi * hz / RATE
    return math.cos(w), math.sin(w) / (2.0 * q)


def _normalise(b0, b1, b2, a0, a1, a2):
    return (b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0)


def low_pass(hz, q):
    c, alpha = _prewarp(hz, q)
    return _normalise((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha)


def high_pass(hz, q):
    c, alpha = _prewarp(hz, q)
    return _normalise((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha)


def band_pass(hz, q):
    # Unit gain at the centre, where the phase is zero.
    c, alpha = _prewarp(hz, q)
    return _normalise(alpha, 0.0, -alpha, 1 + alpha, -2 * c, 1 - alpha)


def peak(hz, db, q):
    c, alpha = _prewarp(hz, q)
    a = 10.0 ** (db / 40.0)
    return _normalise(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a)


def first_order_high_pass(hz):
    k = math.tan(math.pi * hz / RATE)
    return _normalise(1.0, -1.0, 0.0, 1.0 + k, k - 1.0, 0.0)


def run(section, x):
    b0, b1, b2, a1, a2 = section
    y = [0.0] * len(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, v in enumerate(x):
        out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y[i] = out
    return y


def run_all(sections, x):
    for s in sections:
        x = run(s, x)
    return x


def unit(at=0):
    x = [0.0] * LENGTH
    x[at] = 1.0
    return x


def shifted(x, by):
    return ([0.0] * by + x)[:LENGTH]


def add_scaled(into, x, gain):
    for i, v in enumerate(x):
        into[i] += gain * v


def unit_energy(x):
    scale = 1.0 / math.sqrt(sum(v * v for v in x))
    return [v * scale for v in x]


def cabinet_positions(resonance, cone, open_back, tweeter):
    """The four positions of one cabinet, keyed by position name."""
    sections = [high_pass(resonance * 0.8, 0.6 if open_back else 0.9)]
    if open_back:
        sections.append(first_order_high_pass(0.5 * resonance))
    sections.append(peak(resonance, 6.0, 2.0))
    sections.append(peak(2500.0, 4.0, 1.5))
    breakup = 9000.0 if tweeter else BREAKUP_HZ[cone]
    sections.append(low_pass(breakup, 0.9))
    sections.append(low_pass(breakup * 1.6, 0.7))
    excitation = unit()
    if open_back:
        # The back wave, inverted, comes round the cabinet a little later.
        excitation[40 + 2 * cone] -= 0.15
    base = run_all(sections, excitation)

    far = [0.0] * LENGTH
    add_scaled(far, base, 1.0)
    for delay, gain in ROOM_REFLECTIONS:
        add_scaled(far, shifted(base, delay), gain)
    far = run(low_pass(8000.0, 0.7), far)

    off_axis = low_pass(3000.0, 0.7)
    responses = {
        "NearAxis": shifted(base, NEAR_DELAY),
        "FarAxis": shifted(far, NEAR_DELAY + FAR_EXTRA_DELAY),
        "NearOff": shifted(run(off_axis, base), NEAR_DELAY),
        "FarOff": shifted(run(off_axis, far), NEAR_DELAY + FAR_EXTRA_DELAY),
    }
    return {name: unit_energy(x) for name, x in responses.items()}


def microphone(low_cut, peak_hz, peak_db, peak_q, roll_off):
    if low_cut is None:
        return unit()
    sections = [high_pass(low_cut, 0.7), peak(peak_hz, peak_db, peak_q), low_pass(roll_off, 0.7)]
    return run_all(sections, unit())


def impedance(resonance):
    x = [0.5 * v for v in unit()]
    add_scaled(x, run(band_pass(resonance, 4.0), unit()), 1.5)
    add_scaled(x, run(first_order_high_pass(4000.0), unit()), 0.3)
    return x


def build_set():
    """[(name, samples)] in the set's order."""
    cabinets = {}
    for word, resonance, cone, open_back, tweeter in CABINETS:
        for position, x in cabinet_positions(resonance, cone, open_back, tweeter).items():
            cabinets["Cabinet_%s_%s" % (word, position)] = x
    cabinet_names = ["Cabinet_%s_%s" % (word, p) for word, *_ in CABINETS for p in POSITIONS]
    # The 1x12 bass row's first position stands last among the cabinet impulses.
    moved = "Cabinet_1x12_Bass_NearAxis"
    cabinet_names.remove(moved)
    cabinet_names.append(moved)

    entries = [("Flat", unit())]
    entries += [(name, cabinets[name]) for name in cabinet_names]
    entries += [(name, microphone(*rest)) for name, *rest in MICROPHONES]
    entries += [("Cabinet_%s_Imped" % word, impedance(resonance)) for word, resonance, *_ in CABINETS]
    return entries


def encode(entries):
    out = bytearray()
    for _, samples in entries:
        assert len(samples) == LENGTH
        out += struct.pack("<%df" % LENGTH, *samples)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--check", help="compare with this file instead of writing")
    args = parser.parse_args()
    data = encode(build_set())
    if args.check:
        with open(args.check, "rb") as f:
            kept = f.read()
        if kept != data:
            size = min(len(kept), len(data))
            first = next((i for i in range(size) if kept[i] != data[i]), size)
            print("%s differs from a fresh run (first at byte %d; %d against %d bytes)"
                  % (args.check, first, len(kept), len(data)), file=sys.stderr)
            return 1
        return 0
    # Written beside the target and renamed, so a failed run never leaves half a file.
    temporary = args.output + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
