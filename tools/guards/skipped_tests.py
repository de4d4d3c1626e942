#!/usr/bin/env python3
"""Prints how many tests the last ctest run of a build skipped, and why, then why any failed.

Reads BUILD/Testing/Temporary/LastTest.log: a test counts as skipped when ctest's skip expression
matched its output (the test framework's "[  SKIPPED ]"); its reason is the framework's message
after "Skipped". Prints one summary line, then one line per skipped test. Each failed test's
failure messages come last, a few lines each: a CI log is often read from its end only, and the
whole output of a failed test sits far above it. A test that failed and then passed when tried
again is listed too, with what failed; when its first try ended in a sanitizer's report, the exit
status is 1, as that is a fault found rather than a slow answer.

  skipped_tests.py BUILD [LABEL [LOG]]

LOG, when given, is read in place of the build's last log: the logs of a run and of its second
try, one after the other.
"""

import os
import re
import sys

BLOCK = re.compile(r"^\d+/\d+ Testing: (.+?)\n(.*?)(?=^\d+/\d+ Testing: |\Z)", re.M | re.S)
REASON = re.compile(r": Skipped\n(.*?)\n\[  SKIPPED \]", re.S)


def skipped(log_text):
    """[(test, reason)] for every skipped test of the log."""
    found = []
    for m in BLOCK.finditer(log_text):
        name, body = m.group(1).strip(), m.group(2)
        if "Skip regular expression found in output" not in body and "Test Skipped" not in body:
            continue
        reason = REASON.search(body)
        text = " ".join(reason.group(1).split()) if reason else "no reason given"
        found.append((name, text or "no reason given"))
    return found


FAILURE = re.compile(r"^.*(?:: Failure$|: error: |Sanitizer|runtime error|Timeout|Killed|Segmentation).*$", re.M)


NOISE = re.compile(r"^\s*#\d+ .*(?:/libsanitizer/|/usr/include/)")


def failed(log_text, lines_each=8):
    """[(test, [lines], passed_later)] for every failed run of a test in the log: its failure lines
    and what follows, and whether a later try of the same test passed."""
    found, passed = [], set()
    for m in BLOCK.finditer(log_text):
        name, body = m.group(1).strip(), m.group(2)
        # A test judged by its output's pattern says why it passed or failed instead.
        if "\nTest Failed" not in body and "\nTest Fail Reason" not in body:
            passed.add(name)
            continue
        output = body.split("<end of output>")[0]
        output = output.split("\nOutput:\n", 1)[-1].split("\n", 1)[-1].splitlines()
        picked = []
        # The frames of the sanitizer and of the standard library say little of where it happened.
        output = [l for l in output if not NOISE.search(l)]
        for i, line in enumerate(output):
            if FAILURE.match(line):
                picked += [l for l in output[i:i + lines_each] if l.strip()]
            if len(picked) >= 3 * lines_each:
                break
        if not picked:  # no message the framework knows: its last words
            picked = [l for l in output if l.strip()][-lines_each:]
        found.append((name, picked))
    return [(name, lines, name in passed) for name, lines in found]


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    build = argv[0]
    label = argv[1] if len(argv) > 1 and argv[1] else os.path.basename(os.path.abspath(build))
    path = argv[2] if len(argv) > 2 else os.path.join(build, "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(path):
        print(f"skipped ({label}): no test log")
        return 0
    with open(path, errors="replace") as f:
        found = skipped(f.read())
    print(f"skipped ({label}): {len(found)} test(s)")
    for name, reason in found:
        print(f"  {name}: {reason}")
    with open(path, errors="replace") as f:
        broken = failed(f.read())
    excused_findings = 0
    for name, lines, passed_later in broken:
        # A sanitizer's report is a fault found, not a slow answer: a second try excuses nothing.
        finding = passed_later and any("Sanitizer" in line for line in lines)
        excused_findings += finding
        verdict = ("failed" if not passed_later else
                   "failed with a sanitizer report, then passed on a second try" if finding else
                   "passed on a second try")
        print(f"{verdict} ({label}): {name}")
        for line in lines:
            print(f"  {line[:300]}")
    return 1 if excused_findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
