"""The local stack that end-to-end tests, the demo and the benchmark run the
tool against: a test PKI, S3 (moto), the upload API, and scripted servers,
all on loopback, all in this process, on daemon threads; and, on demand,
Squid and tinyproxy from Debian's packages, each a process of its own.

    with Stack("https://127.0.0.1:18443") as stack:
        env = stack.env()                  # SSL_CERT_FILE for the tool
        identity = stack.pki.client("rsa")  # -cert_path / -key_path
        ...

The upload API listens on the port of the tool's built-in base URL; every
other server takes an ephemeral port. `stop()` ends everything; so does the
end of the process, and, as a last resort, the lifetime limit."""

import os
import shutil
import tempfile
import threading
import urllib.parse

from .api import UploadApi, check_document, object_key
from .pki import Pki
from .proxies import Squid, Tinyproxy
from .s3 import LocalS3
from .servers import (ConnectionEnder, DiscardSink, ForwardProxy, Http2Server, ProxyUse, Reply,
                      Request, ScriptedServer, SilentServer, read_head, redirect_chain,
                      server_context)

__all__ = ["Stack", "Pki", "LocalS3", "UploadApi", "ScriptedServer", "ForwardProxy",
           "DiscardSink", "SilentServer", "Http2Server", "ConnectionEnder", "Reply", "Request",
           "ProxyUse", "Squid", "Tinyproxy",
           "read_head", "redirect_chain", "server_context", "check_document", "object_key",
           "api_address"]


def api_address(base_url):
    """(host, port) of an https base URL."""
    url = urllib.parse.urlsplit(base_url)
    if url.scheme != "https" or not url.hostname:
        raise ValueError(f"not an https base URL: {base_url!r}")
    return url.hostname, url.port or 443


class Stack:
    """client_auth: "required" (mutual TLS, the default), "optional" or "none"
    for the upload API. lifetime: seconds after which everything stops by
    itself, whatever the caller does. api_port: the upload API's port when
    not the base URL's; 0 for an ephemeral one, when something else (a
    relay) listens on the base URL's port."""

    def __init__(self, api_base_url, client_auth="required", lifetime=1800.0, directory=None,
                 api_port=None):
        self._own_dir = directory is None
        self.dir = directory or tempfile.mkdtemp(prefix="vantori-stack-")
        self._servers = []
        self._lifetime = lifetime
        self._stopped = threading.Event()
        try:
            self.pki = Pki(os.path.join(self.dir, "pki"))
            self.s3 = LocalS3(server_context(self.pki))
            self._servers.append(self.s3)
            host, port = api_address(api_base_url)
            self.api = UploadApi(server_context(self.pki, client_auth), self.s3, host=host,
                                 port=port if api_port is None else api_port)
            self._servers.append(self.api)
            self.api_base_url = api_base_url.rstrip("/")
        except BaseException:
            self.stop()
            raise
        self._watchdog = threading.Timer(lifetime, self.stop)
        self._watchdog.daemon = True
        self._watchdog.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        """What the tool needs in its environment to trust the stack."""
        return {"SSL_CERT_FILE": self.pki.ca_file}

    def server(self, tls=True, client_auth="none", cert=None, default=None):
        """A new scripted server on an ephemeral port (https unless tls is
        False), stopped with the stack. cert="wrong-name" serves a
        certificate for another host name, cert="untrusted" one from a CA
        that the tool does not trust."""
        context = None
        if tls:
            cert_file = {"wrong-name": self.pki.wrong_name_cert,
                         "untrusted": self.pki.untrusted_server_cert}.get(cert, cert)
            context = server_context(self.pki, client_auth, cert_file)
        server = ScriptedServer(context, **({"default": default} if default else {}))
        self._servers.append(server)
        return server

    def proxy(self, context=None):
        """A forward proxy; an HTTPS proxy with a TLS server `context`."""
        proxy = ForwardProxy(context=context)
        self._servers.append(proxy)
        return proxy

    def squid(self, allowed_ports, users=None):
        """Squid from Debian's package (stack.proxies.Squid): CONNECT to
        `allowed_ports` alone, with basic authentication for `users`
        ({name: password}) when given; stopped with the stack at the
        latest."""
        proxy = Squid(allowed_ports, users, lifetime=self._lifetime)
        self._servers.append(proxy)
        return proxy

    def tinyproxy(self, allowed_ports):
        """tinyproxy from Debian's package (stack.proxies.Tinyproxy):
        CONNECT to `allowed_ports` alone; stopped with the stack at the
        latest."""
        proxy = Tinyproxy(allowed_ports, lifetime=self._lifetime)
        self._servers.append(proxy)
        return proxy

    def http2(self):
        """A real HTTP/2 server over TLS (Http2Server), stopped with the
        stack at the latest."""
        server = Http2Server(self.pki)
        self._servers.append(server)
        return server

    def silent(self):
        server = SilentServer()
        self._servers.append(server)
        return server

    def sink(self):
        sink = DiscardSink(server_context(self.pki))
        self._servers.append(sink)
        return sink

    def reset(self):
        """Forgets scripts and records of the upload API."""
        self.api.reset()

    def stop(self):
        if self._stopped.is_set():
            return
        self._stopped.set()
        if getattr(self, "_watchdog", None) is not None:
            self._watchdog.cancel()
        for server in reversed(self._servers):
            try:
                server.stop()
            except Exception:
                pass
        self._servers = []
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
