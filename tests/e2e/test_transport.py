"""How the two HTTPS clients of the real binary treat their servers:
redirects on both legs, the time limit of the API request, and proxies,
which the PUT uses and the API request never does."""

import hashlib
import os
import re
import socket
import ssl
import time
import unittest
import urllib.parse
import warnings

from harness import (CLIENT_HEADERS, FAILED_PUT_LINES, REQUEST_LINE, SECRET_QUERY, SUCCESS_LINES,
                     WINDOWS, StackTestCase, clean_env, stack)

Reply = stack.Reply

API_PREFIX = "ERROR: request presigned URL: POST to upload API: "
PUT_PREFIX = "ERROR: upload file to S3: PUT request: "


class ApiRedirectTest(StackTestCase):
    def test_redirects_followed(self):
        """301-303 turn the POST into a GET without a body; 307 and 308 send
        the POST again, whole (the upload API checks the document again)."""
        key = "firmware/redirected.axf"
        url = self.s3.presign_put(key)
        self.urls.append(url)
        answer = Reply.json({"presigned_url": url, "s3_key": key})
        port = self.api.port
        cases = [
            (301, "/next", "GET"), (302, "/next", "GET"), (303, "next", "GET"),
            (307, "/next", "POST"), (308, "/next", "POST"),
            (307, f"https://localhost:{port}/next", "POST"),
        ]
        for status, location, method in cases:
            with self.subTest(status=status, location=location):
                self.stack.reset()
                self.s3.delete_all()
                # A cookie set on the way is dropped: there is no cookie store.
                redirect = Reply(status, b"", [("Location", location),
                                               ("Set-Cookie", "session=1; Path=/")])
                if method == "GET":
                    self.api.respond([redirect, answer])
                else:
                    self.api.respond([redirect,
                                      lambda request: self.api.presign(request, False)])
                run = self.upload(b"redirected")
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertEqual(run.status, 0)
                first, second = self.api.requests
                self.assertEqual((second.method, second.path), (method, "/next"))
                if method == "GET":
                    self.assertEqual(second.body, b"")
                    self.assertEqual(self.s3.get(key), b"redirected")
                else:
                    self.assertEqual(second.body, first.body)
                    self.assertEqual(second.header("Content-Type"), "application/json")
                # The client identity goes along to the redirect's target.
                self.assertEqual(second.client_subject, self.identity.subject)
                self.assertNotIn("cookie", second.header_names())

    def test_redirects_that_end_the_exchange(self):
        plain = self.server(tls=False)
        insecure = plain.url("/upload")
        refused = (f'{API_PREFIX}POST "{REQUEST_LINE.split(" from ")[1]}": refused to follow '
                   f'a redirect from https to http "{insecure}"')
        cases = [
            # (name, handler, requests received, error line or prefix)
            ("https to http, 307", Reply.redirect(307, insecure + "?" + SECRET_QUERY), 1,
             refused),
            ("https to http, 302", Reply.redirect(302, insecure), 1, refused),
            ("nine redirects are followed",
             stack.redirect_chain(9, 307, lambda request: self.api.presign(request, False)), 10,
             None),
            ("the tenth redirect is an error", stack.redirect_chain(10, 307, Reply(500)), 10,
             API_PREFIX),
            ("no Location: the final answer", Reply(302, b"moved", []), 1,
             "ERROR: request presigned URL: upload API returned 302: moved"),
            ("Location not a URL", Reply.redirect(307, "http://[::1/upload?" + SECRET_QUERY), 1,
             API_PREFIX),
            ("Location with another scheme", Reply.redirect(307, "ftp://127.0.0.1/upload"), 1,
             API_PREFIX),
        ]
        for name, script, count, error in cases:
            with self.subTest(name):
                self.stack.reset()
                plain.reset()
                self.api.respond(script)
                run = self.upload()
                if error is None:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                elif error.endswith(": "):
                    self.assertFails(run, [REQUEST_LINE], error)
                else:
                    self.assertFails(run, [REQUEST_LINE, error])
                self.assertEqual(len(self.api.requests), count)
                # The metadata never travels in clear.
                self.assertEqual(plain.requests, [])


class PutRedirectTest(StackTestCase):
    def test_redirects(self):
        """307 and 308 repeat the PUT with the whole file. 301, 302 and 303
        (a sign-in or captive-portal page) are the final answer: following
        them with a GET would upload nothing."""
        data = os.urandom(1 << 20)
        put = self.server()
        target = self.server()
        page = b"<html><body>Sign in to continue</body></html>"
        cases = [(status, None) for status in (301, 302, 303)] + [
            (status, "PUT") for status in (307, 308)]
        for status, method in cases:
            with self.subTest(status=status):
                put.reset()
                target.reset()
                put.respond(Reply(status, page,
                                  [("Location", self.scripted_url(target, "/moved")),
                                   ("Set-Cookie", "session=1; Path=/")]))
                self.answer_with(self.scripted_url(put))
                run = self.upload(data)
                self.assertEqual(len(put.requests), 1)
                self.assertEqual(put.requests[0].body, data)
                if method is None:
                    self.assertFails(run, FAILED_PUT_LINES + [
                        f"ERROR: upload file to S3: upload failed: {status} - " + page.decode()])
                    self.assertEqual(target.requests, [])
                    continue
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertEqual(len(target.requests), 1)
                moved = target.requests[0]
                self.assertEqual(moved.method, method)
                self.assertNotIn("cookie", moved.header_names())
                self.assertEqual(moved.body, data)
                self.assertEqual(moved.header("Content-Type"), "application/octet-stream")
                self.assertEqual(moved.header("Content-Length"), str(len(data)))

    def test_307_to_s3_sends_the_whole_file_again(self):
        data = os.urandom(3 << 20)
        key = "firmware/after-307.axf"
        put = self.server()
        put.respond(Reply.redirect(307, self.s3.presign_put(key)))
        self.answer_with(self.scripted_url(put))
        run = self.upload(data)
        self.assertEqual(run.messages(), SUCCESS_LINES)
        self.assertEqual(run.status, 0)
        self.assertEqual(self.s3.get(key), data)

    def test_redirects_that_end_the_exchange(self):
        put = self.server()
        plain = self.server(tls=False)
        insecure = plain.url("/moved")
        refused = (f'{PUT_PREFIX}PUT "{put.url("/bucket/firmware.axf")}": refused to follow a '
                   f'redirect from https to http "{insecure}"')
        cases = [
            # (name, server of the presigned URL, its script, requests it
            # receives, error line or prefix)
            ("nine redirects are followed",
             put, stack.redirect_chain(9, 308, Reply(200), query=SECRET_QUERY), 10, None),
            ("the tenth redirect is an error",
             put, stack.redirect_chain(10, 308, Reply(200), query=SECRET_QUERY), 10, PUT_PREFIX),
            ("no Location: the final answer", put, Reply(302, b"moved"), 1,
             "ERROR: upload file to S3: upload failed: 302 - moved"),
            ("Location not a URL", put, Reply.redirect(307, "http://[::1/x?" + SECRET_QUERY), 1,
             PUT_PREFIX),
            ("https to http", put, Reply.redirect(307, insecure + "?" + SECRET_QUERY), 1, refused),
            # A presigned URL that is http from the start is used as given.
            ("http to http", plain, stack.redirect_chain(1, 307, Reply(200)), 2, None),
        ]
        for name, server, script, count, error in cases:
            with self.subTest(name):
                put.reset()
                plain.reset()
                server.respond(script)
                self.answer_with(self.scripted_url(server))
                run = self.upload(b"data")
                if error is None:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                elif error.endswith(": "):
                    self.assertFails(run, FAILED_PUT_LINES, error)
                else:
                    self.assertFails(run, FAILED_PUT_LINES + [error])
                self.assertEqual(len(server.requests), count)
                self.assertEqual(len(put.requests + plain.requests), count)
                self.assertTrue(all(r.body == b"data" for r in server.requests))


class Http2Test(StackTestCase):
    """The PUT over HTTP/2, against a real HTTP/2 server that offers only
    "h2": the file arrives byte for byte with exactly its headers, and the
    answers behave as over HTTP/1.1."""

    def setUp(self):
        super().setUp()
        self.h2 = self.stack.http2()
        self.addCleanup(self.h2.stop)

    def test_file_arrives_byte_for_byte(self):
        pseudo = {":method", ":path", ":scheme", ":authority"}
        for name, data in [("30 MiB", os.urandom(30 << 20)), ("empty", b"")]:
            with self.subTest(name):
                self.h2.reset()
                self.answer_with(self.scripted_url(self.h2, "/store/firmware.axf"))
                run = self.upload(data)
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertTrue(self.h2.wait_for_requests(1))
                request, = self.h2.requests
                self.assertEqual(request["alpn"], "h2")
                self.assertEqual((request["method"], request["path"]),
                                 ("PUT", "/store/firmware.axf?" + SECRET_QUERY))
                self.assertEqual(request["bytes"], len(data))
                self.assertEqual(request["sha256"], hashlib.sha256(data).hexdigest())
                headers = request["headers"]
                self.assertEqual(headers["content-type"], "application/octet-stream")
                self.assertEqual(headers["content-length"], str(len(data)))
                self.assertEqual(headers["accept-encoding"], "gzip")
                self.assertLessEqual(set(headers), pseudo | CLIENT_HEADERS
                                     | {"content-type", "content-length"})

    def test_answers_that_fail(self):
        data = os.urandom(30 << 20)
        cases = [
            ("403 after the file", "/refuse/firmware.axf",
             "ERROR: upload file to S3: upload failed: 403 - " + stack.Http2Server.REFUSAL),
            # The answer came first, then the stream was reset: no upload.
            ("200 at once, then a stream reset", "/early/firmware.axf",
             re.compile(r'ERROR: upload file to S3: PUT request: PUT "https://127\.0\.0\.1:\d+'
                        r'/early/firmware\.axf": .+\((?:answered 200 when )?(\d+) of 31457280 '
                        r'bytes (?:were )?sent\)$')),
            # The answer came first, and the whole file after it: still no
            # confirmation of the file.
            ("200 at once, then the whole file read", "/prompt/firmware.axf",
             re.compile(r'ERROR: upload file to S3: PUT request: PUT "https://127\.0\.0\.1:\d+'
                        r'/prompt/firmware\.axf": the storage answered before the whole file '
                        r'was sent \(answered 200 when (\d+) of 31457280 bytes were sent\)$')),
        ]
        for name, path, error in cases:
            with self.subTest(name):
                self.h2.reset()
                self.answer_with(self.scripted_url(self.h2, path))
                run = self.upload(data)
                self.assertTrue(self.h2.wait_for_requests(1))
                if isinstance(error, str):
                    self.assertFails(run, FAILED_PUT_LINES + [error])
                else:
                    self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
                    match = error.match(run.messages()[-1])
                    self.assertIsNotNone(match, run.messages()[-1])
                    self.assertLess(int(match.group(1)), len(data))


class TimeLimitTest(StackTestCase):
    def test_api_time_limit(self):
        """-timeout limits the whole API exchange, redirects and body
        included; 0 or less is no limit. A body that the limit cuts short
        still counts as received."""
        def answer(request):
            return self.api.presign(self.api.requests[0])

        slow_hops = [Reply.redirect(307, "/hop/1", delay=0.8),
                     Reply.redirect(307, "/hop/2", delay=0.8), Reply.redirect(307, "/hop/3",
                                                                              delay=0.8)]
        cases = [
            # (name, -timeout, script, succeeds)
            ("no answer within the limit", "2", Reply(delay=30), False),
            ("the limit spans the redirects", "2", slow_hops + [answer], False),
            ("1 s, answer after 1.5 s", "1", [lambda r: self.delayed(r, 1.5)], False),
            ("0 is no limit", "0", [lambda r: self.delayed(r, 1.5)], True),
            ("negative is no limit", "-1", [lambda r: self.delayed(r, 1.5)], True),
            ("body stalls after the document", "2",
             [lambda r: self.stalled_document(r)], True),
            ("largest", "9223372036854775807", [], True),
            ("smallest", "-9223372036854775808", [], True),
        ]
        for name, timeout, script, succeeds in cases:
            with self.subTest(name):
                self.stack.reset()
                self.api.respond(script)
                started = time.monotonic()
                run = self.upload(extra=["-timeout=" + timeout])
                elapsed = time.monotonic() - started
                if succeeds:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                else:
                    self.assertFails(run, [REQUEST_LINE], API_PREFIX)
                # Generous bound: the run ends near its limit, never hangs.
                self.assertLess(elapsed, 20)

    def test_put_handshake_limit(self):
        """A storage server that accepts the connection and never answers the
        TLS handshake: the upload gives up after 10 seconds, not at the end
        of its 300-second limit."""
        silent = self.stack.silent()
        self.addCleanup(silent.stop)
        self.answer_with(silent.url("/bucket/firmware.axf?" + SECRET_QUERY))
        started = time.monotonic()
        run = self.upload()
        elapsed = time.monotonic() - started
        self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
        self.assertEqual(len(silent.accepted), 1)
        self.assertGreater(elapsed, 9)
        self.assertLess(elapsed, 30)

    def delayed(self, request, seconds):
        reply = self.api.presign(request)
        reply.delay = seconds
        return reply

    def stalled_document(self, request):
        reply = self.api.presign(request)
        complete = len(reply.body)
        reply.body += b" " * 64
        reply.cut_after = complete
        reply.stall = 10
        return reply


class ProxyTest(StackTestCase):
    def test_put_uses_the_proxy_and_the_api_request_never(self):
        proxy = self.stack.proxy()
        self.addCleanup(proxy.stop)
        dead = self.server()
        dead_url = f"http://127.0.0.1:{dead.port}"
        dead.stop()
        s3_https, s3_http = (url.split("//")[1] for url in (self.s3.https_url, self.s3.http_url))
        cases = [
            # (name, environment, presigned URL scheme, expected proxy use)
            ("HTTPS_PROXY", dict(HTTPS_PROXY=proxy.url), "https", ("CONNECT", s3_https)),
            ("https_proxy", dict(https_proxy=proxy.url), "https", ("CONNECT", s3_https)),
            ("upper case first", dict(HTTPS_PROXY=proxy.url, https_proxy=dead_url), "https",
             ("CONNECT", s3_https)),
            ("HTTP_PROXY", dict(HTTP_PROXY=proxy.url), "http", ("PUT", s3_http)),
            ("http_proxy", dict(http_proxy=proxy.url), "http", ("PUT", s3_http)),
            ("HTTPS_PROXY is not for http", dict(HTTPS_PROXY=dead_url), "http", None),
            ("HTTP_PROXY is not for https", dict(HTTP_PROXY=dead_url), "https", None),
            ("NO_PROXY", dict(HTTPS_PROXY=dead_url, NO_PROXY="127.0.0.1"), "https", None),
            ("no_proxy", dict(HTTPS_PROXY=dead_url, no_proxy="127.0.0.1"), "https", None),
            ("ALL_PROXY is not read", dict(ALL_PROXY=dead_url, all_proxy=dead_url), "https",
             None),
        ]
        for name, proxies, scheme, use in cases:
            with self.subTest(name):
                self.stack.reset()
                proxy.reset()
                self.s3.delete_all()
                key = "firmware/proxied.axf"
                self.answer_with(self.s3.presign_put(key, scheme))
                run = self.upload(b"proxied", env=clean_env(**self.stack.env(), **proxies))
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertEqual(self.s3.get(key), b"proxied")
                self.assertEqual(len(self.api.requests), 1)
                uses = [(u.method, u.target) for u in proxy.uses]
                if use is None:
                    self.assertEqual(uses, [])
                elif use[0] == "CONNECT":
                    self.assertEqual(uses, [use])
                else:
                    self.assertEqual(len(uses), 1)
                    self.assertTrue(uses[0][1].startswith(f"http://{use[1]}/"), uses)

    def test_no_proxy_decides_the_connection_and_the_message(self):
        """Each NO_PROXY entry decides, once, both whether the PUT goes
        through the proxy and whether its error names the proxy. Nothing
        listens at the presigned URL: the PUT fails either way, directly or
        with the proxy's 502 to its CONNECT."""
        proxy = self.stack.proxy()
        self.addCleanup(proxy.stop)
        v4 = self.refusing_port(socket.AF_INET, "127.0.0.1")
        v6 = self.refusing_port(socket.AF_INET6, "::1")
        other = v4 + 1 if v4 < 65535 else v4 - 1
        cases = [
            # (NO_PROXY, host of the presigned URL, whether the proxy is used)
            ("localhost", "localhost", False),
            ("LocalHost", "localhost", False),
            ("localhost", "127.0.0.1", True),  # a name is never resolved
            ("localhost", "s3.localhost", False),  # a domain and the names under it
            (".localhost", "s3.localhost", False),
            (".localhost", "localhost", False),
            ("s3.localhost", "localhost", True),
            ("calhost", "localhost", True),
            ("*", "127.0.0.1", False),
            ("other.example, 127.0.0.1", "127.0.0.1", False),
            ("127.0.0.2", "127.0.0.1", True),
            ("::1", "[::1]", False),
            ("[::1]", "[::1]", False),
            ("::1", "127.0.0.1", True),
            (f"127.0.0.1:{v4}", "127.0.0.1", False),
            (f"127.0.0.1:{other}", "127.0.0.1", True),
            (f"localhost:{v4}", "localhost", False),
            (f"[::1]:{v6}", "[::1]", False),
            ("127.0.0.0/8", "127.0.0.1", False),
            ("127.0.0.1/32", "127.0.0.1", False),
            ("10.0.0.0/8", "127.0.0.1", True),
            ("::1/128", "[::1]", False),
            ("::1/128", "127.0.0.1", True),
        ]
        note = f"; through the proxy {proxy.url} from HTTPS_PROXY"
        for no_proxy, host, proxied in cases:
            with self.subTest(no_proxy=no_proxy, host=host):
                proxy.reset()
                port = v6 if host.startswith("[") else v4
                self.answer_with(f"https://{host}:{port}/vantori-firmware/k.axf?{SECRET_QUERY}")
                run = self.upload(env=clean_env(**self.stack.env(), HTTPS_PROXY=proxy.url,
                                                NO_PROXY=no_proxy))
                self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
                self.assertEqual([u.target for u in proxy.uses],
                                 [f"{host}:{port}"] if proxied else [])
                self.assertEqual(run.messages()[-1].endswith(note), proxied, run.messages()[-1])

    def refusing_port(self, family, address):
        """A port of `address` that refuses connections until the test ends:
        bound, never listening."""
        holder = socket.socket(family)
        self.addCleanup(holder.close)
        holder.bind((address, 0))
        return holder.getsockname()[1]

    def test_https_proxy_tls_versions(self):
        """The TLS connection to an HTTPS proxy offers 1.2 and 1.3 only, as
        to the servers, even where the system's OpenSSL configuration would
        allow older versions."""
        permissive = self.write("openssl.cnf", "\n".join([
            "openssl_conf = init", "[init]", "ssl_conf = ssl_section", "[ssl_section]",
            "system_default = system_default_section", "[system_default_section]",
            "MinProtocol = TLSv1", "CipherString = DEFAULT@SECLEVEL=0", ""]))
        cases = [
            # (name, versions the proxy speaks, whether the upload goes through)
            ("TLS 1.2 and 1.3", (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3), True),
            ("TLS 1.1 only", (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_1), False),
            ("TLS 1.0 only", (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1), False),
        ]
        for name, (oldest, newest), works in cases:
            with self.subTest(name):
                context = stack.server_context(self.stack.pki)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    context.minimum_version, context.maximum_version = oldest, newest
                context.set_ciphers("DEFAULT:@SECLEVEL=0")
                proxy = self.stack.proxy(context)
                self.addCleanup(proxy.stop)
                self.stack.reset()
                self.s3.delete_all()
                key = "firmware/through-https-proxy.axf"
                self.answer_with(self.s3.presign_put(key))
                run = self.upload(b"proxied", env=clean_env(
                    **self.stack.env(), HTTPS_PROXY=proxy.url, OPENSSL_CONF=permissive))
                if works:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                    self.assertEqual(self.s3.get(key), b"proxied")
                    self.assertEqual([u.method for u in proxy.uses], ["CONNECT"])
                else:
                    self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
                    self.assertEqual(proxy.uses, [])
                    self.assertEqual(len(proxy.tls_failures), 1)

    def test_proxy_user_information_never_shows(self):
        """However malformed the proxy value, no error shows its user name
        or password (the library quotes the raw value in some messages)."""
        dead = self.server()
        dead_port = dead.port
        dead.stop()
        values = [
            "alice:s3cret@[::1",
            "http://alice:s3cret@[::1",
            "alice:s3cret@",
            "alice:s3cret@127.0.0.1:notaport",
            "http://alice:s3cret@exa mple:8080",
            "socks9://alice:s3cret@127.0.0.1:1",
            "alice%3As3cret@[::1",
            " alice:s3cret@[::1 ",
            "alice:s3cret@\x1b[8m[::1",
            "http://alice:s3cret@h@[::1",
            f"alice:s3cret@127.0.0.1:{dead_port}",
        ]
        for value in values:
            with self.subTest(value):
                run = self.upload(env=clean_env(**self.stack.env(), HTTPS_PROXY=value))
                self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
                for secret in (b"alice", b"s3cret"):
                    self.assertNotIn(secret, run.stderr)

    def test_dead_proxy_fails_the_put_only(self):
        dead = self.server()
        dead_url = f"http://127.0.0.1:{dead.port}"
        dead.stop()
        proxies = {name: dead_url for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                               "http_proxy")}
        run = self.upload(env=clean_env(**self.stack.env(), **proxies))
        self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
        self.assertEqual(len(self.api.requests), 1)


class RealProxyTest(StackTestCase):
    """The PUT through Squid and tinyproxy from Debian's packages, as users
    run them (tests/stack/proxies.py): each allows CONNECT to the storage's
    port alone, and Squid asks for basic authentication. A refusal is named
    by the proxy's status and reason and the variable that the proxy came
    from; the proxy's user name and password never show."""

    USER = "ci-bot"
    PASSWORD = "Pa55#w@rd:x"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3_port = urllib.parse.urlsplit(cls.stack.s3.https_url).port
        # A port that neither proxy allows: nothing needs to listen there.
        cls.refused_port = cls.stack.api.port
        cls.squid = cls.stack.squid([cls.s3_port], users={cls.USER: cls.PASSWORD})
        cls.tinyproxy = cls.stack.tinyproxy([cls.s3_port])

    def value(self, proxy, user=None, password=None):
        """The proxy's URL, with user information percent-encoded as a URL
        needs it."""
        if user is None:
            return proxy.url
        quoted = urllib.parse.quote(user, safe="") + ":" + urllib.parse.quote(password, safe="")
        return proxy.url.replace("//", f"//{quoted}@")

    def test_tunnels_and_refusals(self):
        squid, tinyproxy = self.squid, self.tinyproxy
        wrong = "wr0ng#Pa55"
        proxy_auth = "407 Proxy Authentication Required: "
        rules = "403 Forbidden: the proxy's rules do not allow a tunnel to this host or port"
        cases = [
            # (name, proxy, variable, user information, port of the presigned URL,
            #  NO_PROXY, what the proxy's log shows, cause: None for a stored upload)
            ("Squid with the right credentials", squid, "HTTPS_PROXY",
             (self.USER, self.PASSWORD), self.s3_port, None,
             f"TCP_TUNNEL/200 \\d+ CONNECT 127.0.0.1:{self.s3_port} {self.USER} ", None),
            ("Squid with a wrong password", squid, "https_proxy", (self.USER, wrong),
             self.s3_port, None, f"TCP_DENIED/407 \\d+ CONNECT 127.0.0.1:{self.s3_port} ",
             proxy_auth + "check the user name and password in {variable}"),
            ("Squid without credentials", squid, "HTTPS_PROXY", None, self.s3_port, None,
             f"TCP_DENIED/407 \\d+ CONNECT 127.0.0.1:{self.s3_port} ",
             proxy_auth + "it asks for a user name and password, and {variable} gives none"),
            ("Squid refusing the port", squid, "HTTPS_PROXY", (self.USER, self.PASSWORD),
             self.refused_port, None, f"TCP_DENIED/403 \\d+ CONNECT 127.0.0.1:{self.refused_port} ",
             rules),
            ("Squid bypassed by NO_PROXY", squid, "HTTPS_PROXY", (self.USER, wrong),
             self.s3_port, "127.0.0.1", None, None),
            ("tinyproxy", tinyproxy, "HTTPS_PROXY", None, self.s3_port, None,
             f"Request \\(file descriptor \\d+\\): CONNECT 127.0.0.1:{self.s3_port} ", None),
            ("tinyproxy refusing the port", tinyproxy, "HTTPS_PROXY", None, self.refused_port,
             None, f"Refused CONNECT method on port {self.refused_port}$", rules),
        ]
        for name, proxy, variable, user, port, no_proxy, logged, cause in cases:
            with self.subTest(name):
                self.stack.reset()
                self.s3.delete_all()
                key = "firmware/through-a-real-proxy.axf"
                url = self.s3.presign_put(key)
                if port != self.s3_port:
                    url = url.replace(f":{self.s3_port}/", f":{port}/")
                self.answer_with(url)
                env = {variable: self.value(proxy, *(user or ()))}
                if no_proxy:
                    env["NO_PROXY"] = no_proxy
                logs = {p: len(p.log()) for p in (squid, tinyproxy)}
                run = self.upload(b"proxied", env=clean_env(**self.stack.env(), **env))
                output = run.stderr + run.stdout
                for secret in (self.USER, self.PASSWORD, wrong):
                    for form in (secret, urllib.parse.quote(secret, safe="")):
                        self.assertNotIn(form.encode(), output)
                # Windows has one variable whatever the letter case of its name.
                shown = variable.upper() if WINDOWS else variable
                if cause is None:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                    self.assertEqual(self.s3.get(key), b"proxied")
                else:
                    self.assertFails(run, FAILED_PUT_LINES, PUT_PREFIX)
                    self.assertEqual(
                        run.messages()[-1],
                        f'{PUT_PREFIX}PUT "https://127.0.0.1:{port}/{self.s3.bucket}/{key}": '
                        f"the proxy answered the request for a tunnel to the storage with "
                        f"{cause.format(variable=shown)}; through the proxy {proxy.url} from "
                        f"{shown}")
                for other in (squid, tinyproxy):
                    if other is proxy and logged:
                        self.assertProxyLogged(other, logs[other], logged)
                    elif other is not proxy or no_proxy:
                        self.assertEqual(other.log()[logs[other]:].count(" CONNECT "), 0)

    def assertProxyLogged(self, proxy, start, pattern):
        """The proxy's log gains a line that matches `pattern` after `start`;
        Squid writes a tunnel's line once the tunnel has closed."""
        deadline = time.monotonic() + 10
        while True:
            added = proxy.log()[start:]
            if re.search(pattern, added, re.MULTILINE):
                return
            if time.monotonic() > deadline:
                self.fail(f"no line matching {pattern!r} in the proxy's log: {added!r}")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
