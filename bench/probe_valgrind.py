"""Runs bench/probe_memory.py under valgrind and judges the module's part of the log.

CPython and NumPy keep some objects until exit and trip a few checks of their own
under valgrind; those are not ours. This fails only on a definite leak, or a
memory error, whose stack passes through the ostrel module.

    python bench/probe_valgrind.py [--searches 2000] [--rounds 3] [--log valgrind.log]

Needs valgrind (Debian: apt-get install valgrind). Uses the interpreter it runs on.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Valgrind's words for a fault; "possibly lost" and "still reachable" are not
# faults: pybind11 keeps its type records for the life of the process.
FAULTS = ("definitely lost in loss record", "Invalid read", "Invalid write", "Invalid free",
          "Mismatched free", "uninitialised", "overlap", "Jump to the invalid address")


def our_findings(log_text):
    """The log's records that are faults and name the module in their stack."""
    records = re.split(r"\n==\d+== \n", log_text)
    return [r for r in records if "ostrel" in r and any(fault in r for fault in FAULTS)]


def summary(log_text, label):
    match = re.search(rf"{label}: ([\d,]+) bytes in ([\d,]+) blocks", log_text)
    return f"{match.group(1)} bytes in {match.group(2)} blocks" if match else "none"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--searches", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--log", help="keep valgrind's log in this file")
    args = parser.parse_args(argv)

    log = args.log or tempfile.mkstemp(prefix="ostrel-valgrind-", suffix=".log")[1]
    env = dict(os.environ, PYTHONMALLOC="malloc")
    command = ["valgrind", "--leak-check=full", f"--log-file={log}",
               sys.executable, os.path.join(HERE, "probe_memory.py"),
               "--searches", str(args.searches), "--rounds", str(args.rounds), "--no-check"]
    try:
        probe = subprocess.run(command, env=env)
    except FileNotFoundError:
        print("probe_valgrind.py: valgrind not found (apt-get install valgrind)", file=sys.stderr)
        return 2
    with open(log) as f:
        text = f.read()
    if not args.log:
        os.unlink(log)
    if probe.returncode != 0:
        print(f"probe_valgrind.py: the probe failed under valgrind ({probe.returncode})",
              file=sys.stderr)
        return 1
    findings = our_findings(text)
    print(f"whole process: definitely lost {summary(text, 'definitely lost')}, "
          f"indirectly lost {summary(text, 'indirectly lost')}; "
          f"records through the module: {len(findings)}")
    for record in findings:
        print(record, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
