"""The upload's progress line: drawn only where a person watches (standard
error a terminal, TERM not "dumb"), and leaving the log exactly as it is
everywhere else. The terminal is a pseudo-terminal; the storage is a server
that reads the upload slowly, so that the upload lasts a few seconds."""

import os
import pathlib
import re
import select
import socket
import struct
import subprocess
import threading
import time
import unittest

from harness import (LOG_PREFIX, SECRET_QUERY, SUCCESS_LINES, WINDOWS, StackTestCase, stack,
                     start_tool, tool_command, upload_args)

if not WINDOWS:
    import fcntl
    import pty
    import termios
    import tty

SIZE = 8 << 20
# "Uploading 5.2 MiB of 8.0 MiB (65%), 4.1 MiB/s, 1s left"; rate and time
# left are "--" before the first byte has gone.
PROGRESS = re.compile(r"Uploading (\d+ B|\d+\.\d (KiB|MiB)) of 8\.0 MiB \((\d+)%\), "
                      r"(\d+ B/s|\d+\.\d (KiB|MiB|GiB)/s|--), (\d+s|\d+m\d\ds|--) left")


class SlowStorage:
    """An HTTP server on 127.0.0.1 that reads each PUT body at about
    `rate` bytes a second, then answers 200. It stops by itself after
    `lifetime` seconds."""

    def __init__(self, rate=4 << 20, lifetime=120.0):
        self.rate = rate
        self.received = []
        self._stopped = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small receive buffer, so that the sender waits for the reader.
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen()
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        self._timer = threading.Timer(lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()

    def url(self, target):
        return f"http://127.0.0.1:{self.port}{target}"

    def _serve(self):
        while not self._stopped.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(30)
                try:
                    self._handle(conn)
                except OSError:
                    pass

    def _handle(self, conn):
        read = stack.read_head(conn)
        if read is None:
            return
        head, body = read
        length = int(re.search(rb"(?i)\r\ncontent-length: *(\d+)", head).group(1))
        chunk = 32 << 10
        while len(body) < length and not self._stopped.is_set():
            time.sleep(chunk / self.rate)
            data = conn.recv(min(chunk, length - len(body)))
            if not data:
                return
            body += data
        self.received.append(len(body))
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def stop(self):
        self._stopped.set()
        self._timer.cancel()
        self._listener.close()
        self._thread.join(timeout=5)


def run_on_terminal(args, env, cwd, columns=0, timeout=90):
    """Runs the tool with standard error on a pseudo-terminal (in raw mode,
    so that the bytes arrive as written; `columns` wide, 0 for a terminal
    that does not tell); returns (status, stdout, what the terminal
    received, seconds taken)."""
    command, executable, env = tool_command(args, env)
    master, slave = pty.openpty()
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    try:
        process, start = start_tool(command, executable, env, cwd=cwd, terminal=master,
                                    stdout=subprocess.PIPE, stderr=slave)
    finally:
        os.close(slave)
    received = b""
    deadline = start + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                continue
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the terminal's last writer has gone
                break
            if not data:
                break
            received += data
        stdout = process.stdout.read()
        status = process.wait(timeout=max(deadline - time.monotonic(), 1))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
        os.close(master)
    return status, stdout, received, time.monotonic() - start


def render(received):
    """What a terminal shows after `received`: its finished lines (trailing
    spaces dropped) and what stands on the line of the cursor."""
    lines, line, column = [], [], 0
    for char in received.decode("utf-8"):
        if char == "\r":
            column = 0
        elif char == "\n":
            lines.append("".join(line).rstrip(" "))
            line, column = [], 0
        else:
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
    return lines, "".join(line).rstrip(" ")


@unittest.skipIf(WINDOWS, "a pseudo-terminal is POSIX; wine's console is not one")
class ProgressTest(StackTestCase):
    def setUp(self):
        super().setUp()
        self.storage = SlowStorage()
        self.addCleanup(self.storage.stop)
        self.answer_with(self.storage.url("/bucket/firmware.axf?" + SECRET_QUERY))
        self.axf = self.write("app.axf", os.urandom(SIZE))

    def run_on_terminal(self, term, columns=0):
        env = self.env(TERM=term or "")
        if term is None:
            del env["TERM"]
        return run_on_terminal(upload_args(self.axf, self.identity), env, self.tmp, columns)

    def test_progress_line_on_a_terminal(self):
        for term in ["xterm-256color", None]:
            with self.subTest(TERM=term):
                self.stack.reset()
                self.answer_with(self.storage.url("/bucket/firmware.axf?" + SECRET_QUERY))
                status, stdout, received, seconds = self.run_on_terminal(term)
                self.assertEqual((status, stdout), (0, b""), received)
                self.assertEqual(self.storage.received[-1], SIZE)

                # Redrawn in place, at most ten times a second.
                drawn = re.findall(rb"\r(Uploading [^\r\n]*?) *(?=\r)", received)
                self.assertGreaterEqual(len(drawn), 3, received)
                self.assertLessEqual(len(drawn), seconds * 10 + 1)
                shown = [PROGRESS.fullmatch(text.decode()) for text in drawn]
                self.assertTrue(all(shown), drawn)
                percents = [int(match.group(3)) for match in shown]
                self.assertEqual(percents, sorted(percents))
                self.assertLess(percents[0], 100)

                # Erased before the next log line: the screen holds the log
                # lines alone, and the cursor stands on an empty line.
                lines, cursor_line = render(received)
                self.assertEqual(cursor_line, "")
                self.assertEqual([LOG_PREFIX.sub(b"", line.encode()).decode() for line in lines],
                                 SUCCESS_LINES)
                self.assertTrue(all(LOG_PREFIX.match(line.encode()) for line in lines))
                self.assertNotIn(SECRET_QUERY.encode(), received)

    def test_progress_line_fits_a_narrow_terminal(self):
        status, _, received, _ = self.run_on_terminal("xterm", columns=30)
        self.assertEqual(status, 0)
        drawn = re.findall(rb"\r(Uploading [^\r\n]*?) *(?=\r)", received)
        self.assertTrue(drawn, received)
        # One column stays free: writing the last one wraps on some terminals.
        self.assertTrue(all(len(text) <= 29 for text in drawn), drawn)
        lines, cursor_line = render(received)
        self.assertEqual(([LOG_PREFIX.sub(b"", line.encode()).decode() for line in lines],
                          cursor_line), (SUCCESS_LINES, ""))

    def test_nothing_changes_where_nobody_watches(self):
        # A dumb terminal, and standard error in a pipe with TERM set.
        status, stdout, received, _ = self.run_on_terminal("dumb")
        self.assertEqual((status, stdout), (0, b""))
        self.assertNotIn(b"\r", received)
        self.assertEqual([LOG_PREFIX.sub(b"", line).decode()
                          for line in received.split(b"\n")[:-1]], SUCCESS_LINES)

        self.stack.reset()
        self.answer_with(self.storage.url("/bucket/firmware.axf?" + SECRET_QUERY))
        run = self.upload(pathlib.Path(self.axf).read_bytes(), env=self.env(TERM="xterm"))
        self.assertEqual(run.status, 0)
        self.assertNotIn(b"\r", run.stderr)
        self.assertEqual(run.log_messages(), SUCCESS_LINES)
        self.assertEqual(self.storage.received, [SIZE, SIZE])


if __name__ == "__main__":
    unittest.main()
