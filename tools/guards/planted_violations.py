#!/usr/bin/env python3
"""The project's checks, tested by what they must catch: one table of planted violations.

Each row plants one thing the guard rails forbid, in a scratch copy or behind the build flag of a
program built for this test alone, and expects the check that owns it to report it:
  realtime  the real-time post test over a looper whose audio-thread path makes the named call
            (core/tests/realtime/PlantedViolation.cpp); the test must fail, and the probe must
            name the call it saw;
  race      a window whose paint (called by the toolkit) reads what another thread writes, under
            the thread sanitizer with the project's suppressions: the race must be reported;
  layering  a test file in core/ including an engine header, in a scratch tree checked against the
            build's real map of libraries: the include must be refused.
A control row of each kind runs with nothing planted and must pass, so that a failure is the
plant's and not the harness's.

  planted_violations.py --rows realtime,layering --root SRC --layers BUILD/layers.txt \\
      --realtime-program PROGRAM
  planted_violations.py --rows race --race-program PROGRAM --suppressions scripts/tsan.supp
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# kind, what is planted, and the words the report must carry.
TABLE = [
    ("realtime", "malloc", ["counts.allocations", "(first: malloc)"]),
    ("realtime", "calloc", ["counts.allocations", "(first: calloc)"]),
    ("realtime", "strdup", ["counts.allocations", "(first: strdup)"]),
    ("realtime", "fopen", ["counts.fileCalls", "(first: fopen)"]),
    ("realtime", "shared_mutex", ["counts.locks", "(first: pthread_rwlock_wrlock)"]),
    ("realtime", "sleep_for", ["counts.locks", "(first: nanosleep)"]),
    ("realtime", None, []),
    ("race", "paint", ["ThreadSanitizer: data race", "PaintScreenInto"]),
    ("race", None, []),
    ("layering", '#include <engine/dsp/AmpSim.h>\n', ["core/tests/PlantedTest.cpp:1:", "engine/dsp"]),
    ("layering", '#include "engine/dsp/AmpSim.h"\n', ["core/tests/PlantedTest.cpp:1:", "engine/dsp"]),
    ("layering", '#include <audio/graph/DBay.h>\n', ["core/tests/PlantedTest.cpp:1:", "audio/graph"]),
    ("layering", None, []),
]


def run(command, env=None, timeout=120):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout + result.stderr


def realtime_row(args, plant):
    env = dict(os.environ)
    env.pop("LM_PLANTED_VIOLATION", None)
    if plant:
        env["LM_PLANTED_VIOLATION"] = plant
    return run([args.realtime_program], env)


def race_row(args, plant):
    env = dict(os.environ)
    env["TSAN_OPTIONS"] = f"halt_on_error=1 exitcode=66 suppressions={args.suppressions}"
    command = [args.race_program]
    if plant:
        command.append("--race")
    return run(command, env)


def layering_row(args, plant):
    root = tempfile.mkdtemp()
    path = os.path.join(root, "core", "tests", "PlantedTest.cpp")
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write(plant or '#include "core/DLooper.h"\n')
    return run([sys.executable, os.path.join(HERE, "..", "layering", "check_layering.py"),
                "--root", root, "--layers", args.layers])


RUNNERS = {"realtime": realtime_row, "race": race_row, "layering": layering_row}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", required=True, help="kinds of row to run, comma-separated")
    parser.add_argument("--root")
    parser.add_argument("--layers")
    parser.add_argument("--realtime-program")
    parser.add_argument("--race-program")
    parser.add_argument("--suppressions")
    args = parser.parse_args(argv)
    kinds = args.rows.split(",")
    failures = 0
    for kind, plant, words in TABLE:
        if kind not in kinds:
            continue
        label = f"{kind}: {plant.strip() if plant else 'nothing planted'}"
        code, output = RUNNERS[kind](args, plant)
        if plant is None:
            ok, why = code == 0, f"failed with nothing planted (exit {code})"
        else:
            missing = [w for w in words if w not in output]
            ok = code != 0 and not missing
            why = "passed" if code == 0 else f"report lacks {missing}"
        print(f"{'caught' if plant and ok else 'clean' if ok else 'MISSED'}  {label}")
        if not ok:
            failures += 1
            print(f"    {why}; output follows")
            print("    " + "\n    ".join(output.splitlines()[-40:]))
    if failures:
        print(f"planted violations: {failures} row(s) not as expected")
        return 1
    print("planted violations: every planted violation was reported")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
