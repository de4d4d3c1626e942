#!/usr/bin/env python3
"""Says whether a failed ctest run may give its failed tests a second try: only when every test
that failed drives windows on a display (their window manager and X server answer at their own
pace on a loaded machine); any other failure is final.

  window_retry.py FAILED_LIST DISPLAY_LISTING

FAILED_LIST is ctest's Testing/Temporary/LastTestsFailed.log ("N:name" a line); DISPLAY_LISTING
is what `ctest -N -L display` printed ("Test #N: name" a line). Exits 0 when a second try is
allowed, 1 when not (no list, an empty list, or a failed test that is not a window test).
"""

import re
import sys

LISTED = re.compile(r"^\s*Test\s+#\d+: (.*)$")


def failed_names(text):
    names = []
    for line in text.splitlines():
        number, sep, name = line.partition(":")
        if sep and number.strip().isdigit() and name.strip():
            names.append(name.strip())
    return names


def display_names(text):
    return {m.group(1).strip() for m in map(LISTED.match, text.splitlines()) if m}


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    try:
        with open(argv[0], errors="replace") as f:
            failed = failed_names(f.read())
    except OSError:
        return 1
    with open(argv[1], errors="replace") as f:
        windows = display_names(f.read())
    final = [name for name in failed if name not in windows]
    for name in final:
        print(f"no second try: {name} is not a window test")
    return 0 if failed and not final else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
