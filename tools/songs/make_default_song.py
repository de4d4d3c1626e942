#!/usr/bin/env python3
"""Writes the new-song template "default.lms" that the program opens, untitled, for a new song:
a song archive in the program's own layout with the song file "song.sng" and one empty riff,
"riffs/riff1/riff1.rif" (120 BPM, 4/4, two bars, titled "Riff 1", its metronome's sound
"Click"). The song-layers riff is made by the program when it loads a song without one.

The files are meta text ("key":value lines; strings quoted, integers bare), as the program
writes them; the archive's entries are stored with fixed times, so the bytes depend only on this
script.

usage: make_default_song.py OUTPUT_FILE
"""

import os
import sys
import zipfile

SONG = [
    (".app.currentsongname", "Untitled"),
    ("productname", "Lutemill"),
]

RIFF = [
    (".riff1.title", "Riff 1"),
    (".riff1.transport.tempo", 120000),
    (".riff1.transport.timesignumerator", 4),
    (".riff1.transport.timesigdenominator", 4),
    (".riff1.transport.length", 2),
    # The metronome's sound (of the program's "metronomes.dat"): switched on, it clicks at once.
    (".riff1.metronome.Part", "Click"),
]


def meta_text(items):
    lines = []
    for key, value in items:
        if isinstance(value, int):
            lines.append('"%s":%d\n' % (key, value))
        else:
            lines.append('"%s":"%s"\n' % (key, value.replace('"', "''")))
    return "".join(lines).encode("ascii")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    entries = [("song.sng", meta_text(SONG)), ("riffs/riff1/riff1.rif", meta_text(RIFF))]
    with zipfile.ZipFile(sys.argv[1] + ".partial", "w", zipfile.ZIP_STORED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data)
    os.replace(sys.argv[1] + ".partial", sys.argv[1])


if __name__ == "__main__":
    main()
