"""Faults between the tool and its servers: a TCP relay that passes a
connection's bytes on untouched (TLS and all) except for one fault at a
chosen byte offset, and a TLS storage server that answers a PUT at a
chosen point of the request, then reads on, closes or resets.

Both listen on 127.0.0.1 only, run on daemon threads and end whatever
they hold within a few seconds of the fault, so that no client is left to
wait for a time limit of its own; both stop by themselves after their
lifetime at the latest."""

import fcntl
import re
import select
import socket
import ssl
import struct
import termios
import threading
import time
from dataclasses import dataclass, field

UP = "client-to-server"
DOWN = "server-to-client"
DIRECTIONS = (UP, DOWN)
KINDS = ("reset", "close", "close-reset", "half-close", "stall", "drop", "flip")

# SO_LINGER with a zero timeout: close() sends a reset.
_RESET = struct.pack("ii", 1, 0)


@dataclass(frozen=True)
class Fault:
    """One fault on one connection. The first `offset` bytes that flow in
    `direction` (UP or DOWN) pass untouched; then, by `kind`:

    reset       both sides get a TCP reset (SO_LINGER 0, then close);
    close       both sides are closed;
    close-reset both sides see the end of the data (a shutdown of the
                relay's write sides), then at once a reset, as from a peer
                that closes and then aborts;
    half-close  the side that receives `direction` sees it end (the relay
                shuts its write side down); what the other side still sends
                that way is swallowed, the other direction goes on;
    stall       nothing more passes in `direction` for `pause` seconds;
    drop        everything else in `direction` is swallowed, and both sides
                are closed `pause` seconds later;
    flip        the byte at `offset` is XORed with `mask` (not 0).

    A fault whose direction carries no more than `offset` bytes never
    happens."""
    kind: str
    direction: str
    offset: int
    pause: float = 0.0
    mask: int = 0

    def __str__(self):
        detail = {"stall": f" for {self.pause:.3f}s",
                  "drop": f", both sides closed {self.pause:.3f}s later",
                  "flip": f" with mask 0x{self.mask:02x}"}.get(self.kind, "")
        return f"{self.kind} {self.direction} at byte {self.offset}{detail}"


@dataclass
class Relayed:
    """One connection through a FaultRelay."""
    fault: Fault = None  # None: passed on untouched
    fired: bool = False  # the fault happened
    carried: dict = field(default_factory=lambda: dict.fromkeys(DIRECTIONS, 0))


def _close(*sockets, reset=False):
    for sock in sockets:
        try:
            if reset:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, _RESET)
            sock.close()
        except OSError:
            pass


class FaultRelay:
    """A TCP relay from `host`:`port` (a loopback address; port 0: an
    ephemeral one) to `target`, a (host, port) pair. The first connection
    after `arm(fault)` (or the first of all, for a relay made with a fault)
    gets the fault; any other is passed on untouched, so that a second
    connection (a retry) shows as such in `connections`, one Relayed each.

    A connection ends at the latest `limit` seconds after its fault has
    happened (after `pause` for a drop), or once nothing has moved on it for
    `idle` seconds."""

    def __init__(self, target, host="127.0.0.1", port=0, fault=None, limit=3.0, idle=10.0,
                 lifetime=600.0):
        self.target = target
        self.limit = limit
        self.idle = idle
        self.connections = []
        self._fault = fault
        self._lock = threading.Lock()
        self._stopped = threading.Event()
        self._threads = []
        self._listener = socket.create_server((host, port))
        self._listener.settimeout(0.1)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self._accepter = threading.Thread(target=self._accept, daemon=True,
                                          name=f"relay:{self.port}")
        self._accepter.start()
        self._timer = threading.Timer(lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()

    def url(self, scheme="https"):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{scheme}://{host}:{self.port}"

    def arm(self, fault):
        """The next connection gets `fault` (None: none); forgets the
        connections so far."""
        with self._lock:
            self._fault = fault
            self.connections = []

    def _accept(self):
        while not self._stopped.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                record = Relayed(self._fault)
                self._fault = None
                self.connections.append(record)
            thread = threading.Thread(target=self._relay, args=(client, record), daemon=True,
                                      name=f"relay:{self.port}:{len(self._threads)}")
            self._threads.append(thread)
            thread.start()

    def _relay(self, client, record):
        try:
            upstream = socket.create_connection(self.target, timeout=5)
        except OSError:
            _close(client, reset=True)
            return
        _Pipe(client, upstream, record, self.limit, self.idle, self._stopped).run()

    def stop(self):
        self._stopped.set()
        self._timer.cancel()
        if self._accepter is not threading.current_thread():
            self._accepter.join(timeout=5)
        self._listener.close()
        for thread in self._threads:
            if thread is not threading.current_thread():
                thread.join(timeout=5)


class _Pipe:
    """Both directions of one relayed connection, on one thread, so that a
    fault acts on both sides at once."""

    CHUNK = 1 << 16
    # Bytes read ahead of what the receiving side has taken, per direction.
    QUEUE_LIMIT = 1 << 20

    def __init__(self, client, upstream, record, limit, idle, stopped):
        self.ends = {UP: (client, upstream), DOWN: (upstream, client)}
        self.record = record
        self.fault = record.fault
        self.limit = limit
        self.idle = idle
        self.stopped = stopped
        self.queue = {d: bytearray() for d in DIRECTIONS}  # read, not yet passed on
        self.reading = dict.fromkeys(DIRECTIONS, True)  # the sending side has not ended
        self.passing = dict.fromkeys(DIRECTIONS, True)  # what it sends is passed on
        self.ended = dict.fromkeys(DIRECTIONS, False)  # the receiving side saw the end
        self.hold = dict.fromkeys(DIRECTIONS)  # bytes of the queue that go before a stall
        self.resume = dict.fromkeys(DIRECTIONS, 0.0)  # a stall lasts until then
        self.action = None  # (direction, kind) due once that direction's queue is out
        self.deadline = None
        self.moved = time.monotonic()

    def run(self):
        client, upstream = self.ends[UP]
        client.setblocking(False)
        upstream.setblocking(False)
        reset = False
        try:
            reset = self._pump()
        except OSError:
            # One side went away abruptly: so does the other.
            reset = True
        finally:
            _close(client, upstream, reset=reset)

    def _pump(self):
        """Passes bytes on until both directions have ended; True when the
        connection is to end with a reset."""
        while True:
            now = time.monotonic()
            if (self.stopped.is_set() or now - self.moved >= self.idle
                    or (self.deadline is not None and now >= self.deadline)):
                return False
            if self.action is not None and not self.queue[self.action[0]]:
                direction, kind = self.action
                self.action = None
                if kind == "close-reset":
                    for sock in self.ends[UP]:
                        sock.shutdown(socket.SHUT_WR)
                if kind != "half-close":
                    return kind != "close"
                self.ends[direction][1].shutdown(socket.SHUT_WR)
                self.ended[direction] = True
                self.deadline = now + self.limit
            for d in DIRECTIONS:
                # The end of what is swallowed is swallowed too.
                if (not self.reading[d] and not self.queue[d] and not self.ended[d]
                        and self.passing[d]):
                    self.ended[d] = True
                    self.ends[d][1].shutdown(socket.SHUT_WR)
            if not any(self.reading.values()) and not any(self.queue.values()):
                return False
            readers = [self.ends[d][0] for d in DIRECTIONS
                       if self.reading[d] and len(self.queue[d]) < self.QUEUE_LIMIT]
            writers = [self.ends[d][1] for d in DIRECTIONS
                       if self.queue[d] and now >= self.resume[d]]
            readable, writable, _ = select.select(readers, writers, [], 0.05)
            now = time.monotonic()
            for d in DIRECTIONS:
                source, target = self.ends[d]
                if target in writable and self.queue[d] and now >= self.resume[d]:
                    self._send(d, target, now)
                if source in readable and self.reading[d]:
                    self._receive(d, source, now)

    def _send(self, direction, target, now):
        queue = self.queue[direction]
        end = len(queue) if self.hold[direction] is None else self.hold[direction]
        try:
            with memoryview(queue) as view:
                sent = target.send(view[:end])
        except BlockingIOError:
            return
        del queue[:sent]
        self.moved = now
        if self.hold[direction] is not None:
            self.hold[direction] -= sent
            if self.hold[direction] == 0:
                self.hold[direction] = None
                self.resume[direction] = now + self.fault.pause

    def _receive(self, direction, source, now):
        try:
            data = source.recv(self.CHUNK)
        except BlockingIOError:
            return
        self.moved = now
        if not data:
            self.reading[direction] = False
            return
        start = self.record.carried[direction]
        self.record.carried[direction] += len(data)
        if not self.passing[direction]:
            return
        fault = self.fault
        if (fault is None or self.record.fired or fault.direction != direction
                or start + len(data) <= fault.offset):
            self.queue[direction] += data
            return
        self.record.fired = True
        cut = fault.offset - start
        queue = self.queue[direction]
        queue += data[:cut]
        rest = data[cut:]
        if fault.kind == "flip":
            queue.append(rest[0] ^ fault.mask)
            queue += rest[1:]
            self.deadline = now + self.limit
        elif fault.kind == "stall":
            if queue:
                self.hold[direction] = len(queue)
            else:
                self.resume[direction] = now + fault.pause
            queue += rest
        elif fault.kind == "drop":
            self.passing[direction] = False
            self.deadline = now + fault.pause
        else:
            # reset, close, close-reset, half-close: once what came before
            # has gone out.
            self.passing[direction] = False
            self.action = (direction, fault.kind)
            self.deadline = now + self.limit


@dataclass(frozen=True)
class Answer:
    """How an AnsweringStorage answers: `status` once it has read `head`
    bytes of the request's head, or `body` (a share, 1.0 for all) of its
    body after the whole head; `then` "read on" (to the end of the request),
    "close" or "reset"."""
    status: int
    then: str
    head: int = None
    body: float = None

    def __str__(self):
        where = (f"after {self.head} bytes of the head" if self.head is not None
                 else "after the whole request" if self.body >= 1.0
                 else f"after {self.body:.1%} of the body")
        return f"{self.status} {where}, then {self.then}"


_REASONS = {200: "OK", 403: "Forbidden", 500: "Internal Server Error"}
_BODIES = {200: b"",
           403: b"<Error><Code>AccessDenied</Code><Message>Request refused</Message></Error>",
           500: b"<Error><Code>InternalError</Code><Message>Try again</Message></Error>"}


class AnsweringStorage:
    """A TLS server on 127.0.0.1 for one PUT of `size` bytes, answered as
    `answer` says. It records:

    connections   how many it accepted (only the first is served);
    head, body    what it has read of the request;
    complete      the whole request had been read before the answer;
    client_sending
        for an answer before the end: True when the client still had bytes
        to send and waited for the server to read them when the answer
        went out, so that it saw the answer before it sent the whole file;
        False when it had handed all of them to the network; None when
        that cannot be told.

    Every read waits `io_timeout` seconds at most."""

    # The client counts as waiting on the server once the bytes on their
    # way have not changed for this long.
    QUIET = 0.1

    def __init__(self, context, answer, size, io_timeout=3.0, lifetime=600.0):
        self.context = context
        self.answer = answer
        self.size = size
        self.io_timeout = io_timeout
        self.connections = 0
        self.head = b""
        self.body = b""
        self.complete = False
        self.client_sending = None
        self.errors = []
        self._stopped = threading.Event()
        self._conn = None
        self._server = None
        self._listener = socket.socket()
        # A small receive buffer of a fixed size: what the client can have
        # on its way once the server stops reading depends on its own
        # sending side alone.
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen()
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._accepter = threading.Thread(target=self._accept, daemon=True,
                                          name=f"answering:{self.port}")
        self._accepter.start()
        self._timer = threading.Timer(lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()

    def url(self, scheme="https"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def _accept(self):
        while not self._stopped.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            if self._server is not None:
                _close(conn)
                continue
            self._server = threading.Thread(target=self._serve, args=(conn,), daemon=True,
                                            name=f"answering:{self.port}:serve")
            self._server.start()

    def _serve(self, raw):
        raw.settimeout(self.io_timeout)
        reset = False
        try:
            conn = self.context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.errors.append(f"handshake: {error}")
            _close(raw)
            return
        self._conn = conn
        try:
            reset = self._exchange(conn)
        except (ssl.SSLError, OSError) as error:
            self.errors.append(str(error))
        finally:
            _close(conn, reset=reset)

    def _exchange(self, conn):
        """Reads, answers and goes on as scripted; True to end with a reset.
        `head` and `body` fill as the request is read."""
        answer = self.answer
        self.head = head = bytearray()
        self.body = body = bytearray()
        # A byte at a time, so that nothing beyond the answer's point is read.
        while not head.endswith(b"\r\n\r\n"):
            if answer.head is not None and len(head) >= answer.head:
                break
            byte = conn.recv(1)
            if not byte:
                return False
            head += byte
        whole_head = head.endswith(b"\r\n\r\n")
        length = self._length(head) if whole_head else self.size
        if whole_head and answer.head is None:
            if not self._read(conn, body, min(length, int(answer.body * length))):
                return False
        self.complete = whole_head and len(body) == length
        if not self.complete and answer.status == 200:
            remaining = length - len(body) + (0 if whole_head else 1)
            on_the_way = self._settled(conn)
            self.client_sending = None if on_the_way is None else on_the_way < remaining
        reply = _BODIES[answer.status]
        conn.sendall(f"HTTP/1.1 {answer.status} {_REASONS[answer.status]}\r\n"
                     f"Content-Type: application/xml\r\nContent-Length: {len(reply)}\r\n\r\n"
                     .encode() + reply)
        if self.client_sending:
            # The client must have seen the answer while it still waited to
            # send: if it sends more now, it was not waiting after all.
            time.sleep(0.3)
            if self._on_the_way(conn) != on_the_way:
                self.client_sending = None
        if answer.then == "read on":
            while not head.endswith(b"\r\n\r\n"):
                byte = conn.recv(1)
                if not byte:
                    return False
                head += byte
            if self._read(conn, body, self._length(head)):
                # Until the client ends the connection.
                while conn.recv(1 << 16):
                    pass
        return answer.then == "reset"

    @staticmethod
    def _length(head):
        match = re.search(rb"(?i)\r\ncontent-length:[ \t]*(\d+)", head)
        return int(match.group(1)) if match else 0

    def _read(self, conn, body, wanted):
        """Reads into `body` until it holds `wanted` bytes; False when the
        client ends first."""
        while len(body) < wanted:
            data = conn.recv(min(1 << 16, wanted - len(body)))
            if not data:
                return False
            body += data
        return True

    def _settled(self, conn, limit=2.0):
        """The request bytes on their way once that count stays the same
        for QUIET seconds (the client waits, or has sent everything)."""
        start = changed = time.monotonic()
        last = self._on_the_way(conn)
        while last is not None:
            time.sleep(0.01)
            now = time.monotonic()
            count = self._on_the_way(conn)
            if count != last:
                last, changed = count, now
            elif now - changed >= self.QUIET or now - start >= limit:
                break
        return last

    @staticmethod
    def _on_the_way(conn):
        """Bytes the client has sent that the server has not read yet: in
        this side's TLS record and socket, and in the client's send queue
        (from /proc/net/tcp; None when that cannot be read)."""
        queued = struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.FIONREAD,
                                                b"\0\0\0\0"))[0]
        unsent = _send_queue(conn.getpeername()[1], conn.getsockname()[1])
        return None if unsent is None else conn.pending() + queued + unsent

    def stop(self, wait=5.0):
        """Stops accepting; the exchange in progress may go on for `wait`
        seconds (it ends once the client has gone), then ends."""
        self._stopped.set()
        self._timer.cancel()
        if self._accepter is not threading.current_thread():
            self._accepter.join(timeout=5)
        self._listener.close()
        server = self._server
        if server is None or server is threading.current_thread():
            return
        server.join(timeout=wait)
        conn = self._conn
        if conn is not None and server.is_alive():
            try:
                # The plain socket's shutdown: it wakes a read in progress.
                socket.socket.shutdown(conn, socket.SHUT_RDWR)
            except OSError:
                pass
        server.join(timeout=5)


def _send_queue(local_port, remote_port):
    """Bytes in the send queue of the loopback TCP socket from `local_port`
    to `remote_port`, from /proc/net/tcp; None when it cannot be read."""
    try:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                local, remote, queues = fields[1], fields[2], fields[4]
                if (int(local.rsplit(":", 1)[1], 16) == local_port
                        and int(remote.rsplit(":", 1)[1], 16) == remote_port):
                    return int(queues.split(":")[0], 16)
    except (OSError, ValueError, IndexError, StopIteration):
        pass
    return None
