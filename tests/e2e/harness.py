"""Runs the built binary as a subprocess, with a clean environment."""

import os
import re
import subprocess
import tempfile
import unittest

BINARY = os.environ.get("VANTORI_UPLOAD_BIN", "")
SOURCE_DIR = os.environ.get("VANTORI_SOURCE_DIR", "")
API_BASE_URL = os.environ.get("VANTORI_API_BASE_URL", "")

# "YYYY/MM/DD HH:MM:SS " at the start of every log line.
LOG_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def clean_env(**extra):
    """The caller's environment without anything that changes a run."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VANTORI_")
           and k.lower() not in ("https_proxy", "http_proxy", "no_proxy", "all_proxy")}
    env.update(extra)
    return env


class Run:
    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    def log_messages(self):
        """The log lines with their date and time checked and removed."""
        messages = []
        for line in self.stderr.split(b"\n")[:-1]:
            match = LOG_PREFIX.match(line)
            if match is None:
                raise AssertionError(f"not a log line: {line!r}")
            messages.append(line[match.end():].decode("utf-8", "replace"))
        return messages


def run_tool(args, env=None, cwd=None, timeout=120, argv0=None):
    if not BINARY:
        raise unittest.SkipTest("VANTORI_UPLOAD_BIN is not set")
    completed = subprocess.run(
        [argv0 or BINARY, *args], executable=BINARY, env=env if env is not None else clean_env(),
        cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return Run(completed)


def usage(argv0):
    """The usage listing as the tool writes it, read from the source of truth: -h."""
    run = run_tool(["-h"], argv0=argv0)
    assert run.status == 0
    return run.stderr


class TempDirTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vantori-e2e-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path
