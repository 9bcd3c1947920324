"""The two-step upload through the real binary, against the local stack:
the request to the upload API, the answers it may give, the PUT to the
presigned URL and what the storage may answer, the log and exit status of
each. Redirects, time limits and proxies are in test_transport.py."""

import os
import re
import shutil
import subprocess
import unittest

from harness import (API_BASE_URL, FAILED_PUT_LINES, REQUEST_LINE, SECRET_QUERY, SUCCESS_LINES,
                     CLIENT_HEADERS, QEMU, WINDOWS, StackTestCase, clean_env, stack)

Reply = stack.Reply


class UploadTestCase(StackTestCase):
    def assertRequestHeaders(self, request, content_type, body):
        names = request.header_names()
        self.assertEqual(request.header("Content-Type"), content_type)
        self.assertEqual(request.header("Content-Length"), str(len(body)))
        self.assertEqual(request.header("Accept-Encoding"), "gzip")
        self.assertEqual(names.count("content-type"), 1)
        self.assertEqual(names.count("content-length"), 1)
        self.assertLessEqual(set(names), CLIENT_HEADERS | {"content-type", "content-length"})
        self.assertNotIn("expect", names)
        self.assertNotIn("transfer-encoding", names)
        self.assertEqual(request.body, body)


class SuccessTest(UploadTestCase):
    def test_file_lands_byte_for_byte(self):
        document = (b'{"customer_id":1042,"application_id":7,"device_type":"sensor-v2",'
                    b'"git_hash":"3f9c2e1","version_number":"1.4.0","branch":"main"}')
        for name, data in [("3 MiB", os.urandom(3 << 20)), ("empty", b""), ("one byte", b"\0")]:
            with self.subTest(name):
                self.stack.reset()
                run = self.upload(data)
                self.assertUploaded(run, data)
                self.assertEqual(len(self.api.requests), 1)
                request = self.api.requests[0]
                self.assertEqual((request.method, request.target), ("POST", "/upload"))
                self.assertRequestHeaders(request, "application/json", document)
                self.assertEqual(request.client_subject, self.identity.subject)
                # HTTP/1.1 only, and no protocol announced in the handshake.
                self.assertEqual(request.version, "HTTP/1.1")
                self.assertIsNone(request.alpn)

    def test_document_as_sent(self):
        """Escapes, a negative and a hexadecimal identifier, an invalid byte."""
        metadata = dict(customer_id="-5", application_id="0x10", device_type='a<b>&"c\\d\te',
                        git_hash="\u00e9/x\x1b", version="1.0\u2028\udcff", branch="feat/\u00fc")
        run = self.upload(b"x", **metadata)
        self.assertUploaded(run, b"x")
        # On Windows the invalid byte arrives as U+FFFD already: the command
        # line is UTF-16.
        replaced = b"\xef\xbf\xbd" if WINDOWS else b"\\ufffd"
        self.assertEqual(self.api.requests[0].body,
                         b'{"customer_id":-5,"application_id":16,'
                         b'"device_type":"a\\u003cb\\u003e\\u0026\\"c\\\\d\\te",'
                         b'"git_hash":"\xc3\xa9/x\\u001b","version_number":"1.0\\u2028' + replaced
                         + b'","branch":"feat/\xc3\xbc"}')

    def test_trust_from_ssl_cert_dir(self):
        """SSL_CERT_DIR names a directory of hashed certificates, as
        OpenSSL's c_rehash makes them; it serves both exchanges."""
        certs = os.path.join(self.tmp, "certs")
        os.mkdir(certs)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in",
                                 self.stack.pki.ca_file], capture_output=True, check=True)
        shutil.copy(self.stack.pki.ca_file,
                    os.path.join(certs, digest.stdout.decode().strip() + ".0"))
        run = self.upload(b"trusted", env=clean_env(SSL_CERT_DIR=certs))
        self.assertUploaded(run, b"trusted")

    def test_put_request_as_sent(self):
        """The PUT goes to the presigned URL exactly as issued (no
        normalisation, no re-encoding), with exactly its headers, the whole
        file and no client certificate, though the server asks for one."""
        put = self.server(client_auth="optional")
        path = "/bucket/./a/../b%2Fc%20d/firmware.axf"
        self.answer_with(self.scripted_url(put, path))
        for name, data in [("2 MiB", os.urandom(2 << 20)), ("empty", b"")]:
            with self.subTest(name):
                put.reset()
                run = self.upload(data)
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertEqual(len(put.requests), 1)
                request = put.requests[0]
                self.assertEqual((request.method, request.target),
                                 ("PUT", path + "?" + SECRET_QUERY))
                self.assertRequestHeaders(request, "application/octet-stream", data)
                self.assertIsNone(request.client_subject)
                self.assertEqual(request.alpn, "http/1.1")

    def test_api_answers_that_work(self):
        key = "firmware/scripted.axf"
        url = self.s3.presign_put(key)
        document = '{"presigned_url":"%s","s3_key":"%s"}' % (url, key)
        cases = [
            ("extra members, nested", Reply.json({"note": {"a": [1, {"b": None}]}, "n": 5,
                                                  "presigned_url": url, "s3_key": key})),
            ("keys in capitals", Reply.json({"PRESIGNED_URL": url, "S3_Key": key})),
            ("last occurrence wins",
             Reply.json('{"presigned_url":"http://127.0.0.1:9/wrong?%s","presigned_url":"%s"}'
                        % (SECRET_QUERY, url))),
            ("null s3_key", Reply.json({"presigned_url": url, "s3_key": None})),
            ("escaped slashes, white space",
             Reply.json(' \r\n\t{ "presigned_url" : "%s" } \n' % url.replace("/", "\\/"))),
            ("gzip", Reply.gzip(document.encode())),
            ("text/html content type", Reply(200, document.encode(),
                                             [("Content-Type", "text/html")])),
            ("connection lost after the document",
             Reply(200, document.encode() + b" " * 100, cut_after=len(document))),
        ]
        for name, reply in cases:
            with self.subTest(name):
                self.stack.reset()
                self.s3.delete_all()
                self.api.respond(reply)
                run = self.upload(b"scripted answer")
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertEqual(run.status, 0)
                self.assertEqual(self.s3.get(key), b"scripted answer")

    def test_storage_answers_that_work(self):
        put = self.server()
        self.answer_with(self.scripted_url(put))
        cases = [
            ("200 with a body", Reply(200, b"<xml>whatever</xml>")),
            ("200 cut off in the body", Reply(200, b"x" * 100, cut_after=5)),
            ("200 gzip", Reply.gzip(b"<ok/>", content_type="application/xml")),
        ]
        for name, reply in cases:
            with self.subTest(name):
                put.reset()
                put.respond(reply)
                run = self.upload(b"abc")
                self.assertEqual(run.messages(), SUCCESS_LINES)
                self.assertEqual(run.status, 0)
                self.assertEqual(len(put.requests), 1)


class LongAnswerTest(UploadTestCase):
    """At most 1 MiB of an answer's body is kept, counted after gzip
    inflation; reading stops there and the bytes received stand, whatever
    the server goes on sending. A head without end is no answer. Memory
    stays bounded whatever a server sends. The servers' endless answers end
    by themselves after 2 GiB."""

    LIMIT = 1 << 20
    # The most memory a run may take, whatever the answers (the file here is
    # a few bytes).
    MEMORY_LIMIT = 64 << 20
    ENDLESS_BODY = b"x" * (1 << 16)
    # One header line that never ends; header lines that never end.
    ENDLESS_LINE = (b"HTTP/1.1 200 OK\r\nX-Fill: ", b"x" * (1 << 16))
    ENDLESS_LINES = (b"HTTP/1.1 200 OK\r\n", b"X-Fill: %s\r\n" % (b"x" * 100) * 600)
    BOMB = b"d" * (256 << 20)

    def assertBounded(self, server, run):
        """The tool stopped reading soon after the limit, and its memory
        stayed bounded."""
        self.assertTrue(all(sent < (64 << 20) for sent in server.streamed), server.streamed)
        # Not measured under an emulator (harness.run_tool).
        if not WINDOWS and not QEMU:
            self.assertLess(run.peak_memory, self.MEMORY_LIMIT)

    def upload(self, data=b"firmware", **kwargs):
        return super().upload(data, measure_memory=True, **kwargs)

    def test_api_answers(self):
        """Cut short, the answer fails to decode; a head without end fails
        the exchange. No time limit (-timeout=0) stops the reading."""
        parse = "ERROR: request presigned URL: parse upload API response: "
        post = "ERROR: request presigned URL: POST to upload API: "
        cases = [
            # (name, reply, error prefix)
            ("endless body", Reply(200, b'{"presigned_url":', endless=self.ENDLESS_BODY), parse),
            ("gzip bomb", Reply.gzip(b'{"presigned_url":"' + self.BOMB), parse),
            ("endless header line", Reply(raw=self.ENDLESS_LINE[0], endless=self.ENDLESS_LINE[1]),
             post),
            ("endless header lines",
             Reply(raw=self.ENDLESS_LINES[0], endless=self.ENDLESS_LINES[1]), post),
        ]
        for name, reply, error in cases:
            with self.subTest(name):
                self.stack.reset()
                self.api.respond(reply)
                run = self.upload(extra=["-timeout=0"])
                self.assertFails(run, [REQUEST_LINE], error)
                self.assertBounded(self.api, run)

    def test_storage_answers(self):
        """A 200 stays a success however long its body; an error answer is
        quoted up to the limit, counted after gzip inflation."""
        put = self.server()
        self.answer_with(self.scripted_url(put))
        refused = "ERROR: upload file to S3: upload failed: 403 - "
        no_answer = "ERROR: upload file to S3: PUT request: "
        cases = [
            # (name, reply, error prefix: None for success)
            ("endless 200", Reply(200, endless=self.ENDLESS_BODY), None),
            ("endless 403", Reply(403, endless=self.ENDLESS_BODY), refused),
            ("403, gzip bomb", Reply.gzip(self.BOMB, status=403), refused),
            ("endless header line", Reply(raw=self.ENDLESS_LINE[0], endless=self.ENDLESS_LINE[1]),
             no_answer),
            ("endless header lines",
             Reply(raw=self.ENDLESS_LINES[0], endless=self.ENDLESS_LINES[1]), no_answer),
        ]
        for name, reply, error in cases:
            with self.subTest(name):
                put.reset()
                put.respond(reply)
                run = self.upload(b"firmware")
                if error is None:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                else:
                    self.assertFails(run, FAILED_PUT_LINES, error)
                    if error == refused:
                        self.assertEqual(len(run.messages()[-1]), len(error) + self.LIMIT)
                self.assertBounded(put, run)


class ApiFailureTest(UploadTestCase):
    def test_answers_that_fail(self):
        url = self.s3.presign_put("firmware/never.axf")
        valid = '{"presigned_url":"%s","s3_key":"k"}' % url
        html = b"<!DOCTYPE html>\n<html><body>Service Unavailable</body></html>\n"
        missing = "request presigned URL: response missing presigned_url: "
        parse = "ERROR: request presigned URL: parse upload API response: "
        no_answer = "ERROR: request presigned URL: POST to upload API: "
        post = 'request presigned URL: POST to upload API: POST "%s/upload": ' % (
            API_BASE_URL.rstrip("/"))
        # A URL quoted in an error shows its scheme, host and path only.
        self.urls.append(url)
        shown = url.split("?")[0]
        escaped = url.replace("/", "\\/").replace("&", "\\u0026")
        cases = [
            # (name, reply, whole error line or None, prefix of it)
            ("201", Reply.json(valid, status=201),
             "request presigned URL: upload API returned 201: "
             '{"presigned_url":"%s","s3_key":"k"}' % shown, None),
            ("500 with an escaped URL", Reply.json('{"retry":"%s"}' % escaped, status=500),
             "request presigned URL: upload API returned 500: "
             '{"retry":"%s"}' % shown.replace("/", "\\/"), None),
            ("500 with terminal controls", Reply(500, b"\x1b[2J\x1b[31mdown\x1b[0m\r\x7f\tnow"),
             "request presigned URL: upload API returned 500: "
             "\\x1b[2J\\x1b[31mdown\\x1b[0m\\x0d\\x7f\tnow", None),
            ("URL elsewhere, user information",
             Reply.json({"presigned_url": None, "upload_url": url.replace("//", "//u:p@", 1)}),
             missing + '{"presigned_url": null, "upload_url": "%s"}' % shown, None),
            ("missing, a carriage return", Reply.json('{\r"presigned_url":null}'),
             missing + '{\\x0d"presigned_url":null}', None),
            ("500 with text", Reply(500, b"internal error"),
             "request presigned URL: upload API returned 500: internal error", None),
            ("404 empty", Reply(404),
             "request presigned URL: upload API returned 404: ", None),
            ("503 HTML", Reply(503, html, [("Content-Type", "text/html")]),
             "request presigned URL: upload API returned 503: " + html.decode().rstrip("\n"),
             None),
            ("500 cut off", Reply(500, b"0123456789abcdefghij", cut_after=10),
             "request presigned URL: upload API returned 500: 0123456789", None),
            ("empty object", Reply.json("{}"), missing + "{}", None),
            ("empty URL", Reply.json('{"presigned_url":""}'),
             missing + '{"presigned_url":""}', None),
            ("null URL", Reply.json('{"presigned_url":null,"s3_key":"k"}'),
             missing + '{"presigned_url":null,"s3_key":"k"}', None),
            ("top-level null", Reply.json("null"), missing + "null", None),
            ("HTML page", Reply(200, html, [("Content-Type", "text/html")]), None, parse),
            ("empty body", Reply(200, b""), None, parse),
            ("array", Reply.json("[]"), None, parse),
            ("number under s3_key", Reply.json('{"presigned_url":"%s","s3_key":7}' % url),
             None, parse),
            ("object under presigned_url", Reply.json('{"presigned_url":{"u":"%s"}}' % url),
             None, parse),
            ("trailing text", Reply.json(valid + " and more"), None, parse),
            ("two documents", Reply.json(valid + valid), None, parse),
            ("not HTTP", Reply(raw=b"SSH-2.0-OpenSSH_9.2\r\n\r\n"), None, no_answer),
            ("closed without an answer", Reply(raw=b""),
             post + "the upload API closed the connection without answering", None),
            # A head that never ended is no answer, whatever it began with.
            ("head cut off", Reply(raw=b"HTTP/1.1 200 OK\r\nServer:"),
             post + "the upload API closed the connection before the answer's head was complete",
             None),
        ]
        for name, reply, line, prefix in cases:
            with self.subTest(name):
                self.stack.reset()
                self.api.respond(reply)
                run = self.upload()
                if line is not None:
                    self.assertFails(run, [REQUEST_LINE, "ERROR: " + line])
                else:
                    self.assertFails(run, [REQUEST_LINE], prefix)
                self.assertNotIn(b"\x1b", run.stderr)
                # Asked once, never retried, nothing sent to the storage.
                self.assertEqual(len(self.api.requests), 1)
                self.assertEqual(self.s3.get("firmware/never.axf"), None)

    def test_server_not_trusted(self):
        """Without SSL_CERT_FILE the stack's certificate authority is
        unknown: the API's certificate fails verification."""
        run = self.upload(env=clean_env())
        self.assertFails(run, [REQUEST_LINE], "ERROR: request presigned URL: POST to upload API: ")
        self.assertEqual(self.api.requests, [])


class StorageFailureTest(UploadTestCase):
    def test_answers_that_fail(self):
        put = self.server()
        self.answer_with(self.scripted_url(put))
        error_document = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>AccessDenied'
                          b'</Code><Message>Request has expired</Message></Error>')
        prefix = "ERROR: upload file to S3: "
        secret_url = "https://user:pw@s3.example/bucket/firmware.axf?" + SECRET_QUERY
        cases = [
            ("403 with an error document", Reply(403, error_document,
                                                 [("Content-Type", "application/xml")]),
             "upload failed: 403 - " + error_document.decode(), None),
            ("403 quoting the URL", Reply(403, b"Denied: %s (expired)" % secret_url.encode()),
             "upload failed: 403 - Denied: https://s3.example/bucket/firmware.axf (expired)", None),
            ("403 with an error document quoting the URL",
             Reply(403, b"<Error><Code>AccessDenied</Code><Url>%s</Url></Error>"
                   % secret_url.replace("&", "&amp;").encode()),
             "upload failed: 403 - <Error><Code>AccessDenied</Code></Error> (left out: Url, "
             "which can repeat the signed request)", None),
            ("403 SignatureDoesNotMatch", Reply(403, self.signature_mismatch(put)),
             "upload failed: 403 - <Error><Code>SignatureDoesNotMatch</Code><Message>The "
             "request signature we calculated does not match the signature you provided. Check "
             "your key and signing method.</Message><RequestId>4442587FB7D0A2F9</RequestId>"
             "<HostId>eW91IGZvdW5kIGl0</HostId></Error> (left out: AWSAccessKeyId, "
             "StringToSign, SignatureProvided, StringToSignBytes, CanonicalRequest, "
             "CanonicalRequestBytes, which can repeat the signed request)", None),
            ("403 with an error document of another form",
             Reply(403, b"<Error><Code>SignatureDoesNotMatch</Code><Details><SignatureProvided>"
                   b"5ec7e75ec7e7</SignatureProvided></Details></Error>"),
             "upload failed: 403 - (an XML error document that is not a flat list of elements, "
             "left out: it can repeat the signed request)", None),
            ("400 with terminal controls", Reply(400, b"\x1b[1A\x1b[2Kbad\x00request"),
             "upload failed: 400 - \\x1b[1A\\x1b[2Kbad\\x00request", None),
            ("redirect to a Location with terminal controls",
             Reply.redirect(307, "http://[::1\x1b[8m/x"), None,
             'PUT request: PUT "%s": redirect to a Location that is not a URL '
             '"http://[::1\\x1b[8m/x": ' % put.url("/bucket/firmware.axf")),
            ("204", Reply(204), "upload failed: 204 - ", None),
            ("201", Reply(201, b"created"), "upload failed: 201 - created", None),
            ("500 cut off", Reply(500, b"0123456789", cut_after=4),
             "upload failed: 500 - 0123", None),
            ("not HTTP", Reply(raw=b"\x16\x03\x01garbage\r\n\r\n"), None, "PUT request: "),
            ("closed without an answer", Reply(raw=b""), 'PUT request: PUT "%s": the storage '
             "closed the connection without answering" % put.url("/bucket/firmware.axf"), None),
            ("head cut off", Reply(raw=b"HTTP/1.1 200 OK\r\nServer:"),
             'PUT request: PUT "%s": the storage closed the connection before the answer\'s head '
             "was complete" % put.url("/bucket/firmware.axf"), None),
        ]
        for name, reply, line, cause in cases:
            with self.subTest(name):
                put.reset()
                put.respond(reply)
                run = self.upload(b"abc")
                if line is not None:
                    self.assertFails(run, FAILED_PUT_LINES + [prefix + line])
                else:
                    self.assertFails(run, FAILED_PUT_LINES, prefix + cause)
                self.assertNotIn(b"\x1b", run.stderr)
                # The signature, the credential, the string to sign.
                for secret in (b"5ec7e75ec7e7", b"e2e%2F20261216", b"aws4_request"):
                    self.assertNotIn(secret, run.stderr)
                self.assertEqual(len(put.requests), 1)

    @staticmethod
    def signature_mismatch(put):
        """S3's answer to a presigned PUT whose signature does not match, for
        the URL of scripted_url on `put`: an <Error> element with Code,
        Message, RequestId and HostId (the form that the Amazon S3 API
        Reference gives every error, "Error responses"), and the details that
        S3 adds for SignatureDoesNotMatch: the access key, the string to
        sign, the signature provided and the canonical request, with their
        bytes in hexadecimal. moto's server checks no signature of a
        presigned URL, and its own SignatureDoesNotMatch carries Code and
        Message alone. Values made up, the query the test's own."""
        signature = SECRET_QUERY.split("&")[0].split("=")[1]
        credential = SECRET_QUERY.split("&")[1].split("=")[1]
        string_to_sign = ("AWS4-HMAC-SHA256\n20261216T101500Z\n"
                          "20261216/us-east-1/s3/aws4_request\n9e1d")
        canonical = (f"PUT\n/bucket/firmware.axf\nX-Amz-Algorithm=AWS4-HMAC-SHA256&amp;"
                     f"X-Amz-Credential={credential}&amp;X-Amz-Date=20261216T101500Z&amp;"
                     f"X-Amz-Expires=900&amp;X-Amz-SignedHeaders=host\n"
                     f"host:127.0.0.1:{put.port}\n\nhost\nUNSIGNED-PAYLOAD")
        hexadecimal = " ".join(f"{b:02x}" for b in canonical.encode())
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch'
                "</Code><Message>The request signature we calculated does not match the "
                "signature you provided. Check your key and signing method.</Message>"
                f"<AWSAccessKeyId>e2e</AWSAccessKeyId><StringToSign>{string_to_sign}"
                f"</StringToSign><SignatureProvided>{signature}</SignatureProvided>"
                f"<StringToSignBytes>{' '.join(f'{b:02x}' for b in string_to_sign.encode())}"
                f"</StringToSignBytes><CanonicalRequest>{canonical}</CanonicalRequest>"
                f"<CanonicalRequestBytes>{hexadecimal}</CanonicalRequestBytes>"
                "<RequestId>4442587FB7D0A2F9</RequestId><HostId>eW91IGZvdW5kIGl0</HostId>"
                "</Error>").encode()

    def test_early_answers(self):
        """A server (a storage service, a proxy, a middlebox) that answers as
        soon as the PUT's headers arrive. A 200 counts only when it came
        after the whole file went out, whatever happens next; any other
        status keeps its own error."""
        data = os.urandom(30 << 20)
        put = self.server()
        self.answer_with(self.scripted_url(put))
        document = b"<Error><Code>SignatureDoesNotMatch</Code></Error>"
        # The cause, and how much of the file went out.
        cut_short = re.compile(
            r'ERROR: upload file to S3: PUT request: PUT "https://127\.0\.0\.1:\d+'
            r'/bucket/firmware\.axf": .+\((?:answered 200 when )?(\d+) of 31457280 bytes '
            r'(?:were )?sent\)$')
        answered_early = re.compile(
            r'ERROR: upload file to S3: PUT request: PUT "https://127\.0\.0\.1:\d+'
            r'/bucket/firmware\.axf": the storage answered before the whole file was sent '
            r'\(answered 200 when (\d+) of 31457280 bytes were sent\)$')
        cases = [
            # (name, reply, error line: None for success)
            ("200, 1 MiB read, then a reset",
             Reply(200, early=True, read_limit=1 << 20, reset=True), cut_short),
            ("403, read until the client stops sending",
             Reply(403, document, early=True),
             "ERROR: upload file to S3: upload failed: 403 - " + document.decode()),
            # The server reads on to the end: the 200 still came too early.
            ("200, the whole file read", Reply(200, b"fine", early=True), answered_early),
        ]
        for name, reply, error in cases:
            with self.subTest(name):
                put.reset()
                put.respond(reply)
                run = self.upload(data)
                # The server records the request once it stops reading.
                self.assertTrue(put.wait_for_requests(1))
                self.assertEqual(len(put.requests), 1)
                if error is None:
                    self.assertEqual(run.messages(), SUCCESS_LINES)
                    self.assertEqual(put.requests[0].body, data)
                elif isinstance(error, str):
                    self.assertFails(run, FAILED_PUT_LINES + [error])
                else:
                    self.assertFails(run, FAILED_PUT_LINES, "ERROR: upload file to S3: PUT ")
                    match = error.match(run.messages()[-1])
                    if match is None and reply.reset:
                        # The reset can end the send before libcurl has
                        # counted what it handed over (under wine always, on
                        # a loaded machine sometimes) and before the 200 is
                        # read: the failure is reported, without the counts.
                        self.assertIn("PUT request: ", run.messages()[-1])
                        continue
                    self.assertIsNotNone(match, run.messages()[-1])
                    self.assertLess(int(match.group(1)), len(data))

    def test_urls_that_are_refused(self):
        """Only http and https URLs are ever used: nothing is read from or
        written to a local file, and a URL that does not parse or reaches
        nothing fails without showing its query."""
        written = os.path.join(self.tmp, "written.axf")
        closed = self.server()
        closed_port = closed.port
        closed.stop()
        wrong_name = self.server(cert="wrong-name")
        redirect_to_file = self.server()
        redirect_to_file.respond(Reply.redirect(307, "file://" + written))
        put = "ERROR: upload file to S3: PUT request: "
        cases = [
            ("file URL", f"file://{written}?{SECRET_QUERY}", put),
            ("ftp URL", f"ftp://127.0.0.1:{closed_port}/firmware.axf?{SECRET_QUERY}", put),
            ("redirect to a file URL", self.scripted_url(redirect_to_file), put),
            ("nothing listening", f"https://127.0.0.1:{closed_port}/b/k?{SECRET_QUERY}", put),
            ("certificate for another name", self.scripted_url(wrong_name), put),
            ("not a URL", f"http://[::1/firmware.axf?{SECRET_QUERY}",
             "ERROR: upload file to S3: create PUT request: "),
        ]
        for name, url, prefix in cases:
            with self.subTest(name):
                self.answer_with(url)
                run = self.upload(b"must stay here")
                self.assertFails(run, FAILED_PUT_LINES, prefix)
                self.assertFalse(os.path.exists(written))

    def test_file_gone_after_the_check(self):
        """The AXF file is read when the upload begins: a file removed
        while the API answers gives the read error after "Uploading..."."""
        def remove_file(request):
            os.remove(self.axf)
            return self.api.presign(request)

        self.api.respond(remove_file)
        run = self.upload(b"gone")
        self.assertFails(run, FAILED_PUT_LINES,
                         f"ERROR: upload file to S3: read file {self.axf}: ")


if __name__ == "__main__":
    unittest.main()
