"""Runs the built binary as a subprocess, with a clean environment."""

import getpass
import os
import re
import subprocess
import tempfile
import unittest

BINARY = os.environ.get("VANTORI_UPLOAD_BIN", "")
SOURCE_DIR = os.environ.get("VANTORI_SOURCE_DIR", "")
API_BASE_URL = os.environ.get("VANTORI_API_BASE_URL", "")

# The Windows build runs under wine (VANTORI_UPLOAD_EMULATOR), started
# through a small launcher (VANTORI_WIN_LAUNCHER) that sets TMP, which wine
# would otherwise take from its registry, and argv[0].
EMULATOR = os.environ.get("VANTORI_UPLOAD_EMULATOR", "").split()
LAUNCHER = os.environ.get("VANTORI_WIN_LAUNCHER", "")
WINDOWS = bool(EMULATOR)
# How a Windows program ends after an unhandled Ctrl+C
# (STATUS_CONTROL_C_EXIT), as wine reports it to Linux.
WINDOWS_CTRL_C_STATUS = 0xC000013A & 0xFF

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


def tool_command(args, env, argv0=None, launcher=True):
    """The command line that starts the tool with `args`, the executable to
    pass to subprocess (None: the command's first element) and the
    environment. On Windows the TMPDIR of `env` becomes TMP and TEMP, and
    wine itself keeps the TMPDIR it was started with (its server lives
    there). Without the launcher the Windows program is wine's own child,
    so that signals reach it, and it uses wine's temporary directory
    (windows_default_temp_dir)."""
    if not BINARY:
        raise unittest.SkipTest("VANTORI_UPLOAD_BIN is not set")
    if not WINDOWS:
        return [argv0 or BINARY, *args], BINARY, env
    wine_env = dict(env)
    tmpdir = wine_env.pop("TMPDIR", "")
    if "TMPDIR" in os.environ:
        wine_env["TMPDIR"] = os.environ["TMPDIR"]
    if not launcher:
        return [*EMULATOR, BINARY, *args], None, wine_env
    settings = []
    if tmpdir:
        settings += ["TMP=" + tmpdir, "TEMP=" + tmpdir]
    if argv0:
        settings += ["--argv0", argv0]
    return [*EMULATOR, LAUNCHER, *settings, "--", BINARY, *args], None, wine_env


def windows_path(path):
    """A Linux absolute path as a Windows program under wine sees it."""
    return "Z:" + path.replace("/", "\\")


def windows_default_temp_dir():
    """The Linux path of the directory that GetTempPathW gives a program
    that wine starts directly: the user's Temp in the wine prefix."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return os.path.join(prefix, "drive_c", "users", getpass.getuser(), "Temp")


def run_tool(args, env=None, cwd=None, timeout=120, argv0=None):
    env = env if env is not None else clean_env()
    command, executable, env = tool_command(args, env, argv0)
    completed = subprocess.run(
        command, executable=executable, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
        capture_output=True, timeout=timeout)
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
