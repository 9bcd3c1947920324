#!/usr/bin/env python3
"""Start-up time of vantori-upload: `vantori-upload -h` against /bin/true.

Runs each binary's `-h` (which prints the list of options and exits) and
/bin/true in interleaved rounds, started with posix_spawn and waited for, and
prints the median wall time of each, the 10th and 90th percentiles, the
median CPU time (user and system, from wait4; less sensitive to other load
than wall time), the page faults, and the difference to /bin/true, which
is the cost of starting any process here.
Target: the portable (static) binary's median within 2 ms of /bin/true's, in
the same run.

    bench/startup_bench.py dist/vantori-upload-*-linux-x86_64/vantori-upload
    bench/startup_bench.py --runs 500 build/release/app/main/vantori-upload path/to/static
"""

import argparse
import os
import statistics
import sys
import time

# The most a binary's median may lie above /bin/true's.
TARGET_MS = 2.0


def spawn_once(argv, devnull):
    """Wall and CPU (user + system) time of one run, in milliseconds; fails on
    a non-zero status."""
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, {"PATH": "/usr/bin:/bin", "LC_ALL": "C"},
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                       (os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = (time.perf_counter() - started) * 1000.0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {status}")
    return elapsed, (usage.ru_utime + usage.ru_stime) * 1000.0, usage.ru_minflt


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="+", help="vantori-upload binaries to measure")
    parser.add_argument("--runs", type=int, default=200, help="runs of each (default: 200)")
    args = parser.parse_args()

    commands = [("/bin/true", ["/bin/true"])]
    for binary in args.binary:
        commands.append((binary, [os.path.abspath(binary), "-h"]))
    times = {name: [] for name, _ in commands}
    cpu = {name: [] for name, _ in commands}
    faults = {name: [] for name, _ in commands}
    with open(os.devnull, "r+b") as null:
        devnull = null.fileno()
        for name, argv in commands:  # warm the page cache
            for _ in range(5):
                spawn_once(argv, devnull)
        for _ in range(args.runs):
            for name, argv in commands:
                wall, used, minflt = spawn_once(argv, devnull)
                times[name].append(wall)
                cpu[name].append(used)
                faults[name].append(minflt)

    def percentile(values, fraction):
        ordered = sorted(values)
        return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]

    baseline = statistics.median(times["/bin/true"])
    print(f"{args.runs} interleaved runs each, in ms: wall time median (p10-p90), "
          "CPU time median; page faults")
    missed = False
    for name, _ in commands:
        values = times[name]
        median = statistics.median(values)
        line = (f"  {median:6.2f}  ({percentile(values, 0.1):5.2f}-{percentile(values, 0.9):5.2f})"
                f"  cpu {statistics.median(cpu[name]):5.2f}"
                f"  {statistics.median(faults[name]):4.0f} faults"
                f"  {name}{'' if name == '/bin/true' else ' -h'}")
        if name != "/bin/true":
            met = median - baseline < TARGET_MS
            missed |= not met
            line += (f"\n          {median - baseline:+.2f} ms over /bin/true; "
                     f"target < {TARGET_MS:g} ms over it: {'met' if met else 'MISSED'}")
        print(line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
