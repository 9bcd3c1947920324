"""Scripted HTTP(S) servers, a forward proxy and a discard sink, all on
loopback, all on daemon threads.

A `ScriptedServer` records every request it receives (`Request`) and answers
with a `Reply` chosen by its handler, which tests replace at will: statuses,
bodies, headers, redirects, delays, a body cut off after the headers, raw
bytes that are not HTTP at all. Delays wait on an event that `reset()` and
`stop()` set, so no thread outlives the test that scripted it by long."""

import gzip as gzip_module
import http.client
import http.server
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

# Every socket a server handles gives up after this long without progress.
IO_TIMEOUT = 60.0
# The most an endless answer sends.
ENDLESS_LIMIT = 2 << 30


def read_head(conn, pending=b""):
    """Reads from `conn` (after what is `pending`) to the end of a request's
    head: the head and the bytes after it, or None when the connection ends
    first."""
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None
        pending += data
    head, _, rest = pending.partition(b"\r\n\r\n")
    return head, rest


def shut_down(*sockets):
    """Ends both directions of each socket now, whatever state it is in."""
    for sock in sockets:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def server_context(pki, client_auth="none", cert=None):
    """A TLS server context with the stack's certificate. client_auth:
    "none" (no client certificate asked for), "optional" (asked for, checked
    when given) or "required" (asked for and needed, signed by the root)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert or pki.server_cert, pki.server_key)
    context.set_alpn_protocols(["http/1.1"])
    if client_auth != "none":
        context.verify_mode = (ssl.CERT_REQUIRED if client_auth == "required"
                               else ssl.CERT_OPTIONAL)
        context.load_verify_locations(pki.ca_file)
    return context


@dataclass
class Request:
    """One request as a server received it."""
    method: str
    target: str  # the request target exactly as sent: path and query
    version: str
    headers: list  # (name, value) pairs in the order received
    body: bytes
    client_subject: str = None  # common name of a verified client certificate
    alpn: str = None  # protocol chosen by ALPN; None when the client offered none
    tls_version: str = None
    port: int = 0

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    def header(self, name, default=None):
        """The last value of the header, any letter case."""
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[-1] if values else default

    def header_names(self):
        return [n.lower() for n, _ in self.headers]


@dataclass
class Reply:
    """What a scripted server sends back.

    delay: seconds to wait before the status line.
    cut_after: send the headers announcing the whole body, then only this
        many bytes of it, then (after `stall` seconds) close the connection.
    stall: seconds to wait after the headers and the (partial) body before
        closing; with cut_after=None the body is complete and the
        connection stays silent for that long, then closes.
    raw: bytes sent verbatim instead of an HTTP answer, then close (after
        `endless`, when given).
    close: close the connection after the answer.
    early: answer as soon as the request's headers have arrived, then read
        at most `read_limit` bytes of its body (all of it when None, or
        what arrives until the client stops sending); only
        a Reply scripted as such, not one that a handler returns, answers
        early.
    reset: end the connection with a TCP reset (RST) after the answer and
        the early read, instead of closing it.
    endless: after the body, send this chunk again and again (no
        Content-Length; the body ends with the connection) until the client
        goes away or ENDLESS_LIMIT bytes went out; the server's `streamed`
        lists how many bytes each such answer sent.
    """
    status: int = 200
    body: bytes = b""
    headers: list = field(default_factory=list)
    delay: float = 0.0
    cut_after: int = None
    stall: float = 0.0
    raw: bytes = None
    close: bool = False
    early: bool = False
    read_limit: int = None
    reset: bool = False
    endless: bytes = None

    @classmethod
    def json(cls, document, status=200, **kwargs):
        body = document if isinstance(document, (str, bytes)) else json.dumps(document)
        body = body.encode() if isinstance(body, str) else body
        return cls(status, body, [("Content-Type", "application/json")], **kwargs)

    @classmethod
    def redirect(cls, status, location=None, **kwargs):
        headers = [] if location is None else [("Location", location)]
        return cls(status, b"", headers, **kwargs)

    @classmethod
    def gzip(cls, body, status=200, content_type="application/json"):
        return cls(status, gzip_module.compress(body),
                   [("Content-Type", content_type), ("Content-Encoding", "gzip")])


def redirect_chain(count, status, final, prefix="/hop/", query=None):
    """A handler that answers `count` redirects with relative locations
    prefix1, prefix2, ... (each with `query` when given), then `final` (a
    Reply or a handler)."""
    def handler(request):
        path = request.path
        hop = int(path[len(prefix):]) if path.startswith(prefix) else 0
        if hop < count:
            location = f"{prefix}{hop + 1}" + (f"?{query}" if query else "")
            return Reply.redirect(status, location)
        return final(request) if callable(final) else final
    return handler


def _ok(request):
    return Reply(200, b"")


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that goes away, a refused handshake: recorded, not printed.
        self.owner.errors.append(repr(sys.exc_info()[1]))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IO_TIMEOUT
    owner = None  # the ScriptedServer, set per server class

    def setup(self):
        self.tls = None
        if self.owner.context is not None:
            self.request.settimeout(IO_TIMEOUT)
            try:
                self.request = self.owner.context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.owner.tls_failures.append(str(error))
                self.request.close()
                raise
            self.tls = self.request
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            if self.tls is not None:
                self.tls.close()

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._serve
        raise AttributeError(name)

    def _read_body(self):
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _read_some(self, limit):
        """At most `limit` bytes of a body of known length (None: all of
        it), or what arrives until the client stops sending."""
        length = int(self.headers.get("Content-Length") or 0)
        wanted = length if limit is None else min(limit, length)
        data = bytearray()
        try:
            while len(data) < wanted:
                chunk = self.rfile.read1(wanted - len(data))
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        return bytes(data)

    def _serve(self):
        owner = self.owner
        # Taken before the body is read: once the client has reset the
        # connection, the socket no longer has a peer to ask about.
        subject = alpn = version = None
        if self.tls is not None:
            peer = self.tls.getpeercert()
            if peer:
                subject = dict(x[0] for x in peer.get("subject", ())).get("commonName")
            alpn = self.tls.selected_alpn_protocol()
            version = self.tls.version()
        with owner._lock:
            early = owner._early_reply()
        if early is not None:
            self._send(early, owner._abort, finish=False)
            body = self._read_some(early.read_limit)
        else:
            body = self._read_body()
        request = Request(self.command, self.path, self.request_version,
                          list(self.headers.items()), body, subject, alpn, version,
                          owner.port)
        abort = owner._abort
        with owner._lock:
            owner.requests.append(request)
            reply = early or owner._next_reply(request)
        owner._arrived.set()
        if early is None:
            self._send(reply, abort)
        else:
            # What is left of the body is not read: the connection ends.
            self.close_connection = True
            self._finish(reply, abort)

    def _send(self, reply, abort, finish=True):
        if reply.delay and abort.wait(reply.delay):
            self.close_connection = True
            return
        if reply.raw is not None:
            self.wfile.write(reply.raw)
            self.wfile.flush()
            self.close_connection = True
            if reply.endless:
                self._stream(reply.endless, 0, abort)
            return
        reason = http.client.responses.get(reply.status, "Scripted")
        head = [f"HTTP/1.1 {reply.status} {reason}"]
        names = {n.lower() for n, _ in reply.headers}
        head += [f"{n}: {v}" for n, v in reply.headers]
        if "content-length" not in names and reply.endless is None:
            head.append(f"Content-Length: {len(reply.body)}")
        if reply.close or reply.cut_after is not None or reply.stall or reply.endless:
            head.append("Connection: close")
        body = reply.body if self.command != "HEAD" else b""
        if reply.cut_after is not None:
            body = body[:reply.cut_after]
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
        self.wfile.flush()
        if reply.endless:
            self._stream(reply.endless, len(body), abort)
            return
        if finish:
            self._finish(reply, abort)

    def _stream(self, chunk, sent, abort):
        try:
            while sent < ENDLESS_LIMIT and not abort.is_set():
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.owner.streamed.append(sent)
        self.close_connection = True

    def _finish(self, reply, abort):
        if reply.reset:
            self.close_connection = True
            # SO_LINGER with a zero timeout: close() sends a reset.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                    struct.pack("ii", 1, 0))
            self.request.close()
            return
        if reply.stall:
            abort.wait(reply.stall)
        if reply.close or reply.cut_after is not None or reply.stall:
            self.close_connection = True
            # Close at once: no further read waits for a request that never
            # comes, and the peer sees the end of the connection now.
            shut_down(self.request)


class _TcpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def _serve_in_background(server, name):
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                              daemon=True, name=name)
    thread.start()
    return thread


class _RequestLog:
    """What a test server received so far: `requests`, appended to by the
    server, which sets `_arrived` after each."""

    def wait_for_requests(self, count=1, timeout=30.0):
        deadline = time.monotonic() + timeout
        while len(self.requests) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            self._arrived.wait(min(remaining, 0.05))
            self._arrived.clear()
        return True


class ScriptedServer(_RequestLog):
    """An HTTP/1.1 server over TLS (`context`) or plain TCP (context None).

    `respond(x)` scripts the answers: a Reply (every request), a handler
    (request -> Reply) or a list of them, used in order, after which the
    default handler answers again. `reset()` forgets requests and script."""

    def __init__(self, context=None, host="127.0.0.1", port=0, default=_ok, name="server"):
        self.context = context
        self.name = name
        self.default = default
        self.requests = []
        self.tls_failures = []
        self.errors = []
        self.streamed = []
        self._script = []
        self._repeat = False
        self._lock = threading.Lock()
        self._abort = threading.Event()
        self._arrived = threading.Event()
        handler = type("Handler", (_Handler,), {"owner": self})
        self._server = _ThreadingServer((host, port), handler)
        self._server.owner = self
        self.host = host
        self.port = self._server.server_address[1]
        self._thread = _serve_in_background(self._server, f"{name}:{self.port}")

    @property
    def scheme(self):
        return "https" if self.context is not None else "http"

    def url(self, target="/"):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{self.scheme}://{host}:{self.port}{target}"

    def respond(self, script):
        with self._lock:
            self._script = list(script) if isinstance(script, list) else [script]
            self._repeat = not isinstance(script, list)

    def reset(self):
        with self._lock:
            self._abort.set()
            self._abort = threading.Event()
            self._arrived.clear()
            self._script = []
            self._repeat = False
            self.requests = []
            self.tls_failures = []
            self.errors = []
            self.streamed = []

    def _early_reply(self):
        """The next scripted Reply when it answers early (taken from the
        script then), else None."""
        entry = self._script[0] if self._script else self.default
        if not isinstance(entry, Reply) or not entry.early:
            return None
        if self._script and not self._repeat:
            self._script.pop(0)
        return entry

    def _next_reply(self, request):
        if self._script:
            entry = self._script[0] if self._repeat else self._script.pop(0)
        else:
            entry = self.default
        return entry(request) if callable(entry) else entry

    def stop(self):
        self._abort.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)


@dataclass
class ProxyUse:
    method: str  # "CONNECT", or the method of a request in absolute form
    target: str  # host:port for CONNECT, the absolute URL otherwise


class ForwardProxy:
    """An HTTP proxy on 127.0.0.1: CONNECT tunnels (https URLs) and requests
    in absolute form (http URLs, one per connection). Records each use.
    With a TLS `context` it is an HTTPS proxy: clients talk TLS to it, and
    `tls_failures` lists the handshakes that failed. It stands where Squid
    and tinyproxy (proxies.py) cannot: an HTTPS proxy with the TLS versions
    a test chooses, and a record of every use, in-process, for tables of
    many cases."""

    def __init__(self, host="127.0.0.1", context=None):
        self.uses = []
        self.tls_failures = []
        owner = self

        class Handler(socketserver.StreamRequestHandler):
            timeout = IO_TIMEOUT
            rbufsize = 0  # nothing read ahead: the tunnel gets every byte

            def setup(self):
                if context is not None:
                    self.request.settimeout(IO_TIMEOUT)
                    try:
                        self.request = context.wrap_socket(self.request, server_side=True)
                    except (ssl.SSLError, OSError) as error:
                        owner.tls_failures.append(str(error))
                        raise
                super().setup()

            def handle(self):
                owner._handle(self)

            def finish(self):
                super().finish()
                # The server closes the socket it accepted, which the TLS
                # socket has taken over: this one is ours to close.
                if context is not None:
                    self.request.close()

        self._server = _TcpServer((host, 0), Handler)
        self.port = self._server.server_address[1]
        self.url = f"{'https' if context else 'http'}://{host}:{self.port}"
        self._thread = _serve_in_background(self._server, f"proxy:{self.port}")

    def reset(self):
        self.uses = []
        self.tls_failures = []

    def _handle(self, handler):
        line = handler.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        parts = line.split(" ")
        if len(parts) != 3:
            return
        method, target, _ = parts
        headers = []
        while True:
            header = handler.rfile.readline(65537)
            if header in (b"\r\n", b"\n", b""):
                break
            headers.append(header.decode("latin-1").rstrip("\r\n"))
        self.uses.append(ProxyUse(method, target))
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), IO_TIMEOUT)
            except (OSError, ValueError):
                handler.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            handler.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            handler.wfile.flush()
            self._pump(handler.request, upstream)
            return
        url = urllib.parse.urlsplit(target)
        if url.scheme != "http" or not url.hostname:
            handler.wfile.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), IO_TIMEOUT)
        except OSError:
            handler.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        kept = [h for h in headers
                if h.split(":", 1)[0].strip().lower() not in ("connection", "proxy-connection")]
        origin = url.path or "/"
        if url.query:
            origin += "?" + url.query
        head = [f"{method} {origin} HTTP/1.1", *kept, "Connection: close", "", ""]
        upstream.sendall("\r\n".join(head).encode("latin-1"))
        self._pump(handler.request, upstream)

    @staticmethod
    def _pump(client, upstream):
        """Copies both ways until either side ends."""
        if isinstance(client, ssl.SSLSocket):
            ForwardProxy._pump_one_thread(client, upstream)
            return

        def copy(source, target):
            try:
                while True:
                    data = source.recv(1 << 16)
                    if not data:
                        break
                    target.sendall(data)
            except OSError:
                pass
            finally:
                shut_down(source, target)

        other = threading.Thread(target=copy, args=(upstream, client), daemon=True)
        other.start()
        copy(client, upstream)
        other.join(IO_TIMEOUT)
        upstream.close()

    @staticmethod
    def _pump_one_thread(client, upstream):
        """The pump for a TLS client: one thread, since a TLS connection must
        not be read and written by two at once."""
        ends = {client: upstream, upstream: client}
        try:
            while True:
                ready = [client] if client.pending() else []
                if not ready:
                    ready, _, _ = select.select(list(ends), [], [], IO_TIMEOUT)
                    if not ready:
                        return
                for source in ready:
                    data = source.recv(1 << 16)
                    if not data:
                        return
                    ends[source].sendall(data)
        except OSError:
            pass
        finally:
            shut_down(client, upstream)
            upstream.close()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)


class SilentServer:
    """Accepts TCP connections on 127.0.0.1 and never sends a byte: no TLS
    handshake, no answer. Holds each connection until stop()."""

    def __init__(self, host="127.0.0.1"):
        self._listener = socket.create_server((host, 0))
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self.accepted = []
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True,
                                        name=f"silent:{self.port}")
        self._thread.start()

    def url(self, target="/"):
        return f"https://127.0.0.1:{self.port}{target}"

    def _accept(self):
        while not self._stopped.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted.append(connection)

    def stop(self):
        self._stopped.set()
        self._thread.join(timeout=5)
        self._listener.close()
        for connection in self.accepted:
            connection.close()


class ConnectionEnder:
    """A TLS server on 127.0.0.1 that asks for a client certificate under
    TLS 1.3, gives no session tickets, and ends every connection the same
    way, `how`:

        "reset in handshake"     a reset once the client's first message came
        "close in handshake"     a close once the client's first message came
        "reset after handshake"  a reset once the handshake is done
        "close after handshake"  a close (no close_notify) once it is done
        "close, then reset"      a close at once followed by a reset, once
                                 the handshake is done

    Holds nothing after stop()."""

    HOWS = ("reset in handshake", "close in handshake", "reset after handshake",
            "close after handshake", "close, then reset")

    def __init__(self, pki, how, port=0, host="127.0.0.1"):
        assert how in self.HOWS, how
        self.how = how
        self.context = server_context(pki, "required")
        self.context.minimum_version = ssl.TLSVersion.TLSv1_3
        self.context.num_tickets = 0
        self.handshakes = 0
        self._listener = socket.create_server((host, port))
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True,
                                        name=f"ender:{self.port}")
        self._thread.start()

    def _accept(self):
        while not self._stopped.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with connection:
                connection.settimeout(5)
                try:
                    self._end(connection)
                except (OSError, ssl.SSLError):
                    pass

    def _end(self, connection):
        reset = struct.pack("ii", 1, 0)
        if self.how.endswith("in handshake"):
            connection.recv(65536)
        else:
            tls = self.context.wrap_socket(connection, server_side=True)
            self.handshakes += 1
            connection = tls
        if self.how.startswith("close"):
            # The end of the data, without TLS's own word for it.
            connection.shutdown(socket.SHUT_WR)
        if self.how.startswith("reset") or self.how.endswith("reset"):
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
        else:
            # Let the client see the close before the socket goes.
            connection.settimeout(2)
            try:
                while connection.recv(65536):
                    pass
            except OSError:
                pass
        connection.close()

    def stop(self):
        self._stopped.set()
        self._thread.join(timeout=5)
        self._listener.close()


class DiscardSink:
    """An HTTPS server that takes PUT requests and throws their bodies away
    as fast as it can, then answers 200. Records (method, target, bytes)."""

    CHUNK = 4 << 20

    def __init__(self, context, host="127.0.0.1"):
        self.received = []
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                owner._handle(self.request, context)

        self._server = _TcpServer((host, 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = _serve_in_background(self._server, f"sink:{self.port}")

    def url(self, target="/"):
        return f"https://127.0.0.1:{self.port}{target}"

    def _handle(self, raw, context):
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        raw.settimeout(IO_TIMEOUT)
        with context.wrap_socket(raw, server_side=True) as conn:
            self._discard(conn)

    def _discard(self, conn):
        buffer = bytearray(self.CHUNK)
        view = memoryview(buffer)
        pending = b""
        while True:
            read = read_head(conn, pending)
            if read is None:
                return
            head, pending = read
            lines = head.decode("latin-1").split("\r\n")
            method, target = lines[0].split(" ")[:2]
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
                if name.strip().lower() == "expect" and value.strip() == "100-continue":
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            remaining = length - len(pending)
            pending = b"" if remaining >= 0 else pending[length:]
            while remaining > 0:
                n = conn.recv_into(view, min(remaining, self.CHUNK))
                if n == 0:
                    return
                remaining -= n
            self.received.append((method, target, length))
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)


class Http2Server(_RequestLog):
    """A real HTTP/2 server over TLS (Node's http2 module, h2server.js in
    this folder) on 127.0.0.1; it offers only "h2". The first segment of
    the path picks the answer: /store/, /refuse/ (403), /early/ (200 at
    once, then a stream reset after 1 MiB of the body) or /prompt/ (200 at
    once, then the whole body read). `requests` lists
    what it received as dicts: method, path, headers, alpn, bytes, sha256.
    It ends with stop(), with this process, or after `lifetime` seconds."""

    REFUSAL = "<Error><Code>AccessDenied</Code><Message>Request refused</Message></Error>"

    def __init__(self, pki, lifetime=600.0):
        node = shutil.which("node") or shutil.which("nodejs")
        if node is None:
            raise OSError("no node on the PATH for the HTTP/2 server")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "h2server.js")
        self.requests = []
        self._process = subprocess.Popen(
            [node, script, pki.server_cert, pki.server_key, str(lifetime)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        first = self._process.stdout.readline()
        try:
            self.port = json.loads(first)["port"]
        except (ValueError, KeyError):
            self.stop()
            raise OSError(f"the HTTP/2 server did not start: {first!r}")
        self._arrived = threading.Event()
        self._thread = threading.Thread(target=self._read, daemon=True, name=f"h2:{self.port}")
        self._thread.start()

    def url(self, target="/"):
        return f"https://127.0.0.1:{self.port}{target}"

    def _read(self):
        for line in self._process.stdout:
            self.requests.append(json.loads(line))
            self._arrived.set()

    def reset(self):
        self.requests = []

    def stop(self):
        try:
            self._process.stdin.close()
        except OSError:
            pass
        try:
            self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        # The reader sees the end of the output once the server has gone.
        if getattr(self, "_thread", None) is not None:
            self._thread.join(timeout=5)
        self._process.stdout.close()
