"""What the tool says when TLS or the network fails: a server that is not
trusted, trust settings that cannot be used, a client certificate that the
upload API rejects or whose dates are wrong, a proxy that cannot be reached.
The fixed prefixes stay exact; the cause after them is checked for the facts
it must name."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import unittest

from cryptography import x509
from harness import (FAILED_PUT_LINES, REQUEST_LINE, WINDOWS, StackTestCase, clean_env, run_tool,
                     stack, upload_args)
from stack.faults import DOWN, UP, Fault, FaultRelay
from stack.openssl_server import OpenSslServer

Reply = stack.Reply

API_PREFIX = "ERROR: request presigned URL: POST to upload API: "
PUT_PREFIX = "ERROR: upload file to S3: PUT request: "
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class CauseTestCase(StackTestCase):
    def cause(self, run, lines, prefix):
        """The cause after `prefix` and the request's method and URL, once the
        run failed with `lines` before its one ERROR line."""
        self.assertFails(run, lines, prefix)
        match = re.match(r'(POST|PUT) "[^"]*": (.*)$', run.messages()[-1][len(prefix):])
        self.assertIsNotNone(match, run.messages()[-1])
        return match.group(2)

    def assertNames(self, text, *facts):
        """Each fact is a text that `text` holds, or a tuple of texts of which
        it holds one, in any letter case (the system's wording varies)."""
        self.assertTrue(names(text, *facts), f"not all of {facts!r} in {text!r}")


def names(text, *facts):
    """Whether `text` holds each fact as CauseTestCase.assertNames says."""
    return all(any(f.lower() in text.lower() for f in fact) if isinstance(fact, tuple)
               else fact in text for fact in facts)


def without_unset(env):
    """The environment without the variables whose value is None."""
    return {k: v for k, v in env.items() if v is not None}


class ServerNotTrustedTest(CauseTestCase):
    def test_cause_says_why_and_where_the_roots_came_from(self):
        other_ca = self.write("other-ca.crt",
                              pathlib.Path(self.stack.pki.wrong_name_cert).read_text())
        untrusted_put = self.server(cert="untrusted")
        cases = [
            # (name, environment, URL handed out or None, prefix, facts)
            ("system store", dict(SSL_CERT_FILE=None, SSL_CERT_DIR=None), None, API_PREFIX,
             ["the upload API's certificate is not trusted",
              "its chain ends in a root certificate that is not among the trusted roots",
              "the system's trusted roots" if WINDOWS else
              "; trusted roots: the system's trusted roots in /etc/ssl/certs;", "SSL_CERT_FILE"]),
            ("SSL_CERT_FILE", dict(SSL_CERT_FILE=other_ca), None, API_PREFIX,
             ["the upload API's certificate is not trusted", "SSL_CERT_FILE=" + other_ca]),
            ("storage, root sent along", self.stack.env(), self.scripted_url(untrusted_put),
             PUT_PREFIX,
             ["the storage's certificate is not trusted",
              "its chain ends in a root certificate that is not among the trusted roots",
              "SSL_CERT_FILE=" + self.stack.pki.ca_file,
              "a private root certificate belongs in the file that SSL_CERT_FILE names"]),
        ]
        for name, env, url, prefix, facts in cases:
            with self.subTest(name):
                self.stack.reset()
                if url is not None:
                    self.answer_with(url)
                run = self.upload(env=without_unset(clean_env(**env)))
                lines = [REQUEST_LINE] if prefix == API_PREFIX else FAILED_PUT_LINES
                self.assertNames(self.cause(run, lines, prefix), *facts)

    def test_trust_settings_that_cannot_be_used(self):
        missing = os.path.join(self.tmp, "missing.pem")
        directory = os.path.join(self.tmp, "certs")
        os.mkdir(directory)
        empty = self.write("empty.pem", "no certificate here\n")
        cases = [
            # (name, environment, facts)
            ("file missing", dict(SSL_CERT_FILE=missing),
             ["SSL_CERT_FILE", missing, ("cannot find the file", "file not found") if WINDOWS else
              "No such file or directory"]),
            ("file is a directory", dict(SSL_CERT_FILE=directory),
             ["SSL_CERT_FILE", directory]),
            ("file without certificates", dict(SSL_CERT_FILE=empty),
             ["SSL_CERT_FILE", empty, "holds no PEM certificate"]),
            ("directory missing", dict(SSL_CERT_DIR=missing),
             ["SSL_CERT_DIR", missing]),
            ("directory is a file", dict(SSL_CERT_DIR=empty),
             ["SSL_CERT_DIR", empty,
              ("directory name is invalid", "directory name invalid") if WINDOWS else
              "Not a directory"]),
        ]
        for name, env, facts in cases:
            with self.subTest(name):
                self.stack.reset()
                run = self.upload(env=clean_env(**env))
                cause = self.cause(run, [REQUEST_LINE], API_PREFIX)
                self.assertNames(cause, *facts)
                self.assertNotIn("error setting certificate", cause)
                self.assertEqual(self.api.requests, [])


class TrustStoreTest(CauseTestCase):
    def test_roots_from_a_bundle_of_system_size(self):
        """The stack's root anywhere in a bundle of the system's roots, or in
        SSL_CERT_DIR next to a bundle without it: both exchanges trust it."""
        if not os.path.exists(SYSTEM_BUNDLE):
            self.skipTest("no " + SYSTEM_BUNDLE)
        system = pathlib.Path(SYSTEM_BUNDLE).read_text()
        root = pathlib.Path(self.stack.pki.ca_file).read_text()
        certs = os.path.join(self.tmp, "certs")
        os.mkdir(certs)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in",
                                 self.stack.pki.ca_file], capture_output=True, check=True)
        shutil.copy(self.stack.pki.ca_file,
                    os.path.join(certs, digest.stdout.decode().strip() + ".0"))
        cases = [
            ("root first", dict(SSL_CERT_FILE=self.write("first.pem", root + system))),
            ("root last", dict(SSL_CERT_FILE=self.write("last.pem", system + root))),
            ("root in the middle", dict(SSL_CERT_FILE=self.write(
                "middle.pem", system[:len(system) // 2].rsplit("-----BEGIN", 1)[0] + root
                + "-----BEGIN" + system[:len(system) // 2].rsplit("-----BEGIN", 1)[1]
                + system[len(system) // 2:]))),
            ("root in SSL_CERT_DIR", dict(SSL_CERT_FILE=self.write("system.pem", system),
                                          SSL_CERT_DIR=certs)),
        ]
        for name, env in cases:
            with self.subTest(name):
                self.stack.reset()
                run = self.upload(name.encode(), env=clean_env(**env))
                self.assertUploaded(run, name.encode())


def certificate_facts(identity):
    """The client certificate of `identity` as the tool names it, and its
    first and last day of validity as it writes them."""
    cert = x509.load_pem_x509_certificate(pathlib.Path(identity.cert).read_bytes())
    when = "%Y-%m-%d %H:%M:%S UTC"
    return (f'"{cert.subject.rfc4514_string()}" issued by "{cert.issuer.rfc4514_string()}"',
            cert.not_valid_before_utc.strftime(when), cert.not_valid_after_utc.strftime(when))


def rejection_causes(identity, named=None):
    """The causes that a rejection of the client certificate of `identity`
    may have: the one that what the tool knows for certain gives (its dates,
    or that no certificate of its file was issued by one of the authorities
    `named`), or, where that is nothing, that of the alert "unknown CA" and
    that of a connection that ended without it."""
    cert, start, end = certificate_facts(identity)
    rejected = "the upload API rejected the client certificate " + cert
    dates = f"; the certificate is valid from {start} to {end}"
    intermediates = ("put the intermediate certificates after the client certificate in the "
                     "certificate file")
    if identity.name == "expired":
        return {f"{rejected}: it expired on {end} (valid from {start} to {end}); renew the "
                f"certificate, or check this machine's clock and the server's"}
    if named is not None:
        return {f"{rejected}: it accepts only certificates issued by {named}, as it said when "
                f"it asked for the certificate; use a certificate issued by one of them or, when "
                f"an intermediate CA under one of them issued this one, {intermediates}{dates}"}
    return {f'{rejected} (TLS alert "unknown CA"): it does not know who issued the certificate: '
            f"when an intermediate CA issued it, {intermediates}{dates}",
            f"the upload API closed the connection right after the TLS handshake in which it "
            f"asked for the client certificate {cert}: most likely it rejected the certificate; "
            f"the usual reasons are intermediate certificates missing from the certificate file, "
            f"or the certificate's dates{dates}"}


class ClientCertificateRejectedTest(CauseTestCase):
    """An upload API on Python's ssl module, which names no authorities in
    its certificate request. The request goes as soon as the handshake is
    done, so the reset that ends the rejecting server's connection can reach
    the tool before the alert it sent is read; the cause rests on what the
    tool knows for certain, the certificate's dates here, whatever came
    first, and only where it knows nothing on the alert or, without it, on
    the end of the connection."""

    def test_cause_from_what_the_tool_knows(self):
        for name in ("expired", "untrusted", "chain-leaf"):
            with self.subTest(name):
                self.identity = self.stack.pki.client(name)
                expected = rejection_causes(self.identity)
                for _ in range(3):
                    self.stack.reset()
                    self.assertIn(self.cause(self.upload(), [REQUEST_LINE], API_PREFIX),
                                  expected)
                    self.assertEqual(self.api.requests, [])


class NamedAuthoritiesTest(CauseTestCase):
    """An upload API that names the authorities it accepts when it asks for
    the client certificate (OpenSslServer), under TLS 1.3 and 1.2: a
    certificate that none of them issued, nor any other certificate of its
    file, is named as such with them; its dates come first."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The server takes the upload API's place on its port.
        cls.stack.api.stop()

    def test_cause_names_the_authorities(self):
        host, port = stack.api_address(self.stack.api_base_url)
        root = '"CN=vantori local stack root CA,O=vantori local stack"'
        for version in ("tls1_3", "tls1_2"):
            server = OpenSslServer(self.stack.pki, port, host=host, version=version)
            self.addCleanup(server.stop)
            for name in ("untrusted", "chain-leaf", "expired"):
                with self.subTest(version=version, identity=name):
                    self.identity = self.stack.pki.client(name)
                    expected = rejection_causes(self.identity, named=root)
                    for _ in range(3):
                        self.assertIn(self.cause(self.upload(), [REQUEST_LINE], API_PREFIX),
                                      expected)
            server.stop()


class WithoutSessionTicketsTest(CauseTestCase):
    """An upload API that asks for the client certificate under TLS 1.3 and
    sends no session tickets, as some hardening guides advise: the run goes
    through as against one that sends them."""

    def test_upload_goes_through(self):
        self.addCleanup(setattr, self.api.context, "num_tickets", self.api.context.num_tickets)
        self.api.context.num_tickets = 0
        run = self.upload(b"no tickets")
        self.assertUploaded(run, b"no tickets")
        self.assertEqual(self.api.requests[0].tls_version, "TLSv1.3")
        self.assertIsNotNone(self.api.requests[0].client_subject)


class ConnectionEndTest(CauseTestCase):
    """An upload API whose connection ends under the exchange: in the TLS
    handshake or right after it, closed or reset. A server that asked for
    the client certificate and ended the connection right after the
    handshake, however, is said to have likely rejected it; ends in the
    handshake are faults of the connection, said as such. No run ends in a
    crash."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The enders take the upload API's place on its port.
        cls.stack.api.stop()

    def test_cause_says_how_it_ended(self):
        path = ("something on the path may have altered or dropped the data, such as a proxy "
                "or a TLS-inspecting firewall")
        reset = ("connection reset by peer", "forcibly closed", "connection was reset")
        rejected = [
            "the upload API closed the connection right after the TLS handshake in which it "
            "asked for the client certificate \"CN=", "most likely it rejected the "
            "certificate; the usual reasons are", "the certificate is valid from "]
        facts_of = {
            "reset in handshake": ["the connection was reset during the TLS handshake (",
                                   reset, path],
            "close in handshake": ["the connection was closed during the TLS handshake; " +
                                   path],
            # A server that closes a connection whose request it has not
            # read resets it: a reset says no more than a close.
            "reset after handshake": rejected,
            "close after handshake": rejected,
            # The request meets the close, or the reset, or both.
            "close, then reset": rejected,
        }
        host, port = stack.api_address(self.stack.api_base_url)
        for how in stack.ConnectionEnder.HOWS:
            with self.subTest(how):
                # Under wine a reset reaches the program as the end of the
                # data most of the time, as a reset now and then: the tool
                # says what the system told it.
                seen = [how]
                if WINDOWS and how.startswith("reset"):
                    seen.append(how.replace("reset", "close"))
                ender = stack.ConnectionEnder(self.stack.pki, how, port=port, host=host)
                try:
                    for _ in range(3):
                        cause = self.cause(self.upload(), [REQUEST_LINE], API_PREFIX)
                        self.assertTrue(any(names(cause, *facts_of[s]) for s in seen), cause)
                        if how.endswith("in handshake"):
                            self.assertNotIn("certificate", cause)
                finally:
                    ender.stop()


class DamagedDataTest(CauseTestCase):
    """A byte of the upload API's TLS data changed on the way, through a
    relay on the base URL's port: a fault of the path, never the client
    certificate's, and every alert by its name."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The relay takes the upload API's place on its port.
        cls.stack.api.stop()
        cls.api = stack.UploadApi(stack.server_context(cls.stack.pki, "required"),
                                  cls.stack.s3)
        cls.addClassCleanup(cls.api.stop)
        host, port = stack.api_address(cls.stack.api_base_url)
        cls.relay = FaultRelay((cls.api.host, cls.api.port), host=host, port=port)
        cls.addClassCleanup(cls.relay.stop)

    def test_cause_says_the_data_arrived_damaged(self):
        path = ("; something on the path may have altered or dropped the data, such as a proxy "
                "or a TLS-inspecting firewall")
        # How many bytes the client sends, which its TLS library's handshake
        # decides: the request's last record ends them, but for the 24 bytes
        # of a close_notify that may follow.
        self.relay.arm(None)
        self.assertEqual(self.upload().status, 0)
        sent = self.relay.connections[0].carried[UP]
        cases = [
            # In the server's encrypted handshake: the client finds it.
            (Fault("flip", DOWN, 300, mask=0x01),
             'the TLS data from the upload API arrived damaged or was not TLS (the client sent '
             'the TLS alert "bad record MAC")' + path),
            # In the request's last record: the server finds it.
            (Fault("flip", UP, sent - 100, mask=0x01),
             'the upload API received damaged TLS data (TLS alert "bad record MAC")' + path),
        ]
        for fault, expected in cases:
            with self.subTest(str(fault)):
                self.relay.arm(fault)
                cause = self.cause(self.upload(), [REQUEST_LINE], API_PREFIX)
                self.assertEqual(cause, expected)
                self.assertTrue(self.relay.connections[0].fired)


class ClientCertificateDatesTest(CauseTestCase):
    """The upload API here asks for no client certificate: the failure is
    another, and the cause still tells about the certificate's dates."""

    client_auth = "none"

    def test_dates_in_any_failure_of_the_api_request(self):
        cases = [
            ("expired", ["the client certificate expired on ", "valid from "]),
            ("future", ["the client certificate is not valid before ", "valid from "]),
            ("ecdsa", None),
        ]
        for name, facts in cases:
            with self.subTest(name):
                self.stack.reset()
                self.identity = self.stack.pki.client(name)
                self.api.respond(Reply(raw=b""))
                cause = self.cause(self.upload(), [REQUEST_LINE], API_PREFIX)
                if facts is None:
                    self.assertNotIn("client certificate", cause)
                else:
                    self.assertNames(cause, *facts)

    def test_dates_beside_an_answer_of_the_upload_api(self):
        """An error answer's text is the server's: the dates go on a WARNING
        line before the ERROR line."""
        self.identity = self.stack.pki.client("expired")
        self.api.respond(Reply(403, b"forbidden"))
        run = self.upload()
        messages = run.messages()
        self.assertEqual(run.status, 1)
        self.assertEqual(messages[0], REQUEST_LINE)
        self.assertTrue(messages[1].startswith("WARNING: the client certificate expired on "),
                        messages)
        self.assertEqual(messages[2:],
                         ["ERROR: request presigned URL: upload API returned 403: forbidden"])
        # Within its dates: no warning.
        self.identity = self.stack.pki.client("ecdsa")
        run = self.upload()
        self.assertFails(run, [REQUEST_LINE,
                               "ERROR: request presigned URL: upload API returned 403: forbidden"])


class UploadTimeLimitTest(CauseTestCase):
    @unittest.skipUnless(os.environ.get("VANTORI_E2E_SLOW"),
                         "lasts five minutes: set VANTORI_E2E_SLOW=1")
    def test_cause_says_how_the_limit_is_made(self):
        """-timeout 0 still gives the upload 300 seconds; the cause says
        how the limit comes about."""
        put = self.server()
        put.respond(Reply(delay=330))
        self.answer_with(self.scripted_url(put))
        axf = self.write("app.axf", b"slow")
        run = run_tool(upload_args(axf, self.identity) + ["-timeout=0"], env=self.env(),
                       cwd=self.tmp, timeout=400)
        cause = self.cause(run, FAILED_PUT_LINES, PUT_PREFIX)
        self.assertNames(cause, "time limit of 300s exceeded",
                         "five times -timeout seconds, at least 300", "a larger -timeout")


class ProxyFailureTest(CauseTestCase):
    def test_cause_names_the_proxy_and_its_variable(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            port = holder.getsockname()[1]
        dead = f"127.0.0.1:{port}"
        cases = [
            ("HTTPS_PROXY", "HTTPS_PROXY", f"http://{dead}", f"http://{dead}"),
            ("https_proxy with user information", "https_proxy",
             f"http://builder:s3cr3t@{dead}", f"http://{dead}"),
        ]
        for name, variable, value, shown in cases:
            with self.subTest(name):
                self.stack.reset()
                self.answer_with(self.s3.presign_put("firmware/proxied.axf"))
                run = self.upload(env=clean_env(**self.stack.env(), **{variable: value}))
                cause = self.cause(run, FAILED_PUT_LINES, PUT_PREFIX)
                # Windows has one variable whatever the letter case of its name.
                self.assertNames(cause, "proxy " + shown,
                                 "from " + (variable.upper() if WINDOWS else variable))
                self.assertNotIn("s3cr3t", run.stderr.decode())
                self.assertNotIn("builder", run.stderr.decode())


if __name__ == "__main__":
    unittest.main()
