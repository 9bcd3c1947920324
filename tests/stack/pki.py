"""A throw-away PKI for the local stack, made at run time in a directory of
the caller's choosing (a temporary one): nothing here is ever committed.

- root CA, trusted by the servers for client certificates and by the tool
  (through SSL_CERT_FILE) for server certificates;
- the servers' certificate for localhost, 127.0.0.1 and ::1;
- a server certificate whose name matches none of them (verification test);
- client identities signed by the root: RSA (PKCS#1 key), ECDSA P-256
  (SEC 1 key), Ed25519 (PKCS#8 key);
- a client identity signed by an intermediate CA that the servers do not
  know: its certificate file holds the client certificate, then the
  intermediate ("chain"); "chain-leaf" is the same without the intermediate;
- a client identity from a CA that nobody trusts ("untrusted");
- client identities signed by the root whose dates have passed ("expired")
  or not begun ("future");
- a server certificate for the loopback names from a CA that nobody trusts
  (`untrusted_server_cert`, with the servers' key).
"""

import datetime
import ipaddress
import os
from dataclasses import dataclass

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

CLIENT_NAMES = ("rsa", "ecdsa", "ed25519", "chain", "chain-leaf", "untrusted", "expired",
                "future")


@dataclass(frozen=True)
class Identity:
    """A certificate file and a key file, both PEM."""
    name: str
    cert: str
    key: str
    subject: str  # the client certificate's common name

    def cert_pem(self):
        with open(self.cert) as f:
            return f.read()

    def key_pem(self):
        with open(self.key) as f:
            return f.read()


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "vantori local stack"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _ec_key():
    return ec.generate_private_key(ec.SECP256R1())


def _certificate(subject, public_key, issuer, issuer_key, *, ca=False, path_length=None,
                 usage=None, names=(), valid=(-1 / 24, 2)):
    """valid: the first and last day of validity, in days from now."""
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    builder = (x509.CertificateBuilder()
               .subject_name(_name(subject))
               .issuer_name(issuer)
               .public_key(public_key)
               .serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=valid[0]))
               .not_valid_after(now + datetime.timedelta(days=valid[1]))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=path_length),
                              critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key),
                              critical=False))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=True, content_commitment=False,
                          key_encipherment=False, data_encipherment=False, key_agreement=False,
                          key_cert_sign=True, crl_sign=True, encipher_only=False,
                          decipher_only=False), critical=True)
    else:
        builder = builder.add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
    if names:
        builder = builder.add_extension(x509.SubjectAlternativeName(list(names)), critical=False)
    algorithm = None if isinstance(issuer_key, ed25519.Ed25519PrivateKey) else hashes.SHA256()
    return builder.sign(issuer_key, algorithm)


def _pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def _key_pem(key, form):
    return key.private_bytes(serialization.Encoding.PEM, form, serialization.NoEncryption())


class Pki:
    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)

        root_key = _ec_key()
        root_name = _name("vantori local stack root CA")
        root = _certificate("vantori local stack root CA", root_key.public_key(), root_name,
                            root_key, ca=True, path_length=1)
        self.ca_file = self._write("ca.crt", _pem(root))

        server_key = _ec_key()
        loopback = [x509.DNSName("localhost"),
                    x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                    x509.IPAddress(ipaddress.ip_address("::1"))]
        server = _certificate("localhost", server_key.public_key(), root_name, root_key,
                              usage=ExtendedKeyUsageOID.SERVER_AUTH, names=loopback)
        self.server_cert = self._write("server.crt", _pem(server))
        self.server_key = self._write("server.key", _key_pem(server_key,
                                                             serialization.PrivateFormat.PKCS8))
        wrong = _certificate("wrong.invalid", server_key.public_key(), root_name, root_key,
                             usage=ExtendedKeyUsageOID.SERVER_AUTH,
                             names=[x509.DNSName("wrong.invalid")])
        self.wrong_name_cert = self._write("wrong-name.crt", _pem(wrong))
        other_root_key = _ec_key()
        other_root_name = _name("untrusted server CA")
        other_root = _certificate("untrusted server CA", other_root_key.public_key(),
                                  other_root_name, other_root_key, ca=True, path_length=1)
        untrusted_server = _certificate("localhost", server_key.public_key(), other_root_name,
                                        other_root_key, usage=ExtendedKeyUsageOID.SERVER_AUTH,
                                        names=loopback)
        # The server sends its root too, as many do.
        self.untrusted_server_cert = self._write("untrusted-server.crt",
                                                 _pem(untrusted_server) + _pem(other_root))

        self.clients = {}
        traditional = serialization.PrivateFormat.TraditionalOpenSSL
        pkcs8 = serialization.PrivateFormat.PKCS8
        for name, key, form in [("rsa", rsa.generate_private_key(65537, 2048), traditional),
                                ("ecdsa", _ec_key(), traditional),
                                ("ed25519", ed25519.Ed25519PrivateKey.generate(), pkcs8)]:
            cert = self._client_cert(name, key, root_name, root_key)
            self._add_client(name, [cert], key, form)

        intermediate_key = _ec_key()
        intermediate_name = _name("vantori local stack intermediate CA")
        intermediate = _certificate("vantori local stack intermediate CA",
                                    intermediate_key.public_key(), root_name, root_key, ca=True,
                                    path_length=0)
        chain_key = _ec_key()
        leaf = self._client_cert("chain", chain_key, intermediate_name, intermediate_key)
        self._add_client("chain", [leaf, intermediate], chain_key, pkcs8)
        self._add_client("chain-leaf", [leaf], chain_key, pkcs8)

        stranger_key = _ec_key()
        stranger_name = _name("untrusted CA")
        stranger_ca_key = _ec_key()
        stranger = self._client_cert("untrusted", stranger_key, stranger_name, stranger_ca_key)
        self._add_client("untrusted", [stranger], stranger_key, traditional)

        for name, valid in [("expired", (-30, -1)), ("future", (1, 30))]:
            key = _ec_key()
            cert = self._client_cert(name, key, root_name, root_key, valid)
            self._add_client(name, [cert], key, traditional)

    def _client_cert(self, name, key, issuer, issuer_key, valid=(-1 / 24, 2)):
        return _certificate("client-" + name, key.public_key(), issuer, issuer_key,
                            usage=ExtendedKeyUsageOID.CLIENT_AUTH, valid=valid)

    def _add_client(self, name, chain, key, form):
        cert = self._write(name + ".crt", b"".join(_pem(c) for c in chain))
        key_file = self._write(name + ".key", _key_pem(key, form))
        self.clients[name] = Identity(name, cert, key_file, "client-" + name.split("-")[0])

    def _write(self, name, data):
        path = os.path.join(self.dir, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return path

    def client(self, name="ecdsa"):
        return self.clients[name]
