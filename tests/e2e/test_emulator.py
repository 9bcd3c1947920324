"""The harness under an emulator (harness.start_tool): a start that the
emulator failed before the tool ran is made again, at most twice, and the
test's output says so; a start in which anything was written counts as it
is, and so does the last one. The emulator is a fake, a shell script in
front of the native binary that fails its first starts as a plan says."""

import contextlib
import io
import os
import subprocess
import unittest
from unittest import mock

import harness
from harness import EMULATOR, PLATFORM, TempDirTestCase, run_tool

# Called as `emulator COUNT PLAN PROGRAM ARGUMENT...`: its Nth start does
# the Nth word of PLAN, a list with commas: "fail" exits with 1 at once,
# writing nothing; "hang" never ends; "write" writes a line on standard
# error and exits with 1; "slow" exits with 1 after 0.8 seconds, writing
# nothing; "run", or no word, runs the program. COUNT is the file that
# counts the starts.
FAKE_EMULATOR = """#!/bin/sh
count=$(($(cat "$1") + 1))
echo "$count" > "$1"
word=$(echo "$2," | cut -d, -f"$count")
shift 2
case "$word" in
  fail) exit 1 ;;
  hang) exec sleep 60 ;;
  write) echo "emulator: cannot map the program" >&2; exit 1 ;;
  slow) sleep 0.8; exit 1 ;;
  *) exec "$@" ;;
esac
"""

# A start that writes nothing is made again after this many seconds, here.
START_LIMIT = 1.5
RESTARTED = (r"^harness: start [12] of .* --version: (ended after 0\.\d\ds with exit status 1, "
             r"writing nothing|wrote nothing in 1\.5s); the emulator did not start the tool, "
             r"starting it again$")


@unittest.skipIf(EMULATOR, "puts a fake emulator in front of the native binary")
class RestartTest(TempDirTestCase):
    def run_planned(self, plan, timeout=30):
        """--version through run_tool under the fake emulator, as if the
        emulator were warm already. Returns the run (None when it timed
        out), the lines that the harness wrote and the number of starts."""
        emulator = self.write("emulator", FAKE_EMULATOR)
        os.chmod(emulator, 0o755)
        count = self.write("starts", "0")
        said = io.StringIO()
        with mock.patch.multiple(harness, EMULATOR=[emulator, count, plan], QEMU=True,
                                 warmed=True, START_LIMIT=START_LIMIT), \
                contextlib.redirect_stderr(said):
            try:
                run = run_tool(["--version"], timeout=timeout)
            except subprocess.TimeoutExpired:
                run = None
        with open(count) as f:
            starts = int(f.read())
        return run, said.getvalue().splitlines(), starts

    def test_failed_starts_are_made_again(self):
        for plan, starts in [("run", 1), ("fail,run", 2), ("hang,fail,run", 3)]:
            with self.subTest(plan):
                run, said, made = self.run_planned(plan)
                self.assertEqual((run.status, made, len(said)), (0, starts, starts - 1), said)
                self.assertTrue(run.stdout.endswith(f"platform: {PLATFORM}\n".encode()))
                for line in said:
                    self.assertRegex(line, RESTARTED)
                # The time of the start that counted.
                self.assertLess(run.elapsed, START_LIMIT)

    def test_a_start_that_wrote_or_took_its_time_counts(self):
        for plan, stderr in [("write", b"emulator: cannot map the program\n"), ("slow", b"")]:
            with self.subTest(plan):
                run, said, starts = self.run_planned(plan)
                self.assertEqual((run.status, run.stdout, run.stderr), (1, b"", stderr))
                self.assertEqual((starts, said), (1, []))

    def test_the_third_start_counts_as_it_is(self):
        run, said, starts = self.run_planned("fail,fail,fail")
        self.assertEqual((run.status, run.stdout, run.stderr), (1, b"", b""))
        self.assertEqual((starts, len(said)), (3, 2), said)

        # A third start that hangs runs into the run's time limit.
        run, said, starts = self.run_planned("fail,hang,hang", timeout=1)
        self.assertIsNone(run)
        self.assertEqual((starts, len(said)), (3, 2), said)


if __name__ == "__main__":
    unittest.main()
