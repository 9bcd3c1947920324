"""Seeded fault injection on both legs of an upload, through the real
binary. Each run draws, from its seed alone, a file (0 bytes to 6 MiB) and
one of:

- a fault on the upload API's connection: a relay on the base URL's port,
  in front of the upload API, passes the bytes on (TLS untouched) but for
  one fault at a byte offset in one direction (stack.faults.Fault: reset,
  close, close then reset, half-close, stall, dropped bytes, a flipped
  byte);
- such a fault on the storage's connection, through a relay in front of
  S3, which the presigned URL names;
- a storage server that answers 200, 403 or 500 at a point of the PUT (in
  its head, in its body or after it), then reads on, closes or resets;
- no fault at all.

Whatever happens, every run must keep the invariants in `problems`. A 200
that the storage sends before it has read the whole file must make the run
fail when the tool saw it while it still had bytes to send; when the tool
had handed over the whole file before the answer came, it cannot tell that
answer from a confirmation, and either outcome is accepted.

Run i has the seed VANTORI_FAULT_SEED + i (default SEED, so that every
campaign is the same one); VANTORI_FAULT_RUNS gives the number of runs
(default RUNS). A failing run is replayed exactly with its seed and
VANTORI_FAULT_RUNS=1. The upload API's relay owns the base URL's port, so
the runs with a fault there go one at a time; the others run WORKERS at a
time."""

import concurrent.futures
import dataclasses
import json
import logging
import os
import random
import re
import shlex
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import (API_BASE_URL, BINARY, QEMU, WINDOWS, Run, clean_env, run_tool, stack,
                     upload_args)

from stack.faults import DIRECTIONS, DOWN, KINDS, UP, AnsweringStorage, Answer, Fault, FaultRelay

SEED = 20261520
RUNS = 150
WORKERS = 3
# The tool's -timeout: it bounds the upload API's exchange. Under qemu-user
# the emulated TLS handshakes alone can take seconds on a loaded machine.
TIMEOUT = 12 if QEMU else 3
# How long a run may take: the upload API's time limit, then the upload,
# whose faults the relay ends within FAULT_LIMIT of their start (a stall
# and a drop within MAX_PAUSE), with room for a loaded machine. Under wine
# each start of the tool costs about a second more, up to three beside a
# CPU-bound job (3.3 s at most in a campaign on the loaded 2-core machine),
# under qemu-user (start, reading the credentials, two handshakes) up to
# ten: the time is that of the start that counted, not of those that the
# harness made again (harness.start_tool).
FAULT_LIMIT = 2.0
MAX_PAUSE = 1.5
RUN_LIMIT = TIMEOUT + 5 + (3 if WINDOWS else 10 if QEMU else 0)

# Where each part of an exchange begins in each direction, in bytes, as
# measured on the dev build with the runs' client identity (the head varies
# by a few bytes with the file's size and the run's metadata); the last
# entry is where the direction ends. The file goes in TLS records of 16 KiB,
# each 22 bytes longer.
API_PARTS = {UP: [("handshake", 0), ("request head", 1657), ("request body", 1816),
                  ("end", 1989)],
             DOWN: [("handshake", 0), ("session tickets", 1404), ("answer", 2842), ("end", 3357)]}
STORAGE_PARTS = {UP: [("handshake", 0), ("request head", 597), ("request body", 1078)],
                 DOWN: [("handshake", 0), ("session tickets", 880), ("answer", 1422),
                        ("end", 1808)]}
# The PUT's head without TLS: request line with the presigned query, headers.
PUT_HEAD = 460

SUCCESS = "Upload completed successfully!"

# What libcurl and OpenSSL say in place of what happened: a cause in the
# tool's own words has none of it.
LIBRARY_WORDS = re.compile(r'SSL_ERROR_\w+|SSL routines::|errno \d+|Empty reply from server|'
                           r'(?:Recv|Send) failure: |getpeername\(\)|TLS alert "alert \d+"')


@dataclasses.dataclass(frozen=True)
class Plan:
    """One run, all of it drawn from its seed."""
    seed: int
    size: int
    leg: str  # where the fault is: "api", "storage", "answer" or "none"
    fault: Fault = None  # on "api" and "storage"
    where: str = None  # the part of the exchange that the fault hits
    answer: Answer = None  # on "answer"

    @property
    def git_hash(self):
        """The run's own metadata, which routes its upload API request."""
        return format(self.seed, "x")

    def data(self):
        return random.Random(f"file {self.seed}").randbytes(self.size)

    def __str__(self):
        what = {"api": f"on the upload API's connection: {self.fault} ({self.where})",
                "storage": f"on the storage's connection: {self.fault} ({self.where})",
                "answer": f"the storage answers {self.answer}",
                "none": "no fault"}[self.leg]
        return f"seed {self.seed}: a {self.size}-byte file, {what}"


def draw_size(rng):
    roll = rng.random()
    if roll < 0.08:
        return 0
    if roll < 0.3:
        return rng.randrange(1, 16 << 10)
    if roll < 0.6:
        return rng.randrange(16 << 10, 2 << 20)
    # Beyond the tool's upload buffer of 2 MiB.
    return rng.randrange(2 << 20, 6 << 20)


def parts(leg, size):
    if leg == "api":
        return API_PARTS
    body = size + -(-size // 16384) * 22
    return {UP: STORAGE_PARTS[UP] + [("end", STORAGE_PARTS[UP][-1][1] + body)],
            DOWN: STORAGE_PARTS[DOWN]}


def draw_fault(rng, leg, size):
    """A fault in a part of the exchange (one as likely as another; the
    body's last 32 KiB as likely as the rest of it), or now and then
    after its end: a fault that never happens. Gives the fault and the
    part's name."""
    kind = rng.choice(KINDS)
    direction = rng.choice(DIRECTIONS)
    layout = parts(leg, size)[direction]
    regions = [(name, start, end) for (name, start), (_, end) in zip(layout, layout[1:])
               if end > start]
    if rng.random() < 0.05:
        where, offset = "after the end", layout[-1][1] + rng.randrange(100)
    else:
        where, start, end = rng.choice(regions)
        if where == "request body" and rng.random() < 0.5:
            start = max(start, end - (32 << 10))
        offset = rng.randrange(start, end)
    pause = round(rng.uniform(0.05, MAX_PAUSE), 3) if kind in ("stall", "drop") else 0.0
    mask = rng.randrange(1, 256) if kind == "flip" else 0
    return Fault(kind, direction, offset, pause, mask), where


def draw_answer(rng):
    status = rng.choice((200, 200, 403, 500))
    then = rng.choice(("read on", "close", "reset"))
    roll = rng.random()
    if roll < 0.3:
        return Answer(status, then, head=rng.randrange(PUT_HEAD))
    if roll < 0.75:
        return Answer(status, then, body=rng.random())
    return Answer(status, then, body=1.0)


def draw_plan(seed):
    rng = random.Random(seed)
    size = draw_size(rng)
    roll = rng.random()
    if roll < 0.1:
        return Plan(seed, size, "none")
    if roll < 0.75:
        leg = "api" if roll < 0.4 else "storage"
        fault, where = draw_fault(rng, leg, size)
        return Plan(seed, size, leg, fault=fault, where=where)
    return Plan(seed, size, "answer", answer=draw_answer(rng))


@dataclasses.dataclass
class Outcome:
    """What one run did."""
    plan: Plan
    run: Run  # status -9 when the test had to end it
    elapsed: float
    left: list  # files left in the run's TMPDIR
    fired: bool  # the fault happened (a storage server's answer always does)
    api_connections: int
    storage_connections: int
    stored: bytes = None  # the object in S3 after success
    storage: AnsweringStorage = None


def problems(outcome, data):
    """How the run broke the invariants of a run (an empty list: it kept
    them): exit status 0 or 1 and nothing on standard output; success ends
    the log and the file arrived whole; a failure ends it with its one
    ERROR line, whose cause says what happened; nothing left in TMPDIR; the
    run within RUN_LIMIT; success without a fault; no second connection on
    either leg."""
    plan, run = outcome.plan, outcome.run
    found = []
    if run.status not in (0, 1):
        found.append(f"exit status {run.status}")
    if run.stdout:
        found.append(f"wrote to standard output: {run.stdout[:200]!r}")
    try:
        messages = run.messages()
    except AssertionError as error:
        messages = None
        found.append(f"standard error: {error}")
    if messages is not None:
        last = messages[-1] if messages else ""
        errors = [m for m in messages if m.startswith("ERROR: ")]
        # As written: a sanitizer's report, say, continues the line before.
        written = run.stderr.rstrip(b"\n").rpartition(b"\n")[2].decode("utf-8", "replace")
        if run.status == 0 and last != SUCCESS:
            found.append(f"exit 0, but the last line is {written!r}")
        if run.status == 1 and (not last.startswith("ERROR: ") or len(errors) != 1):
            found.append(f"exit 1, but the last line is {written!r} and there are "
                         f"{len(errors)} ERROR lines")
        elif run.status == 1:
            found += cause_problems(plan, last)
    if run.status == 0:
        found += upload_problems(outcome, data)
    if outcome.left:
        found.append(f"left in TMPDIR: {outcome.left}")
    if outcome.elapsed > RUN_LIMIT:
        found.append(f"took {outcome.elapsed:.1f}s, more than {RUN_LIMIT}s")
    if run.status != 0 and without_fault(outcome):
        found.append("failed without a fault")
    if outcome.api_connections > 1 or outcome.storage_connections > 1:
        found.append(f"{outcome.api_connections} connections to the upload API and "
                     f"{outcome.storage_connections} to the storage")
    return found


def cause_problems(plan, line):
    """How a failure's cause does not say what happened."""
    found = []
    words = LIBRARY_WORDS.findall(line)
    if words:
        found.append(f"the cause is in the libraries' words, not the tool's: {words}")
    # The upload API accepts the runs' client certificate: only a byte
    # flipped on its way there can make it refuse it.
    changed = plan.leg == "api" and plan.fault.kind == "flip" and plan.fault.direction == UP
    if "rejected the client certificate" in line and not changed:
        found.append("the cause blames the client certificate, which the upload API accepts")
    return found


def upload_problems(outcome, data):
    """How a successful run's upload did not arrive whole."""
    if outcome.plan.leg != "answer":
        if outcome.stored != data:
            shown = "nothing" if outcome.stored is None else f"{len(outcome.stored)} other bytes"
            return [f"exit 0, but S3 holds {shown}, not the {len(data)}-byte file"]
        return []
    answer, storage = outcome.plan.answer, outcome.storage
    read = len(storage.body)
    if answer.status != 200:
        return [f"exit 0 after a {answer.status}"]
    if storage.complete:
        return [] if storage.body == data else [
            f"exit 0, but the storage read {read} other bytes than the {len(data)}-byte file"]
    if storage.client_sending:
        return ["exit 0 after a 200 that came while the tool still had bytes of the file "
                "to send"]
    if answer.then == "read on" and storage.body != data:
        return [f"exit 0, but the storage read {read} bytes, not the {len(data)}-byte file"]
    # The tool had sent the whole file when the early 200 came.
    return []


def without_fault(outcome):
    """The run had no fault: none drawn, one that never happened, or a 200
    after the whole request from a storage that then reads on or closes."""
    plan = outcome.plan
    if plan.leg == "answer":
        answer = plan.answer
        return (answer.status == 200 and answer.head is None and answer.body >= 1.0
                and answer.then in ("read on", "close"))
    return plan.leg == "none" or not outcome.fired


def git_hash_of(request):
    """The git hash in an upload API request's document, if any."""
    try:
        document = json.loads(request.body)
    except ValueError:
        return None
    return document.get("git_hash") if isinstance(document, dict) else None


def replay_command(seed):
    names = ["VANTORI_UPLOAD_BIN", "VANTORI_API_BASE_URL", "VANTORI_SOURCE_DIR",
             "VANTORI_UPLOAD_EMULATOR", "VANTORI_UPLOAD_PLATFORM", "VANTORI_WIN_LAUNCHER"]
    settings = [f"VANTORI_FAULT_SEED={seed}", "VANTORI_FAULT_RUNS=1"] + [
        f"{name}={shlex.quote(os.environ[name])}" for name in names if os.environ.get(name)]
    return (f"cd {shlex.quote(os.path.dirname(os.path.abspath(__file__)))} && "
            f"{' '.join(settings)} python3 -m unittest -v test_faults")


def report(outcome, found):
    run = outcome.run
    lines = [str(outcome.plan),
             f"fault happened: {outcome.fired}; took {outcome.elapsed:.2f}s"]
    if outcome.storage is not None:
        storage = outcome.storage
        lines.append(f"storage read {len(storage.head)} bytes of head and {len(storage.body)} of "
                     f"body; whole request before the answer: {storage.complete}; tool still "
                     f"sending then: {storage.client_sending}")
    lines += ["problems:"] + [f"  {problem}" for problem in found]
    lines += [f"exit status {run.status}; standard error:",
              run.stderr.decode("utf-8", "replace").rstrip("\n")]
    lines += ["replay:", "  " + replay_command(outcome.plan.seed)]
    return "\n".join(lines)


class FaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not API_BASE_URL or not BINARY:
            raise unittest.SkipTest("VANTORI_UPLOAD_BIN and VANTORI_API_BASE_URL are needed")
        cls.stack = stack.Stack(API_BASE_URL, api_port=0)
        cls.addClassCleanup(cls.stack.stop)
        # Requests that the faults cut short are errors for S3's server to
        # log, not for this test.
        werkzeug = logging.getLogger("werkzeug")
        cls.addClassCleanup(werkzeug.setLevel, werkzeug.level)
        werkzeug.setLevel(logging.CRITICAL)
        host, port = stack.api_address(API_BASE_URL)
        cls.api_relay = FaultRelay((cls.stack.api.host, cls.stack.api.port), host=host,
                                   port=port, limit=FAULT_LIMIT)
        cls.addClassCleanup(cls.api_relay.stop)
        cls.identity = cls.stack.pki.client("ecdsa")
        cls.storage_context = stack.server_context(cls.stack.pki)
        s3 = urllib.parse.urlsplit(cls.stack.s3.https_url)
        cls.s3_address = (s3.hostname, s3.port)
        # Each run's own storage end, by the run's git hash.
        cls.routes = {}
        cls.stack.api.respond(cls.presign)

    @classmethod
    def presign(cls, request):
        """The upload API's answer: a URL signed for the run's storage end."""
        return cls.stack.api.presign(request, endpoint=cls.routes.get(git_hash_of(request)))

    def test_every_run_keeps_the_invariants(self):
        base = int(os.environ.get("VANTORI_FAULT_SEED", SEED))
        count = int(os.environ.get("VANTORI_FAULT_RUNS", RUNS))
        plans = [draw_plan(base + i) for i in range(count)]
        outcomes = [self.execute(p) for p in plans if p.leg == "api"]
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            outcomes += pool.map(self.execute, [p for p in plans if p.leg != "api"])
        for outcome in sorted(outcomes, key=lambda o: o.plan.seed):
            with self.subTest(seed=outcome.plan.seed):
                found = problems(outcome, outcome.plan.data())
                if found:
                    self.fail(report(outcome, found))

    def execute(self, plan):
        """Runs the tool once as `plan` says."""
        data = plan.data()
        with tempfile.TemporaryDirectory(prefix="vantori-faults-") as directory:
            tmpdir = os.path.join(directory, "tmp")
            os.mkdir(tmpdir)
            axf = os.path.join(directory, "app.axf")
            with open(axf, "wb") as f:
                f.write(data)
            if plan.leg == "answer":
                storage = AnsweringStorage(self.storage_context, plan.answer, plan.size)
            else:
                storage = FaultRelay(self.s3_address, limit=FAULT_LIMIT,
                                     fault=plan.fault if plan.leg == "storage" else None)
            self.routes[plan.git_hash] = storage.url()
            try:
                if plan.leg == "api":
                    self.api_relay.arm(plan.fault)
                run, elapsed = self.upload(axf, tmpdir, plan.git_hash)
                left = os.listdir(tmpdir)
            finally:
                storage.stop()
                del self.routes[plan.git_hash]
        return self.outcome(plan, run, elapsed, left, storage)

    def upload(self, axf, tmpdir, git_hash):
        """The tool's run with inline credentials, and how long it took."""
        env = clean_env(**self.stack.env(), TMPDIR=tmpdir,
                        VANTORI_CERT_DATA=self.identity.cert_pem(),
                        VANTORI_KEY_DATA=self.identity.key_pem())
        args = upload_args(axf, git_hash=git_hash) + [f"-timeout={TIMEOUT}"]
        try:
            run = run_tool(args, env=env, cwd=os.path.dirname(axf), timeout=RUN_LIMIT + 30)
        except subprocess.TimeoutExpired as error:
            # Ended with SIGKILL; what it wrote so far shows.
            run = Run(-9, error.stdout or b"", error.stderr or b"", elapsed=error.timeout)
        # Under an emulator, the time of the start that counted alone.
        return run, run.elapsed

    def outcome(self, plan, run, elapsed, left, storage):
        api = self.stack.api
        if plan.leg == "api":
            relayed = self.api_relay.connections
            api_connections, fired = len(relayed), any(r.fired for r in relayed)
        else:
            # The relay passes every other run's connection on: their
            # requests tell them apart.
            api_connections = sum(1 for request in list(api.requests)
                                  if git_hash_of(request) == plan.git_hash)
            fired = plan.leg == "answer"
        if plan.leg == "answer":
            return Outcome(plan, run, elapsed, left, fired, api_connections,
                           storage.connections, storage=storage)
        if plan.leg == "storage":
            fired = any(r.fired for r in storage.connections)
        stored = None
        keys = [key for key, _ in list(api.issued) if key.endswith(f"/{plan.git_hash}.axf")]
        if run.status == 0 and keys:
            stored = self.stack.s3.get(keys[-1])
        for key in keys:
            self.stack.s3.client().delete_object(Bucket=self.stack.s3.bucket, Key=key)
        return Outcome(plan, run, elapsed, left, fired, api_connections,
                       len(storage.connections), stored=stored)


if __name__ == "__main__":
    unittest.main()
