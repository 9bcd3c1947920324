"""Credentials through the real binary: the input-file checks, the client
identity, inline certificate and key text in temporary files, and their
removal on every way out of the run, signals included.

Certificates and keys are made at test time with the openssl command. No
upload API is needed: a run that gets past the identity fails at the upload
API request, since nothing answers there unless a test listens itself."""

import contextlib
import json
import os
import queue
import re
import resource
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import (API_BASE_URL, EMULATOR, FAILED_PUT_LINES, LAUNCHER, QEMU, REQUEST_LINE,
                     SUCCESS_LINES, WINDOWS, WINDOWS_CTRL_C_STATUS, StackTestCase,
                     TempDirTestCase, clean_env, run_tool, stack, start_tool, tool_command,
                     upload_args, windows_default_temp_dir, windows_path)

USING_CERT = "Using certificate data from env var / JSON config"
USING_KEY = "Using key data from env var / JSON config"
TEMP_NAME = re.compile(r"^vantori-(0|[1-9][0-9]{0,9})\.(crt|key)$")
# Room for the tool's code and libraries (about 23 MB of address space at
# start), not for a 60 MB file besides.
OUT_OF_MEMORY_LIMIT = 64 << 20


def openssl(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True,
                          check=True).stdout


class Pki:
    """Client identities made once for the whole module."""

    def __init__(self, directory):
        self.dir = directory

        def path(name):
            return os.path.join(directory, name)

        def identity(name, *newkey):
            openssl("req", "-x509", "-newkey", *newkey, "-nodes", "-keyout", path(name + ".key"),
                    "-out", path(name + ".crt"), "-subj", "/CN=" + name, "-days", "1")
            return self.read(path(name + ".crt")), self.read(path(name + ".key"))

        self.ec_cert, self.ec_key = identity("ec", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:P-256")
        self.rsa_cert, self.rsa_key = identity("rsa", "rsa:2048")
        self.other_ec_key = openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                                    "ec_paramgen_curve:P-256").decode()
        self.encrypted_ec_key = openssl("pkcs8", "-topk8", "-passout", "pass:secret",
                                        stdin=self.ec_key.encode()).decode()

    @staticmethod
    def read(path):
        with open(path) as f:
            return f.read()

    def secrets(self):
        """Base64 lines of every fixture: none may ever reach the log."""
        texts = [self.ec_cert, self.ec_key, self.rsa_cert, self.rsa_key, self.other_ec_key,
                 self.encrypted_ec_key]
        return {line for text in texts for line in text.splitlines()
                if line and not line.startswith("-----")}


PKI = None
_PKI_DIR = None


def setUpModule():
    global PKI, _PKI_DIR
    _PKI_DIR = tempfile.TemporaryDirectory(prefix="vantori-e2e-pki-")
    PKI = Pki(_PKI_DIR.name)


def tearDownModule():
    _PKI_DIR.cleanup()


def api_address():
    url = urllib.parse.urlsplit(API_BASE_URL)
    return url.hostname, url.port or 443


class CredentialsTestCase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.axf = self.write("app.axf", b"\x7fELF firmware")
        # The temporary directory of the runs under test, empty at the start.
        self.tmpdir = os.path.join(self.tmp, "tmpdir")
        os.mkdir(self.tmpdir)
        # What the temporary directory held before the run: nothing, except
        # in wine's own directory (see start_blocked_run).
        self.before = set()

    def args(self, cert=None, key=None, axf=None, extra=()):
        args = ["-customer_id=1", "-application_id=2", "-device_type=dev", "-version=1.0",
                "-git_hash=abc", "-branch=main", "-file=" + (axf or self.axf)]
        if cert is not None:
            args.append("-cert_path=" + cert)
        if key is not None:
            args.append("-key_path=" + key)
        return args + list(extra)

    def env(self, **extra):
        return clean_env(TMPDIR=self.tmpdir, **extra)

    def run_tool(self, args, env=None, **kwargs):
        run = run_tool(args, env=env if env is not None else self.env(), cwd=self.tmp, **kwargs)
        log = run.stderr.decode("utf-8", "replace")
        self.assertNotIn("-----BEGIN", log)
        for line in PKI.secrets():
            self.assertNotIn(line, log)
        return run

    def assertTempDirEmpty(self):
        self.assertEqual(sorted(set(os.listdir(self.tmpdir)) - self.before), [])

    def assertPastIdentity(self, run):
        """The run got through stage 6 and failed at the upload API, which
        nothing answers. Gives the log lines before those two."""
        self.assertEqual(run.status, 1)
        messages = run.log_messages()
        self.assertEqual(messages[-2],
                         "Requesting presigned URL from " + API_BASE_URL.rstrip("/") + "/upload")
        self.assertTrue(
            messages[-1].startswith("ERROR: request presigned URL: POST to upload API: "),
            messages[-1])
        return messages[:-2]


class InputFilesTest(CredentialsTestCase):
    def test_missing_file_lines_in_order(self):
        cert = self.write("c.crt", PKI.ec_cert)
        key = self.write("c.key", PKI.ec_key)
        missing = os.path.join(self.tmp, "missing")
        not_a_dir = os.path.join(self.axf, "x")
        cases = [
            (missing, key, self.axf, "certificate file not found: " + missing),
            (cert, missing, self.axf, "private key file not found: " + missing),
            (cert, key, missing, "AXF file not found: " + missing),
            (missing, missing, missing, "certificate file not found: " + missing),
            (cert, not_a_dir, missing, "private key file not found: " + not_a_dir),
        ]
        for cert_path, key_path, axf, line in cases:
            with self.subTest(line=line):
                run = self.run_tool(self.args(cert_path, key_path, axf))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log_messages(), ["ERROR: " + line])

    def test_names_outside_the_ansi_code_page(self):
        # No single-byte Windows code page holds these names: they must reach
        # the file system and the log unchanged.
        cert = self.write("\u8bc1\u4e66-\u0441\u0435\u0440\u0442.crt", PKI.ec_cert)
        key = self.write("\u043a\u043b\u044e\u0447-\u5bc6\u94a5.key", PKI.ec_key)
        missing = os.path.join(self.tmp, "\u56fa\u4ef6-\u043f\u0440\u043e\u0448.axf")
        run = self.run_tool(self.args(cert, key, missing))
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log_messages(), ["ERROR: AXF file not found: " + missing])
        run = self.run_tool(self.args(cert, key, self.write("\u56fa\u4ef6.axf", b"fw")))
        self.assertPastIdentity(run)

    def test_identity_failures(self):
        ec_cert = self.write("ec.crt", PKI.ec_cert)
        ec_key = self.write("ec.key", PKI.ec_key)
        cases = [
            (ec_key, ec_cert, "certificate input holds a private key and no certificate: are "
                              "the certificate and key inputs switched?"),
            (ec_cert, self.write("other.key", PKI.other_ec_key),
             "private key does not match public key"),
            (self.write("rsa.crt", PKI.rsa_cert), ec_key,
             "private key type ECDSA does not match certificate public key type RSA"),
            (ec_cert, self.write("enc.key", PKI.encrypted_ec_key),
             "failed to parse private key: it is protected by a pass phrase, which is not "
             "supported"),
            (self.write("garbage.crt", os.urandom(4096).replace(b"-", b"+")), ec_key,
             "no PEM data found in certificate input"),
            (self.write("empty.crt", b""), ec_key, "no PEM data found in certificate input"),
            (self.write("cut.crt", PKI.ec_cert[:200]), ec_key,
             "malformed PEM block in certificate input: missing or mismatched END line"),
        ]
        if WINDOWS:
            # Windows refuses to open a directory as a file.
            cases.append((self.tmp, ec_key, re.compile("open " + re.escape(self.tmp) + ": .+")))
        else:
            cases.append((self.tmp, ec_key, "read " + self.tmp + ": Is a directory"))
        for cert, key, error in cases:
            with self.subTest(error=error):
                run = self.run_tool(self.args(cert, key))
                self.assertEqual(run.status, 1)
                if isinstance(error, re.Pattern):
                    self.assertEqual(len(run.log_messages()), 1)
                    self.assertRegex(run.log_messages()[0],
                                     "^ERROR: load cert/key pair: " + error.pattern + "$")
                else:
                    self.assertEqual(run.log_messages(), ["ERROR: load cert/key pair: " + error])

    def test_identity_from_files_passes(self):
        for name, cert, key in [("ec", PKI.ec_cert, PKI.ec_key),
                                ("rsa", PKI.rsa_cert, PKI.rsa_key)]:
            with self.subTest(name):
                run = self.run_tool(self.args(self.write(name + ".crt", cert),
                                              self.write(name + ".key", key)))
                self.assertEqual(self.assertPastIdentity(run), [])


class InlineCredentialsTest(CredentialsTestCase):
    def test_from_environment(self):
        cert_file = self.write("c.crt", PKI.ec_cert)
        key_file = self.write("c.key", PKI.ec_key)
        cases = [
            ("both", dict(VANTORI_CERT_DATA=PKI.ec_cert, VANTORI_KEY_DATA=PKI.ec_key),
             [USING_CERT, USING_KEY]),
            ("key only", dict(VANTORI_KEY_DATA=PKI.ec_key), [USING_KEY]),
            ("certificate only", dict(VANTORI_CERT_DATA=PKI.ec_cert), [USING_CERT]),
            ("set but empty", dict(VANTORI_CERT_DATA="", VANTORI_KEY_DATA=""), []),
        ]
        for name, env, lines in cases:
            with self.subTest(name):
                run = self.run_tool(self.args(cert_file, key_file), env=self.env(**env))
                self.assertEqual(self.assertPastIdentity(run), lines)
                self.assertTempDirEmpty()

    def test_inline_text_wins_over_the_path(self):
        # The paths name nothing: only the inline text can satisfy stage 6.
        missing = os.path.join(self.tmp, "missing")
        run = self.run_tool(self.args(missing, missing),
                            env=self.env(VANTORI_CERT_DATA=PKI.rsa_cert,
                                         VANTORI_KEY_DATA=PKI.rsa_key))
        self.assertPastIdentity(run)

    def test_inline_text_that_is_not_pem(self):
        run = self.run_tool(self.args(), env=self.env(VANTORI_CERT_DATA="not a certificate",
                                                      VANTORI_KEY_DATA=PKI.ec_key))
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log_messages(), [
            USING_CERT, USING_KEY,
            "ERROR: load cert/key pair: no PEM data found in certificate input"])
        self.assertTempDirEmpty()

    def write_config(self, **fields):
        config = dict(customer_id=1, application_id=2, device_type="dev", version="1.0",
                      git_hash="abc", branch="main", file=self.axf, **fields)
        return self.write("config.json", json.dumps(config))

    def run_with_config(self, config, env):
        return self.run_tool(["-json", config], env=self.env(**env))

    def test_from_config_file(self):
        missing = os.path.join(self.tmp, "missing")
        config = self.write_config(cert_data=PKI.ec_cert, key_data=PKI.ec_key,
                                   cert_path=missing, key_path=missing)
        cases = [
            ("config only", {}),
            ("empty env vars fall through", dict(VANTORI_CERT_DATA="", VANTORI_KEY_DATA="")),
        ]
        for name, env in cases:
            with self.subTest(name):
                run = self.run_with_config(config, env)
                self.assertEqual(self.assertPastIdentity(run),
                                 ["Loaded config from " + config, USING_CERT, USING_KEY])
                self.assertTempDirEmpty()

    def test_env_wins_over_config_file(self):
        config = self.write_config(cert_data="not a certificate", key_data="not a key")
        run = self.run_with_config(config, dict(VANTORI_CERT_DATA=PKI.rsa_cert,
                                                VANTORI_KEY_DATA=PKI.rsa_key))
        self.assertPastIdentity(run)

    def test_mixed_with_a_file(self):
        config = self.write_config(key_data=PKI.ec_key,
                                   cert_path=self.write("c.crt", PKI.ec_cert))
        run = self.run_with_config(config, {})
        self.assertEqual(self.assertPastIdentity(run), ["Loaded config from " + config, USING_KEY])


class TempFileCleanupTest(CredentialsTestCase):
    """The temporary files exist while the run needs them, private and exact,
    and are gone after every way out."""

    def test_fatal_errors_of_stages_5_to_7_leave_nothing(self):
        both = dict(VANTORI_CERT_DATA=PKI.ec_cert, VANTORI_KEY_DATA=PKI.ec_key)
        cases = [
            # Stage 6: a missing input, a refused identity.
            ("AXF missing", self.args(axf=os.path.join(self.tmp, "none")), both,
             "ERROR: AXF file not found: "),
            ("key mismatch", self.args(),
             dict(VANTORI_CERT_DATA=PKI.ec_cert, VANTORI_KEY_DATA=PKI.other_ec_key),
             "ERROR: load cert/key pair: private key does not match public key"),
            # Stage 7: nothing answers at the upload API.
            ("upload API", self.args(), both, "Requesting presigned URL from "),
        ]
        for name, args, env, error in cases:
            with self.subTest(name):
                run = self.run_tool(args, env=self.env(**env))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log_messages()[:2], [USING_CERT, USING_KEY])
                self.assertTrue(run.log_messages()[2].startswith(error), run.log_messages())
                self.assertTempDirEmpty()

    def test_write_failure_of_the_key_removes_the_certificate_file(self):
        if WINDOWS:
            self.skipTest("needs a file size limit (RLIMIT_FSIZE), which Windows programs "
                          "under wine do not see; no Windows counterpart")

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(PKI.ec_cert) + 100,) * 2)

        big_key = PKI.ec_key + "#" * 4096
        env = self.env(VANTORI_CERT_DATA=PKI.ec_cert, VANTORI_KEY_DATA=big_key)
        run = run_tool(self.args(), env=env, cwd=self.tmp, timeout=60,
                       preexec_fn=limit_file_size)
        self.assertEqual(run.status, 1)
        messages = run.log_messages()
        self.assertEqual(len(messages), 2, messages)
        self.assertEqual(messages[0], USING_CERT)
        self.assertRegex(messages[1], r"^ERROR: write temp file: write " + re.escape(self.tmpdir)
                         + r"/vantori-\d+\.key: File too large$")
        self.assertTempDirEmpty()

    def test_create_failure(self):
        not_a_dir = self.write("file", "x")
        run = self.run_tool(self.args(), env=clean_env(TMPDIR=not_a_dir,
                                                       VANTORI_KEY_DATA=PKI.ec_key))
        self.assertEqual(run.status, 1)
        if WINDOWS:
            self.assertRegex(run.log_messages()[-1], r"^ERROR: create temp file: open "
                             + re.escape(windows_path(not_a_dir)) + r"\\vantori-\d+\.key: .+$")
        else:
            self.assertRegex(run.log_messages()[-1], r"^ERROR: create temp file: open "
                             + re.escape(not_a_dir) + r"/vantori-\d+\.key: Not a directory$")
        self.assertEqual(len(run.log_messages()), 1)

    def test_reader_of_the_log_gone(self):
        """`vantori-upload ... 2>&1 | head -n1`: the log's reader has gone
        before the run writes; the run goes on without its log and still
        removes the key's file."""
        if WINDOWS:
            self.skipTest("SIGPIPE is POSIX's: a Windows program's write to a pipe without a "
                          "reader just fails")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            command, executable, env = tool_command(
                self.args(cert=self.write("c.crt", PKI.ec_cert)),
                self.env(VANTORI_KEY_DATA=PKI.ec_key))
            # restore_signals (the default) gives the run SIGPIPE's default action.
            status = subprocess.run(command, executable=executable, env=env, cwd=self.tmp,
                                    stdin=subprocess.DEVNULL, stdout=write_end,
                                    stderr=write_end, timeout=60).returncode
        finally:
            os.close(write_end)
        # Past the identity, the run fails at the upload API, where nothing listens.
        self.assertEqual(status, 1)
        self.assertTempDirEmpty()

    def test_out_of_memory(self):
        """std::bad_alloc while a 60 MB certificate file is read under an
        address-space limit: the fatal path, and the key's file is gone."""
        if WINDOWS:
            self.skipTest("needs an address-space limit (RLIMIT_AS), which Windows programs "
                          "under wine do not see")
        with open(os.environ.get("VANTORI_UPLOAD_BIN", ""), "rb") as binary:
            if b"__asan_init" in binary.read():
                self.skipTest("AddressSanitizer reserves terabytes of address space at start "
                              "and reports a failed allocation instead of throwing "
                              "std::bad_alloc: needs a build without it")
        if QEMU:
            self.skipTest("qemu-user cannot allocate its own translation buffer under the "
                          "address-space limit that this test sets for the tool")
        cert = self.write("big.crt", PKI.ec_cert + "#" * (60 << 20))

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (OUT_OF_MEMORY_LIMIT,) * 2)

        run = run_tool(self.args(cert=cert), env=self.env(VANTORI_KEY_DATA=PKI.ec_key),
                       cwd=self.tmp, timeout=60, preexec_fn=limit_address_space)
        self.assertEqual(run.log_messages(), [USING_KEY, "ERROR: out of memory"])
        self.assertEqual(run.status, 1)
        self.assertTempDirEmpty()

    def start_blocked_run(self, inline):
        """A run whose inline credential is in its temporary file while the
        run waits in stage 6, reading the other credential from a FIFO that
        this test holds open without writing (self.writer). Returns the
        process and the expected temporary file's suffix and content.

        Under wine a FIFO never blocks; the run reads a Windows named pipe
        instead, served by the launcher (tests/support/windows_launch.cpp)
        until close_writer. The run is then wine's own child, so that
        signals reach it, and uses wine's temporary directory."""
        # Each run has a FIFO and a temporary directory of its own.
        self.tmpdir = tempfile.mkdtemp(dir=self.tmp)
        self.writer = None
        if WINDOWS:
            self.tmpdir = windows_default_temp_dir()
            self.before = set(os.listdir(self.tmpdir))
            blocking_input = self.serve_windows_pipe()
        else:
            blocking_input = self.tmpdir + ".fifo"
            os.mkfifo(blocking_input)
        # Exact bytes: CRLF line ends and no final line feed.
        text = PKI.ec_cert.replace("\n", "\r\n").rstrip("\r\n")
        if inline == "cert":
            env, args, suffix = (dict(VANTORI_CERT_DATA=text), self.args(key=blocking_input),
                                 ".crt")
        else:
            env, args, suffix = (dict(VANTORI_KEY_DATA=text), self.args(cert=blocking_input),
                                 ".key")
        command, executable, env = tool_command(args, self.env(**env), launcher=not WINDOWS)
        process, _ = start_tool(command, executable, env, cwd=self.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(process.stderr.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.addCleanup(self.close_writer)
        deadline = time.monotonic() + 30
        while True:
            if WINDOWS:
                # The run's presence check connects once, its read a second time.
                if self.pipe_connections.qsize() >= 2:
                    break
            else:
                try:
                    # Succeeds once the run has opened the FIFO to read it.
                    self.writer = os.open(blocking_input, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError:
                    pass
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("the run did not wait on its input: "
                          + process.stderr.read().decode("utf-8", "replace"))
            time.sleep(0.01)
        return process, suffix, text

    def serve_windows_pipe(self):
        """Starts the launcher serving a named pipe that never delivers a
        byte (self.writer); returns the pipe's name."""
        name = "\\\\.\\pipe\\vantori-e2e-" + os.urandom(8).hex()
        server = subprocess.Popen([*EMULATOR, LAUNCHER, "--serve-pipe", name],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.writer = server
        self.pipe_connections = queue.Queue()
        if server.stdout.readline() != b"ready\n":
            self.fail("the pipe server did not start")

        def count_connections():
            for line in server.stdout:
                self.pipe_connections.put(line)

        threading.Thread(target=count_connections, daemon=True).start()
        return name

    def close_writer(self):
        """Ends the input that the run waits for: it reads no more bytes."""
        if self.writer is None:
            return
        if WINDOWS:
            self.writer.kill()
            self.writer.wait()
            self.writer.stdout.close()
        else:
            os.close(self.writer)
        self.writer = None

    def assertOneTempFile(self, suffix, text):
        names = sorted(set(os.listdir(self.tmpdir)) - self.before)
        self.assertEqual(len(names), 1, names)
        match = TEMP_NAME.match(names[0])
        self.assertIsNotNone(match, names[0])
        self.assertEqual("." + match.group(2), suffix)
        self.assertLessEqual(int(match.group(1)), 2**32 - 1)
        path = os.path.join(self.tmpdir, names[0])
        info = os.lstat(path)
        self.assertTrue(stat.S_ISREG(info.st_mode))
        if not WINDOWS:
            # The Windows access list: tests/unit/platform_windows_test.cpp.
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), text.encode())

    def test_signal_while_the_files_exist(self):
        # Under wine, SIGINT is the console's Ctrl+C; no other console event
        # can be sent from Linux.
        signals = [signal.SIGINT] if WINDOWS else [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
        for inline in ["cert", "key"]:
            for sig in signals:
                with self.subTest(inline=inline, signal=sig.name):
                    process, suffix, text = self.start_blocked_run(inline)
                    self.assertOneTempFile(suffix, text)
                    process.send_signal(sig)
                    self.assertEqual(process.wait(timeout=30),
                                     WINDOWS_CTRL_C_STATUS if WINDOWS else -sig)
                    self.assertTempDirEmpty()
                    self.close_writer()

    def test_fatal_error_after_the_files_were_seen(self):
        process, suffix, text = self.start_blocked_run("cert")
        self.assertOneTempFile(suffix, text)
        if not WINDOWS:
            os.write(self.writer, b"no key in here\n")
        self.close_writer()
        self.assertEqual(process.wait(timeout=30), 1)
        log = process.stderr.read().decode()
        self.assertTrue(log.endswith(" ERROR: load cert/key pair: no PEM data found in key "
                                     "input\n"), log)
        self.assertTempDirEmpty()

    def test_signal_while_the_upload_api_keeps_the_run_waiting(self):
        listener = socket.create_server(api_address())
        listener.settimeout(30)
        self.addCleanup(listener.close)
        accepted = []

        def accept_and_stay_silent():
            try:
                connection, _ = listener.accept()
                accepted.append(connection)
            except OSError:
                pass

        if WINDOWS:
            # Signals reach the program only when wine starts it directly.
            self.tmpdir = windows_default_temp_dir()
            self.before = set(os.listdir(self.tmpdir))
        for sig in [signal.SIGINT] if WINDOWS else [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(signal=sig.name):
                accepted.clear()
                waiter = threading.Thread(target=accept_and_stay_silent, daemon=True)
                waiter.start()
                env = self.env(VANTORI_CERT_DATA=PKI.ec_cert, VANTORI_KEY_DATA=PKI.ec_key)
                command, executable, env = tool_command(self.args(), env, launcher=not WINDOWS)
                process, _ = start_tool(command, executable, env, cwd=self.tmp,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 30
                    while not accepted and process.poll() is None:
                        if time.monotonic() > deadline:
                            self.fail("the run did not connect to the upload API")
                        time.sleep(0.01)
                    if not accepted:
                        self.fail("the run ended before it reached the upload API: "
                                  + process.stderr.read().decode("utf-8", "replace"))
                    self.assertEqual(len(set(os.listdir(self.tmpdir)) - self.before), 2)
                    process.send_signal(sig)
                    self.assertEqual(process.wait(timeout=30),
                                     WINDOWS_CTRL_C_STATUS if WINDOWS else -sig)
                    self.assertTempDirEmpty()
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                    process.stderr.close()
                    for connection in accepted:
                        connection.close()
                    waiter.join(timeout=1)


def find_in_memory(pid, needles):
    """Where the needles occur in the readable memory of process `pid`, as
    (address, mapping, first bytes of the needle). Mappings above 4 GiB
    are left out: those are AddressSanitizer's shadow of the memory, which
    holds no data of the program's own."""
    found = []
    overlap = max(len(needle) for needle in needles)
    chunk_size = 64 << 20
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(address, 16) for address in fields[0].split("-"))
            name = fields[5] if len(fields) > 5 else ""
            if "r" not in fields[1] or name in ("[vvar]", "[vsyscall]") or end - start > 4 << 30:
                continue
            tail = b""
            for position in range(start, end, chunk_size):
                try:
                    mem.seek(position)
                    data = tail + mem.read(min(chunk_size, end - position))
                except OSError:
                    break  # a mapping whose pages cannot be read (a device, a guard)
                for needle in needles:
                    at = data.find(needle)
                    if at >= 0:
                        found.append((hex(position - len(tail) + at), name, needle[:16]))
                tail = data[-overlap:]
    return found


def sanitizer_copy_of_environment(pid, hit, env):
    """Whether a hit of find_in_memory lies in AddressSanitizer's own copy
    of the environment, which its runtime reads from /proc/self/environ at
    start and keeps: the whole block as the run was given it, outside the
    stack that the kernel put it on. Never in a build without the sanitizer."""
    with open(os.environ.get("VANTORI_UPLOAD_BIN", ""), "rb") as binary:
        if b"__asan_init" not in binary.read():
            return False
    address, mapping, needle = hit
    if mapping == "[stack]":
        return False
    block = b"".join(os.fsencode(k) + b"=" + os.fsencode(v) + b"\0" for k, v in env.items())
    start = int(address, 16) - block.find(needle)
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        mem.seek(start)
        return mem.read(len(block)) == block


class MutualTlsTest(StackTestCase):
    """Complete runs against the local stack, whose upload API accepts only
    client certificates issued under its own root."""

    def setUp(self):
        super().setUp()
        self.tmpdir = os.path.join(self.tmp, "tmpdir")
        os.mkdir(self.tmpdir)
        self.before = set()

    def test_identities_the_upload_api_accepts(self):
        # "chain": the client certificate is signed by an intermediate that
        # only the certificate file holds; the server needs it to verify.
        for name in ["rsa", "ecdsa", "ed25519", "chain"]:
            with self.subTest(name):
                self.stack.reset()
                self.identity = self.stack.pki.client(name)
                run = self.upload(name.encode())
                self.assertUploaded(run, name.encode())
                self.assertEqual([r.client_subject for r in self.api.requests],
                                 [self.identity.subject])

    def test_identities_the_upload_api_refuses(self):
        for name in ["chain-leaf", "untrusted"]:
            with self.subTest(name):
                self.stack.reset()
                self.identity = self.stack.pki.client(name)
                run = self.upload()
                self.assertFails(run, [REQUEST_LINE],
                                 "ERROR: request presigned URL: POST to upload API: ")
                self.assertEqual(self.api.requests, [])
                # The server notes the refused handshake just after it has
                # told the client; give it a moment.
                deadline = time.monotonic() + 5
                while not self.api.tls_failures and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertNotEqual(self.api.tls_failures, [])

    def watch_tmpdir(self):
        """Makes the upload API note what TMPDIR holds when the request
        arrives: {name: (mode, content)}."""
        seen = []

        def answer(request):
            files = {}
            for name in os.listdir(self.tmpdir):
                path = os.path.join(self.tmpdir, name)
                with open(path, "rb") as f:
                    files[name] = (stat.S_IMODE(os.lstat(path).st_mode), f.read())
            seen.append(files)
            return self.api.presign(request)

        self.api.respond(answer)
        return seen

    def run_with_config(self, args, env, **fields):
        config = dict(customer_id=1, application_id=2, device_type="dev", version="1.0",
                      git_hash="abc", branch="main", file=self.axf, **fields)
        path = self.write("config.json", json.dumps(config))
        run = run_tool(["-json", path, *args], env=env, cwd=self.tmp)
        self.assertPrivate(run)
        return run, ["Loaded config from " + path]

    def test_inline_credentials(self):
        """PEM text from the environment or the configuration file, alone or
        mixed with a file: the upload works, the files exist during the run
        with mode 0600 and the exact text, and are gone afterwards."""
        rsa = self.stack.pki.client("rsa")
        ed = self.stack.pki.client("ed25519")
        missing = os.path.join(self.tmp, "missing")
        cases = [
            # (name, environment, config fields or None, -cert_path/-key_path, inline texts)
            ("environment", dict(VANTORI_CERT_DATA=rsa.cert_pem(),
                                 VANTORI_KEY_DATA=rsa.key_pem()), None,
             (missing, missing), [(".crt", rsa.cert_pem()), (".key", rsa.key_pem())]),
            ("environment key, certificate file", dict(VANTORI_KEY_DATA=ed.key_pem()), None,
             (ed.cert, missing), [(".key", ed.key_pem())]),
            ("configuration file", {}, dict(cert_data=rsa.cert_pem(), key_data=rsa.key_pem()),
             (missing, missing), [(".crt", rsa.cert_pem()), (".key", rsa.key_pem())]),
            ("configuration key, certificate file", {}, dict(key_data=ed.key_pem(),
                                                             cert_path=ed.cert),
             None, [(".key", ed.key_pem())]),
        ]
        for name, env, config, paths, texts in cases:
            with self.subTest(name):
                self.stack.reset()
                seen = self.watch_tmpdir()
                self.axf = self.write("app.axf", name.encode())
                args = [] if paths is None else ["-cert_path=" + paths[0],
                                                 "-key_path=" + paths[1]]
                full_env = self.env(TMPDIR=self.tmpdir, **env)
                if config is None:
                    run = self.upload(name.encode(), env=full_env,
                                      args=upload_args(self.axf) + args)
                    lines = []
                else:
                    run, lines = self.run_with_config(args, full_env, **config)
                lines += [USING_CERT] if texts[0][0] == ".crt" else []
                lines += [USING_KEY]
                self.assertUploaded(run, name.encode(), lines)
                self.assertEqual(os.listdir(self.tmpdir), [])
                self.assertEqual(len(seen), 1)
                during = sorted(seen[0].items(), key=lambda item: item[0][-4:])
                self.assertEqual(len(during), len(texts))
                for (file_name, (mode, content)), (suffix, text) in zip(during, texts):
                    self.assertRegex(file_name, TEMP_NAME)
                    self.assertTrue(file_name.endswith(suffix))
                    if not WINDOWS:
                        # The Windows access list: platform_windows_test.
                        self.assertEqual(mode, 0o600)
                    self.assertEqual(content, text.encode())

    def test_no_temporary_file_after_the_exchanges(self):
        put = self.server()
        put.respond(Reply(403, b"<Error>denied</Error>"))
        put_url = self.scripted_url(put)
        cases = [
            ("success", None, SUCCESS_LINES),
            ("stage 7: the API fails", Reply(500, b"down"),
             [REQUEST_LINE, "ERROR: request presigned URL: upload API returned 500: down"]),
            ("stage 8: the storage refuses", "put",
             FAILED_PUT_LINES + ["ERROR: upload file to S3: upload failed: 403 - "
                                 "<Error>denied</Error>"]),
        ]
        identity = self.stack.pki.client("ecdsa")
        env = self.env(TMPDIR=self.tmpdir, VANTORI_CERT_DATA=identity.cert_pem(),
                       VANTORI_KEY_DATA=identity.key_pem())
        for name, answer, lines in cases:
            with self.subTest(name):
                self.stack.reset()
                if answer == "put":
                    self.answer_with(put_url)
                elif answer is not None:
                    self.api.respond(answer)
                self.axf = self.write("app.axf", b"firmware")
                run = self.upload(env=env, args=upload_args(self.axf))
                self.assertEqual(run.messages(), [USING_CERT, USING_KEY] + lines)
                self.assertEqual(run.status, 0 if answer is None else 1)
                self.assertEqual(os.listdir(self.tmpdir), [])

    @contextlib.contextmanager
    def uploading(self, put, command, executable, env):
        """The tool started, from the moment its upload has reached `put`;
        killed on the way out if it still runs."""
        process, _ = start_tool(command, executable, env, cwd=self.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            if not put.wait_for_requests(1, timeout=30):
                process.kill()
                self.fail("the upload did not arrive: "
                          + process.communicate()[1].decode("utf-8", "replace"))
            yield process
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()

    def test_no_key_text_in_memory_during_the_upload(self):
        """While the file is on its way, no copy of the private key's PEM text
        is left in the process's memory or its environment, and it cannot
        leave a core dump: the key text came from the environment or from
        the configuration file."""
        if WINDOWS or not os.path.exists("/proc/self/mem"):
            self.skipTest("reads the process's memory through /proc, which only Linux has")
        if QEMU:
            self.skipTest("under qemu-user the process is the emulator's: it keeps the "
                          "environment it was started with, key text included, beside the "
                          "tool's own copy, which the tool clears")
        put = self.server()
        put.respond(Reply(delay=60))
        self.answer_with(self.scripted_url(put))
        identity = self.stack.pki.client("rsa")
        key_lines = [line.encode() for line in identity.key_pem().splitlines()
                     if line and not line.startswith("-----")]
        self.axf = self.write("app.axf", os.urandom(1 << 16))
        config = dict(customer_id=1, application_id=2, device_type="dev", version="1.0",
                      git_hash="abc", branch="main", file=self.axf,
                      cert_data=identity.cert_pem(), key_data=identity.key_pem())
        cases = [
            ("environment", upload_args(self.axf),
             dict(VANTORI_CERT_DATA=identity.cert_pem(), VANTORI_KEY_DATA=identity.key_pem())),
            ("configuration file", ["-json", self.write("config.json", json.dumps(config))], {}),
        ]
        for name, args, inline in cases:
            with self.subTest(name):
                put.reset()
                put.respond(Reply(delay=60))
                command, executable, env = tool_command(
                    args, self.env(TMPDIR=self.tmpdir, **inline))
                with self.uploading(put, command, executable, env) as process:
                    try:
                        found = [hit for hit in find_in_memory(process.pid, key_lines)
                                 if not sanitizer_copy_of_environment(process.pid, hit, env)]
                        with open(f"/proc/{process.pid}/environ", "rb") as f:
                            environ = f.read()
                    except PermissionError:
                        self.skipTest("the run is not dumpable: reading its memory needs "
                                      "CAP_SYS_PTRACE")
                    self.assertEqual(found, [])
                    for line in key_lines:
                        self.assertNotIn(line, environ)
                    with open(f"/proc/{process.pid}/limits") as f:
                        self.assertRegex(f.read(), r"(?m)^Max core file size +0 +0 +bytes")
                    process.terminate()
                    self.assertEqual(process.wait(timeout=30), -signal.SIGTERM)
                    self.assertEqual(os.listdir(self.tmpdir), [])

    def test_signal_during_the_upload(self):
        """SIGTERM or SIGINT while the file is on its way: the temporary
        files go, the process ends by the signal."""
        put = self.server()
        put.respond(Reply(delay=60))
        self.answer_with(self.scripted_url(put))
        identity = self.stack.pki.client("ecdsa")
        env = self.env(TMPDIR=self.tmpdir, VANTORI_CERT_DATA=identity.cert_pem(),
                       VANTORI_KEY_DATA=identity.key_pem())
        data = os.urandom(1 << 20)
        axf = self.write("app.axf", data)
        if WINDOWS:
            # Signals reach the program only when wine starts it directly.
            self.tmpdir = windows_default_temp_dir()
            self.before = set(os.listdir(self.tmpdir))
        for sig in [signal.SIGINT] if WINDOWS else [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(signal=sig.name):
                put.reset()
                put.respond(Reply(delay=60))
                command, executable, run_env = tool_command(upload_args(axf), env,
                                                            launcher=not WINDOWS)
                with self.uploading(put, command, executable, run_env) as process:
                    self.assertEqual(put.requests[0].body, data)
                    self.assertEqual(len(set(os.listdir(self.tmpdir)) - self.before), 2)
                    process.send_signal(sig)
                    self.assertEqual(process.wait(timeout=30),
                                     WINDOWS_CTRL_C_STATUS if WINDOWS else -sig)
                    self.assertEqual(sorted(set(os.listdir(self.tmpdir)) - self.before), [])


Reply = stack.Reply


if __name__ == "__main__":
    unittest.main()
