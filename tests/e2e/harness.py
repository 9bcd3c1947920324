"""Runs the built binary as a subprocess, with a clean environment."""

import fcntl
import getpass
import os
import platform
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

# The local stack (tests/stack): upload API, S3, test PKI, scripted servers.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import stack  # noqa: E402

BINARY = os.environ.get("VANTORI_UPLOAD_BIN", "")
SOURCE_DIR = os.environ.get("VANTORI_SOURCE_DIR", "")
API_BASE_URL = os.environ.get("VANTORI_API_BASE_URL", "")

# A binary built for another platform runs under an emulator
# (VANTORI_UPLOAD_EMULATOR): the Windows build under wine, started through a
# small launcher (VANTORI_WIN_LAUNCHER) that sets TMP, which wine would
# otherwise take from its registry, and argv[0]; the Linux build for another
# processor (ARM64) under qemu-user. VANTORI_UPLOAD_PLATFORM names the
# binary's platform as its --version does; without it, a binary with an
# emulator is the Windows one.
EMULATOR = os.environ.get("VANTORI_UPLOAD_EMULATOR", "").split()
LAUNCHER = os.environ.get("VANTORI_WIN_LAUNCHER", "")
PLATFORM = os.environ.get("VANTORI_UPLOAD_PLATFORM", "") or (
    "windows-x86_64" if EMULATOR else "linux-" + platform.machine())
WINDOWS = PLATFORM.startswith("windows-")
QEMU = bool(EMULATOR) and not WINDOWS
# How a Windows program ends after an unhandled Ctrl+C
# (STATUS_CONTROL_C_EXIT), as wine reports it to Linux.
WINDOWS_CTRL_C_STATUS = 0xC000013A & 0xFF

# Under an emulator a start can fail before the tool runs: wine or qemu-user
# ends at once without a byte of output, or hangs before the tool's first
# line. Such a start is made again, at most RESTARTS times, and the test's
# output says so (start_tool); a run in which anything was written is never
# repeated. Every run of the tool writes something: its usage, its version,
# a log line or its ERROR line. It writes its first line as soon as its
# options and settings are read, before any exchange; a run that reads its
# certificate or key from a pipe that keeps it waiting has written a line
# before. A start that wrote nothing and ended within FAILED_START seconds
# never ran the tool, nor did one that wrote nothing in START_LIMIT seconds:
# wine starts a program in about a second, qemu-user in less, and a loaded
# machine makes that a few seconds.
RESTARTS = 2
FAILED_START = 0.5
START_LIMIT = 20.0

# The tool, as every program should, leaves a signal ignored that it
# inherits ignored: started by nohup, or in the background by a shell
# without job control, it would outlive the signals that the tests send.
# The tests start it as a terminal would.
for _name in ("SIGINT", "SIGHUP", "SIGTERM"):
    if getattr(signal, _name, None) is not None and \
            signal.getsignal(getattr(signal, _name)) == signal.SIG_IGN:
        signal.signal(getattr(signal, _name), signal.SIG_DFL)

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
    def __init__(self, status, stdout, stderr, peak_memory=None, elapsed=None):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        # The most resident memory the tool had, in bytes, when measured.
        self.peak_memory = peak_memory
        # Seconds from the start of the run to its end; under an emulator,
        # of the start that counted (start_tool).
        self.elapsed = elapsed

    def log_messages(self):
        """The log lines with their date and time checked and removed."""
        messages = []
        for line in self.stderr.split(b"\n")[:-1]:
            match = LOG_PREFIX.match(line)
            if match is None:
                raise AssertionError(f"not a log line: {line!r}")
            messages.append(line[match.end():].decode("utf-8", "replace"))
        return messages

    def messages(self):
        """Like log_messages, but a line without date and time continues
        the message before it (a quoted server answer with line feeds)."""
        messages = []
        for line in self.stderr.split(b"\n")[:-1]:
            match = LOG_PREFIX.match(line)
            if match is None and messages:
                messages[-1] += "\n" + line.decode("utf-8", "replace")
            elif match is None:
                raise AssertionError(f"not a log line: {line!r}")
            else:
                messages.append(line[match.end():].decode("utf-8", "replace"))
        return messages


def tool_command(args, env, argv0=None, launcher=True):
    """The command line that starts the tool with `args`, the executable to
    pass to subprocess (None: the command's first element) and the
    environment. Under qemu-user the process is the emulator's. On Windows
    the TMPDIR of `env` becomes TMP and TEMP, and wine itself keeps the
    TMPDIR it was started with (its server lives there). Without the
    launcher the Windows program is wine's own child, so that signals reach
    it, and it uses wine's temporary directory (windows_default_temp_dir)."""
    if not BINARY:
        raise unittest.SkipTest("VANTORI_UPLOAD_BIN is not set")
    if QEMU:
        # qemu-user's -0 sets the program's argv[0].
        named = ["-0", argv0] if argv0 else []
        return [*EMULATOR, *named, BINARY, *args], None, env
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


def run_tool(args, env=None, cwd=None, timeout=120, argv0=None, measure_memory=False,
             preexec_fn=None):
    """Runs the tool to its end; `timeout` bounds the start that counts
    (start_tool). measure_memory: the Run's peak_memory is the most resident
    memory the tool had (not under wine or qemu-user, whose own memory would
    count), as GNU time reads it: a child of the test process would count the
    test's own memory. preexec_fn: as subprocess's."""
    env = env if env is not None else clean_env()
    command, executable, env = tool_command(args, env, argv0)
    if EMULATOR:
        return run_emulated(command, env, cwd, timeout, preexec_fn)
    with tempfile.TemporaryDirectory(prefix="vantori-e2e-time-") as scratch:
        report = os.path.join(scratch, "peak")
        if measure_memory and not WINDOWS and not QEMU:
            command = ["/usr/bin/time", "-f", "%M", "-o", report, executable, *command[1:]]
            executable = None
            # AddressSanitizer keeps freed memory aside (256 MB of it) to
            # catch late uses: memory the tool itself no longer holds.
            env = dict(env, ASAN_OPTIONS="quarantine_size_mb=1")
        start = time.monotonic()
        completed = subprocess.run(
            command, executable=executable, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=timeout, preexec_fn=preexec_fn)
        elapsed = time.monotonic() - start
        peak = None
        if os.path.exists(report):
            with open(report) as f:
                peak = int(f.read().split()[-1]) * 1024
    return Run(completed.returncode, completed.stdout, completed.stderr, peak, elapsed)


def run_emulated(command, env, cwd, timeout, preexec_fn):
    """run_tool under an emulator: what the tool wrote until its process
    ended, and TimeoutExpired, as subprocess.run raises it, when the start
    that counts lasts longer than `timeout`. The pipes are read until the
    process ends, not until they close: a program that starts a wine
    server's session hands its standard error on to the session's services,
    which keep it open while the server runs."""
    process, start = start_tool(command, None, env, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec_fn)
    with process:
        os.set_blocking(process.stdout.fileno(), False)
        os.set_blocking(process.stderr.fileno(), False)
        stdout, stderr = b"", b""
        while True:
            try:
                status = process.wait(timeout=0.02)
            except subprocess.TimeoutExpired:
                status = None
            elapsed = time.monotonic() - start
            stdout += read_waiting(process.stdout)
            stderr += read_waiting(process.stderr)
            if status is not None:
                return Run(status, stdout, stderr, elapsed=elapsed)
            if elapsed > timeout:
                process.kill()
                process.wait()
                raise subprocess.TimeoutExpired(command, timeout, stdout, stderr)


def read_waiting(pipe):
    """The bytes that wait on a non-blocking pipe."""
    data = b""
    try:
        while chunk := os.read(pipe.fileno(), 65536):
            data += chunk
    except BlockingIOError:
        pass
    return data


# Taken by every start under an emulator until the warm-up has run, which
# itself goes through start_tool: a lock that its holder may take again.
_warm = threading.RLock()
warmed = False


def start_tool(command, executable, env, cwd=None, terminal=None, **popen_args):
    """Starts the tool with a command from tool_command and standard input
    closed (popen_args: subprocess.Popen's others); returns the process and
    the time.monotonic() of its start. terminal: the master side of the
    pseudo-terminal that the process writes on, if any.

    Under an emulator, the first start of the test process is a --version
    run that warms the emulator (wine boots its server's session), and a
    start that failed before the tool ran (see RESTARTS), as far as the
    process's pipes and `terminal` show it, is ended and made again: the
    function returns once something was written or the process ended. The
    last start is returned as it is."""
    global warmed
    with _warm:
        if EMULATOR and not warmed:
            warmed = True
            warm_emulator()
    for attempt in range(1, RESTARTS + 2):
        start = time.monotonic()
        process = subprocess.Popen(command, executable=executable, env=env, cwd=cwd,
                                   stdin=subprocess.DEVNULL, **popen_args)
        if not EMULATOR or attempt > RESTARTS:
            return process, start
        outputs = [stream for stream in (process.stdout, process.stderr, terminal)
                   if stream is not None]
        failure = failed_start(process, outputs, start)
        if failure is None:
            return process, start
        process.kill()
        process.wait()
        for stream in (process.stdout, process.stderr):
            if stream is not None:
                stream.close()
        print(f"harness: start {attempt} of {shlex.join(command)}: {failure}; the emulator "
              f"did not start the tool, starting it again", file=sys.stderr, flush=True)


def failed_start(process, outputs, start):
    """How the start of `process` failed before the tool ran, or None: it
    wrote a byte on one of `outputs` (pipes or a terminal, none of it read
    yet), or it ended after FAILED_START seconds."""
    if not outputs:
        return None
    while True:
        status = process.poll()
        if any(unread_bytes(output) for output in outputs):
            return None
        elapsed = time.monotonic() - start
        if status is not None:
            if elapsed < FAILED_START:
                return f"ended after {elapsed:.2f}s with exit status {status}, writing nothing"
            return None
        if elapsed >= START_LIMIT:
            return f"wrote nothing in {START_LIMIT:g}s"
        select.select(outputs, [], [], 0.05)


def unread_bytes(output):
    """How many bytes wait to be read on a pipe or terminal."""
    count = bytearray(4)
    fd = output if isinstance(output, int) else output.fileno()
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


def warm_emulator():
    """Makes the first start of a test process under the emulator as fast
    as the others, and checks that the tool runs. A wine server ends with
    its last program unless it persists, and the first program of a server
    waits while wine boots the session: seconds, and the session's services
    keep that program's standard error open. A server that persists a
    minute after its last program is started (one that runs already
    serves), the session booted with its output nowhere, and one --version
    run made through the launcher."""
    if WINDOWS:
        wineserver = os.path.join(os.path.dirname(EMULATOR[0]), "wineserver")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run([wineserver, "-p60"], **quiet)
        subprocess.run([*EMULATOR, "wineboot"], **quiet, timeout=120)
    run = run_tool(["--version"])
    if run.status != 0 or not run.stdout.rstrip().endswith(PLATFORM.encode()):
        raise AssertionError(f"the emulator does not run the tool: --version exited with "
                             f"{run.status}, standard output {run.stdout!r}, standard error "
                             f"{run.stderr!r}")


# The log of a successful upload after any credential lines.
REQUEST_LINE = "Requesting presigned URL from " + API_BASE_URL.rstrip("/") + "/upload"
SUCCESS_LINES = [REQUEST_LINE, "Received presigned URL", "Uploading...",
                 "File uploaded successfully", "Upload completed successfully!"]

METADATA = dict(customer_id="1042", application_id="7", device_type="sensor-v2",
                version="1.4.0", git_hash="3f9c2e1", branch="main")


def upload_args(axf, identity=None, **metadata):
    """Options for an upload of `axf`: the build's metadata (METADATA with
    `metadata` over it; None leaves an option out) and the identity's files."""
    values = {**METADATA, **metadata}
    args = [f"-{name}={value}" for name, value in values.items() if value is not None]
    args.append("-file=" + axf)
    if identity is not None:
        args += ["-cert_path=" + identity.cert, "-key_path=" + identity.key]
    return args


def start_stack(**kwargs):
    """The local stack with its upload API at the tool's built-in base URL."""
    if not API_BASE_URL:
        raise unittest.SkipTest("VANTORI_API_BASE_URL is not set")
    return stack.Stack(API_BASE_URL, **kwargs)


# The query of every presigned URL that a test makes up: it must never show.
SECRET_QUERY = "X-Amz-Signature=5ec7e75ec7e7&X-Amz-Credential=e2e%2F20261216%2Fus-east-1"

# Headers that libcurl sends by itself on any request.
CLIENT_HEADERS = {"host", "accept", "accept-encoding", "user-agent"}

FAILED_PUT_LINES = [REQUEST_LINE, "Received presigned URL", "Uploading..."]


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


class StackTestCase(TempDirTestCase):
    """Runs of the tool against one stack per test class (mutual TLS at the
    upload API); each test starts from the API's default answer and empty
    records."""

    stack = None
    client_auth = "required"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.stack = start_stack(client_auth=cls.client_auth)
        cls.addClassCleanup(cls.stack.stop)

    def setUp(self):
        super().setUp()
        self.stack.reset()
        self.identity = self.stack.pki.client("ecdsa")
        self.urls = []  # presigned URLs handed out by the test itself

    @property
    def api(self):
        return self.stack.api

    @property
    def s3(self):
        return self.stack.s3

    def server(self, **kwargs):
        server = self.stack.server(**kwargs)
        self.addCleanup(server.stop)
        return server

    def scripted_url(self, server, path="/bucket/firmware.axf"):
        """A presigned-looking URL on a scripted server."""
        url = server.url(path + "?" + SECRET_QUERY)
        self.urls.append(url)
        return url

    def answer_with(self, url):
        """The upload API hands out `url`."""
        if url not in self.urls:
            self.urls.append(url)
        self.api.answer_with_url(url)

    def env(self, **extra):
        return clean_env(**self.stack.env(), **extra)

    def upload(self, data=b"firmware", args=None, env=None, extra=(), measure_memory=False,
               **metadata):
        """Writes `data` to the AXF file (self.axf) and runs an upload of
        it; checks that no presigned URL or its query shows."""
        self.axf = self.write("app.axf", data)
        args = args or upload_args(self.axf, self.identity, **metadata) + list(extra)
        run = run_tool(args, env=env if env is not None else self.env(), cwd=self.tmp,
                       measure_memory=measure_memory)
        self.assertPrivate(run)
        self.assertEqual(run.stdout, b"")
        return run

    def assertPrivate(self, run):
        """No presigned URL in the log, and none of their queries anywhere."""
        log = run.stderr.decode("utf-8", "replace")
        for url in self.urls + [url for _, url in self.api.issued]:
            self.assertNotIn(url, log)
            query = url.split("?", 1)[1] if "?" in url else None
            if query:
                self.assertNotIn(query.encode(), run.stderr)
                self.assertNotIn(query.encode(), run.stdout)
        self.assertNotIn(SECRET_QUERY.split("&")[0].encode(), run.stderr + run.stdout)

    def assertUploaded(self, run, data, lines=()):
        """Success, with `lines` before the upload's own lines; the object
        that the API issued last holds `data`."""
        self.assertEqual(run.messages(), list(lines) + SUCCESS_LINES)
        self.assertEqual(run.status, 0)
        key, _ = self.api.issued[-1]
        self.assertEqual(self.s3.get(key), data)

    def assertFails(self, run, lines, last_prefix=None):
        """Status 1; the log is `lines`, then one ERROR line: exactly the last
        entry of `lines`, or starting with last_prefix."""
        messages = run.messages()
        self.assertEqual(run.status, 1, messages)
        if last_prefix is None:
            self.assertEqual(messages, lines)
        else:
            self.assertEqual(messages[:-1], lines)
            self.assertTrue(messages[-1].startswith(last_prefix), messages[-1])
