#!/usr/bin/env python3
"""Writes the amp list "vstamps.dat" that ships in the program's resources folder: meta text, one
string item per plug-in file (its leaf name, as the file is named on disk) with the name the amp
menu shows for it. It names the plug-ins the program is tested against: our own amps (the
Tubeforge engine is offered through its shell, Wrapfold) and the Debian packages' plug-ins that
the host's tests load (scripts/packages/vsthost.list). Any other file is shown as "other." and
its base name.

usage: make_amp_list.py OUTPUT_FILE
"""

import sys

# (file leaf name, menu name), in no particular order: the file is written in key order.
AMPS = (
    ("Emberamp.so", "Emberamp"),
    ("Wrapfold.so", "Tubeforge"),
    ("3BandEQ-vst.so", "3 Band EQ"),
    ("ZamEQ2-vst.so", "Zam EQ2"),
    ("ZamTube-vst.so", "Zam Tube"),
    ("graph-equalizer-x16-stereo.so", "Graphic Equalizer x16 Stereo"),
)


def quoted(text):
    """A meta text string: in quotes, a quote inside written as two apostrophes."""
    if "\n" in text:
        raise ValueError("a meta text string holds no line break: %r" % text)
    return '"' + text.replace('"', "''") + '"'


def amp_list_text(amps):
    keys = [leaf for leaf, _ in amps]
    if len(set(keys)) != len(keys):
        raise ValueError("a plug-in file is named twice")
    return "".join("%s:%s\n" % (quoted(leaf), quoted(name)) for leaf, name in sorted(amps))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "w", encoding="utf-8") as out:
        out.write(amp_list_text(AMPS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
