"""Certificate and key text mangled on its way into a CI secret or a file:
escaped line breaks, base64 of the PEM file, DER. The run fails as before,
with the same prefix; the cause says what the input looks like and what to
do, and never quotes it."""

import base64
import json
import os
import subprocess
import unittest

from harness import TempDirTestCase, clean_env, run_tool

USING_CERT = "Using certificate data from env var / JSON config"
USING_KEY = "Using key data from env var / JSON config"
PREFIX = "ERROR: load cert/key pair: no PEM data found in "


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, check=True).stdout


class PastedCredentialsTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.cert = os.path.join(self.tmp, "client.crt")
        self.key = os.path.join(self.tmp, "client.key")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", self.key, "-out", self.cert, "-subj", "/CN=pasted", "-days", "1")
        with open(self.cert) as f:
            self.cert_pem = f.read()
        with open(self.key) as f:
            self.key_pem = f.read()
        self.axf = self.write("app.axf", b"firmware")
        self.tmpdir = os.path.join(self.tmp, "tmpdir")
        os.mkdir(self.tmpdir)

    def args(self, *extra):
        return ["-customer_id=1", "-application_id=2", "-device_type=dev", "-version=1.0",
                "-git_hash=abc", "-branch=main", "-file=" + self.axf, *extra]

    def test_causes_name_the_mangling_and_the_fix(self):
        escaped_cert = self.cert_pem.replace("\n", "\\n")
        der_cert = self.write("client.der", openssl("x509", "-in", self.cert, "-outform", "DER"))
        config = self.write("config.json", json.dumps(dict(
            customer_id=1, application_id=2, device_type="dev", version="1.0", git_hash="abc",
            branch="main", file=self.axf, cert_data=escaped_cert, key_data=self.key_pem)))
        cases = [
            # (what, arguments, environment, lines before the error, input, facts of the cause)
            ("escaped line breaks in the environment", self.args("-key_path=" + self.key),
             dict(VANTORI_CERT_DATA=escaped_cert), [USING_CERT], "certificate input",
             ["\\n where line breaks belong", "printf '%b'"]),
            ("escaped line breaks in the JSON file", ["-json=" + config], {},
             ["Loaded config from " + config, USING_CERT, USING_KEY], "certificate input",
             ["\\n where line breaks belong"]),
            ("base64 of the key file", self.args("-cert_path=" + self.cert),
             dict(VANTORI_KEY_DATA=base64.b64encode(self.key_pem.encode()).decode()),
             [USING_KEY], "key input", ["PEM file encoded in base64", "base64 -d"]),
            ("base64 body without its lines", self.args("-key_path=" + self.key),
             dict(VANTORI_CERT_DATA="".join(self.cert_pem.splitlines()[1:-1])), [USING_CERT],
             "certificate input", ["without its BEGIN and END lines"]),
            ("DER certificate file", self.args("-cert_path=" + der_cert, "-key_path=" + self.key),
             {}, [], "certificate input",
             ["DER", "openssl x509 -inform DER -in cert.der -out cert.pem"]),
        ]
        for what, args, env, lines, input_name, facts in cases:
            with self.subTest(what):
                run = run_tool(args, env=clean_env(TMPDIR=self.tmpdir, **env), cwd=self.tmp)
                self.assertEqual(run.status, 1)
                messages = run.log_messages()
                self.assertEqual(messages[:-1], lines)
                self.assertTrue(messages[-1].startswith(PREFIX + input_name + ": it "),
                                messages[-1])
                for fact in facts:
                    self.assertIn(fact, messages[-1])
                # The input is never quoted, in any of its forms.
                for line in self.cert_pem.splitlines()[1:-1] + self.key_pem.splitlines()[1:-1]:
                    self.assertNotIn(line[:16].encode(), run.stderr)
                self.assertEqual(os.listdir(self.tmpdir), [])


if __name__ == "__main__":
    unittest.main()
