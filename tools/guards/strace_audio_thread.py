#!/usr/bin/env python3
"""Runs real-time test programs under strace -f and fails when a counted thread called the kernel.

The audio-thread probe sees only the C library functions it replaces; strace sees every system
call. With LM_PROBE_STRACE_MARKS=1 the probe marks where a thread starts and stops counting (a
write of "lm-probe-counting-on" or "-off" to descriptor -1), so the calls a thread made between
the two marks are the ones its audio path made in the period: waits of the rig between periods
(the probe's BetweenPeriods) and a driver's own waits lie outside them. Prints, per program, the
counted windows, the system calls inside them and the largest count in one window, then the first
calls found. A futex wake (a post that wakes a sleeping looper) never waits, and the project's
posting allows it as the probe does: it is counted and shown apart but fails nothing. Any other
call in a window makes the exit status non-zero.

  strace_audio_thread.py [--filter GTEST_FILTER] PROGRAM...
  strace_audio_thread.py --parse STRACE_OUTPUT      (reads a saved trace; for the script's test)
"""

import os
import re
import subprocess
import sys
import tempfile

ON = '"lm-probe-counting-on"'
OFF = '"lm-probe-counting-off"'
# "PID name(" starts a call, "PID <... name resumed>" finishes one that another thread interrupted.
CALL = re.compile(r"^(\d+)\s+(?:(\w+)\(|<\.\.\. (\w+) resumed>)")
WAKE = re.compile(r"^\d+\s+futex\([^,]*, FUTEX_WAKE(?:_PRIVATE)?,")


def windows(lines):
    """(windows, [(pid, line)] of calls inside a window, largest count of one window)."""
    counting = {}
    opened = 0
    found = []
    largest = 0
    for line in lines:
        m = CALL.match(line)
        if not m or m.group(3):  # a resumed call was counted where it started
            continue
        pid, name = m.group(1), m.group(2)
        if name == "write" and ON in line:
            counting[pid] = 0
            opened += 1
            continue
        if name == "write" and OFF in line:
            largest = max(largest, counting.pop(pid, 0))
            continue
        if pid in counting:
            counting[pid] += 1
            found.append((pid, line.rstrip()))
    for count in counting.values():  # a thread that never stopped counting
        largest = max(largest, count)
    return opened, found, largest


def report(name, lines):
    opened, found, largest = windows(lines)
    wakes = [line for _, line in found if WAKE.match(line)]
    others = [line for _, line in found if not WAKE.match(line)]
    print(f"strace: {name}: {opened} counted window(s), {len(found)} system call(s) inside them"
          f" (at most {largest} in one): {len(wakes)} futex wake(s), {len(others)} other(s)")
    for line in others[:10]:
        print(f"strace:   {line}")
    if opened == 0:
        print(f"strace: {name}: no counted window was marked (is the probe linked in?)")
        return False
    return not others


def run(program, gtest_filter):
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "trace")
        env = dict(os.environ, LM_PROBE_STRACE_MARKS="1")
        command = ["strace", "-f", "-qq", "-s", "32", "-o", trace, program]
        if gtest_filter:
            command.append(f"--gtest_filter={gtest_filter}")
        done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        if done.returncode != 0:
            print(done.stdout[-4000:])
            print(f"strace: {os.path.basename(program)} FAILED under strace"
                  f" (exit {done.returncode})")
            return False
        with open(trace, errors="replace") as f:
            return report(os.path.basename(program), f)


def main(argv):
    if len(argv) == 3 and argv[1] == "--parse":
        with open(argv[2], errors="replace") as f:
            return 0 if report(os.path.basename(argv[2]), f) else 1
    args = argv[1:]
    gtest_filter = None
    if len(args) >= 2 and args[0] == "--filter":
        gtest_filter, args = args[1], args[2:]
    if not args:
        print(__doc__)
        return 2
    ok = True
    for program in args:
        ok = run(program, gtest_filter) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
