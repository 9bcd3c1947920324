"""`openssl s_server` from Debian's openssl package: a mutual-TLS front end
that, unlike Python's ssl module, names the authorities it accepts in its
certificate request. s_server hands the certificates of its -CAfile to
SSL_CTX_set_client_CA_list (apps/s_server.c), and OpenSSL sends their
subjects in the CertificateRequest: under TLS 1.3 in its
certificate_authorities extension. With -Verify and -verify_return_error it
requires a client certificate and rejects one it cannot verify with an
alert; with -www it answers a request with a status page, so it never reads
standard input."""

import shutil
import subprocess
import threading


class OpenSslServer:
    """s_server on host:port with the stack's server certificate, asking
    for a client certificate from the stack's root CA, which it names.
    version: "tls1_2" or "tls1_3" to allow only that one. Ends by itself
    after `lifetime` seconds at the latest."""

    def __init__(self, pki, port, host="127.0.0.1", version=None, lifetime=600.0):
        openssl = shutil.which("openssl")
        if openssl is None:
            raise OSError("no openssl on the PATH for s_server")
        command = ["timeout", str(lifetime), openssl, "s_server", "-www",
                   "-accept", f"{host}:{port}", "-cert", pki.server_cert,
                   "-key", pki.server_key, "-CAfile", pki.ca_file, "-Verify", "2",
                   "-verify_return_error"] + (["-" + version] if version else [])
        self._process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         text=True)
        # It says ACCEPT once it listens.
        for line in self._process.stdout:
            if line.strip() == "ACCEPT":
                break
        else:
            self._process.wait()
            raise OSError(f"openssl s_server did not start: exit status "
                          f"{self._process.returncode}")
        # What it says of each connection is read and dropped, so that it
        # never waits on a full pipe.
        self._drain = threading.Thread(target=self._process.stdout.read, daemon=True)
        self._drain.start()

    def stop(self):
        # timeout hands the signal on to s_server.
        self._process.terminate()
        self._process.wait()
        self._drain.join(timeout=5)
        self._process.stdout.close()
