#!/usr/bin/env python3
"""Wall time of a small upload against an upload API with and without
session tickets, beside a curl pipeline that makes the same two requests.

Runs, in alternating rounds, each binary given (or the 'demo' preset's,
built) and a reference pipeline of two curl commands (the POST with the
client certificate, then the PUT of the file to the URL of its answer),
each once against the upload API as it is (TLS 1.3, client certificate
required, session tickets sent) and once with its session tickets turned
off, and prints the median wall time of each. Target: without tickets,
each binary's median within 10% of its median with tickets.

    bench/small_upload_bench.py                          # loopback
    bench/small_upload_bench.py --delay-ms 50 --size-kib 64 --rounds 5
    bench/small_upload_bench.py --binary old/vantori-upload --binary new/vantori-upload

--delay-ms puts a relay in front of the upload API (on the port of the
binaries' compiled-in base URL) and one in front of the storage, which hold
the data that passes them that long in each direction, as a long path
does. Everything runs on 127.0.0.1."""

import argparse
import json
import os
import queue
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "bench"))

import stack  # noqa: E402
from upload_bench import binary_and_base_url  # noqa: E402

TARGET = 1.10
QUERY = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=bench"
DOCUMENT = {"customer_id": 1, "application_id": 1, "device_type": "bench", "git_hash": "bench",
            "version_number": "1", "branch": "bench"}
# The reference: the same POST, then the PUT to the URL that its answer names.
PIPELINE = """url=$(curl -sS --fail --cacert "$CA" --cert "$CERT" --key "$KEY" \\
    -H 'Content-Type: application/json' --data-binary "@$DOCUMENT" "$API/upload" |
    sed -n 's/.*"presigned_url": *"\\([^"]*\\)".*/\\1/p') &&
curl -sS --fail -o /dev/null --cacert "$CA" -H 'Content-Type: application/octet-stream' \\
    -T "$FILE" "$url"
"""


class DelayRelay:
    """A TCP relay from 127.0.0.1:`port` (0: an ephemeral port) to `target`
    that passes each chunk of data on `delay` seconds after it arrived, in
    both directions, and the end of the data likewise. Stops by itself
    after `lifetime` seconds."""

    def __init__(self, target, delay, port=0, lifetime=3600.0):
        self.target = target
        self.delay = delay
        self._sockets = []
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", port))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True, name=f"delay:{self.port}").start()
        self._timer = threading.Timer(lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()

    def url(self, target="/"):
        return f"https://127.0.0.1:{self.port}{target}"

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
                upstream = socket.create_connection(self.target)
            except OSError:
                return
            for sock in (client, upstream):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                self._sockets += [client, upstream]
            for source, sink in ((client, upstream), (upstream, client)):
                line = queue.SimpleQueue()
                threading.Thread(target=self._read, args=(source, line), daemon=True).start()
                threading.Thread(target=self._write, args=(line, sink), daemon=True).start()

    def _read(self, source, line):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            line.put((time.monotonic() + self.delay, data))
            if not data:
                return

    @staticmethod
    def _write(line, sink):
        while True:
            due, data = line.get()
            time.sleep(max(0.0, due - time.monotonic()))
            try:
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                sink.sendall(data)
            except OSError:
                return

    def stop(self):
        self._timer.cancel()
        self._listener.close()
        with self._lock:
            for sock in self._sockets:
                sock.close()
            self._sockets = []


def wall_seconds(command, env):
    started = time.monotonic()
    completed = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - started
    if completed.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({completed.returncode}):\n"
                         f"{completed.stderr.decode('utf-8', 'replace')}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preset", default="demo",
                        help="configure preset to build and measure (default: demo)")
    parser.add_argument("--binary", action="append",
                        help="measure this binary, no build; may be given more than once")
    parser.add_argument("--api-base-url",
                        help="the binaries' compiled-in base URL (default: what the first "
                             "one's --version says)")
    parser.add_argument("--size-kib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--delay-ms", type=int, default=0,
                        help="delay each way through relays (default: 0, no relay)")
    args = parser.parse_args()

    binaries = args.binary or [None]
    first, base_url = binary_and_base_url(argparse.Namespace(
        binary=binaries[0], preset=args.preset, api_base_url=args.api_base_url))
    binaries[0] = first
    delay = args.delay_ms / 1000

    relays = []
    with tempfile.TemporaryDirectory(prefix="vantori-bench-") as work, \
            stack.Stack(base_url, lifetime=3600, api_port=0 if delay else None) as local:
        try:
            path = os.path.join(work, "firmware.axf")
            with open(path, "wb") as f:
                f.write(os.urandom(args.size_kib * 1024))
            document = os.path.join(work, "document.json")
            with open(document, "w") as f:
                json.dump(DOCUMENT, f)
            sink = local.sink()
            api_url, storage = base_url, sink
            if delay:
                host, port = stack.api_address(base_url)
                relays.append(DelayRelay((local.api.host, local.api.port), delay, port=port))
                storage = DelayRelay(("127.0.0.1", sink.port), delay)
                relays.append(storage)
            local.api.answer_with_url(storage.url("/bench/firmware.axf?" + QUERY))
            identity = local.pki.client("ecdsa")
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("VANTORI_", "SSL_CERT_")) and "proxy" not in k.lower()}
            env["SSL_CERT_FILE"] = local.pki.ca_file
            reference_env = dict(env, CA=local.pki.ca_file, CERT=identity.cert,
                                 KEY=identity.key, DOCUMENT=document, API=api_url.rstrip("/"),
                                 FILE=path)
            commands = {binary: ([binary, "-customer_id=1", "-application_id=1",
                                  "-device_type=bench", "-version=1", "-git_hash=bench",
                                  "-branch=bench", "-file=" + path, "-cert_path=" + identity.cert,
                                  "-key_path=" + identity.key], env) for binary in binaries}
            commands["curl pipeline"] = (["sh", "-c", PIPELINE], reference_env)

            results = {(name, tickets): [] for name in commands for tickets in (True, False)}
            for round_number in range(1, args.rounds + 1):
                for tickets in (True, False):
                    # Each connection takes the setting when it starts.
                    local.api.context.num_tickets = 2 if tickets else 0
                    for name, (command, command_env) in commands.items():
                        received = len(sink.received)
                        wall = wall_seconds(command, command_env)
                        if len(sink.received) != received + 1:
                            raise SystemExit(f"{name}: the sink received no upload")
                        results[(name, tickets)].append(wall)
                        print(f"  round {round_number:2}  {'tickets' if tickets else 'none':<8}"
                              f" {name}  {wall:6.3f} s", flush=True)
        finally:
            for relay in relays:
                relay.stop()

    where = f"through relays with {args.delay_ms} ms each way" if delay else "on loopback"
    print(f"\n{args.size_kib} KiB upload {where}, {args.rounds} rounds, median wall time:")
    for name in commands:
        with_tickets = statistics.median(results[(name, True)])
        without = statistics.median(results[(name, False)])
        ratio = without / with_tickets
        verdict = "" if name == "curl pipeline" else (
            f" (target <= {TARGET:.2f}: {'met' if ratio <= TARGET else 'MISSED'})")
        print(f"  {name}\n    tickets {with_tickets:6.3f} s  no tickets {without:6.3f} s"
              f"  ratio {ratio:.2f}{verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
