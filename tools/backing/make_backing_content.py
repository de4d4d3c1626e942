#!/usr/bin/env python3
"""Writes drum parts, metronome sounds and sliced loops for tests and demo content.

Loops are in our sliced-loop format (audio/backing/LOOPFORMAT.md): a 16-bit PCM WAV file with a
"lmsl" chunk that lists the slices and the loop length in ticks (15360 a quarter note). Parts are
meta text files (one "key":value line each) naming their loops by file name without suffix.

    make_backing_content.py --out DIR        a part "Rock" and a metronome "Click" in DIR
    make_backing_content.py --metronomes F   the program's metronome sounds: the archive F
                                             ("metronomes.dat") holding "Click" and its loops
    make_backing_content.py --corpus DIR     small seed files for the loop decoder's fuzzer
"""

import argparse
import math
import os
import struct
import zipfile

TICKS_PER_QUARTER = 15360
RATE = 44100


def encode_loop(samples, channels, loop_ticks, slices, rate=RATE, tempo=120000, num=4, den=4,
                version=1):
    """samples: interleaved floats in [-1, 1]; slices: (tick, first frame, frame count)."""
    pcm = struct.pack("<%dh" % len(samples),
                      *(max(-32768, min(32767, int(math.floor(v * 32768 + 0.5)))) for v in samples))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = struct.pack("<IIIHHI", version, loop_ticks, tempo, num, den, len(slices))
    body += b"".join(struct.pack("<III", *s) for s in slices)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    chunks += b"lmsl" + struct.pack("<I", len(body)) + body
    chunks += b"data" + struct.pack("<I", len(pcm)) + pcm + (b"\0" if len(pcm) % 2 else b"")
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def hit(frequency, frames, level, decay):
    return [level * math.sin(2 * math.pi * frequency * i / RATE) * math.exp(-i / (decay * RATE))
            for i in range(frames)]


def sliced(hits, loop_ticks, tempo=120000):
    """hits: (tick, samples). One slice per hit, laid end to end in the file."""
    samples, slices = [], []
    for tick, sound in sorted(hits, key=lambda h: h[0]):
        slices.append((tick, len(samples), len(sound)))
        samples += sound
    return encode_loop(samples, 1, loop_ticks, slices, tempo=tempo)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def meta(items):
    lines = []
    for key, value in items:
        if isinstance(value, str):
            lines.append('"%s":"%s"' % (key, value))
        elif isinstance(value, float):
            lines.append('"%s":%f' % (key, value))
        else:
            lines.append('"%s":%d' % (key, value))
    return ("\n".join(lines) + "\n").encode()


def part(sections):
    items = []
    for i, (loop, intensity, fill) in enumerate(sections):
        d = "DrumSection%d" % i
        items += [(d + ".rexfile", loop), (d + ".intensity", intensity),
                  (d + ".fill", "true" if fill else "false"), (d + ".both", "false"),
                  (d + ".gain", 1.0), (d + ".pan", 0.5), (d + ".wetgain", 0.2)]
    return meta(items)


def content(out):
    q = TICKS_PER_QUARTER
    bar = 4 * q
    kick = hit(60, 4000, 0.8, 0.03)
    snare = hit(200, 3000, 0.5, 0.02)
    hat = hit(3000, 800, 0.2, 0.005)
    groove = [(0, kick), (q, snare), (2 * q, kick), (3 * q, snare)]
    busy = groove + [(t + q // 2, hat) for t in range(0, bar, q)]
    fill = [(t, snare) for t in range(0, bar, q // 4)]
    write(os.path.join(out, "RockSoft.qfc.rx2"), sliced(groove, bar))
    write(os.path.join(out, "RockHard.qfc.rx2"), sliced(busy, bar))
    write(os.path.join(out, "RockFill.qfc.rx2"), sliced(fill, bar))
    write(os.path.join(out, "Rock.pdp"),
          part([("RockSoft", 30, False), ("RockHard", 70, False), ("RockFill", 50, True)]))
    for name, data in click_sound():
        write(os.path.join(out, name), data)


def click_sound():
    """The metronome "Click": a beat click every quarter note and a higher, louder bar accent."""
    q = TICKS_PER_QUARTER
    return [("ClickBeat.qfc.rx2", sliced([(0, hit(1500, 800, 0.4, 0.005))], q)),
            ("ClickBar.qfc.rx2", sliced([(0, hit(2500, 800, 0.8, 0.005))], q)),
            ("Click.pdp", part([("ClickBeat", 1, False), ("ClickBar", 1, True)]))]


def metronomes(path):
    """The sounds at the archive's root, stored with fixed times: the bytes depend only on this
    script. Written beside and renamed, so a build stopped half-way leaves no cut archive."""
    with zipfile.ZipFile(path + ".partial", "w", zipfile.ZIP_STORED) as archive:
        for name, data in click_sound():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data)
    os.replace(path + ".partial", path)


def corpus(out):
    q = TICKS_PER_QUARTER
    write(os.path.join(out, "mono"), sliced([(0, hit(440, 64, 0.5, 0.01)), (q, [0.25] * 16)], 2 * q))
    stereo = encode_loop([0.5, -0.5] * 48, 2, q, [(0, 0, 24), (q // 2, 24, 24)])
    write(os.path.join(out, "stereo"), stereo)
    write(os.path.join(out, "one-sample-slices"), sliced([(i, [0.9]) for i in range(0, q, 960)], q))
    write(os.path.join(out, "newer-version"), encode_loop([0.1] * 8, 1, q, [(0, 0, 8)], version=2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out")
    parser.add_argument("--corpus")
    parser.add_argument("--metronomes")
    args = parser.parse_args()
    if not args.out and not args.corpus and not args.metronomes:
        parser.error("give --out, --corpus or --metronomes")
    if args.metronomes:
        os.makedirs(os.path.dirname(os.path.abspath(args.metronomes)), exist_ok=True)
        metronomes(args.metronomes)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        content(args.out)
    if args.corpus:
        os.makedirs(args.corpus, exist_ok=True)
        corpus(args.corpus)


if __name__ == "__main__":
    main()
