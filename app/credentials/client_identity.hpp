#pragma once

// The client identity that mutual TLS presents: a certificate chain and its
// private key, loaded from PEM files.

#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

// Whether a PEM block with this label holds a private key: "PRIVATE KEY",
// or a label that ends in " PRIVATE KEY" ("RSA PRIVATE KEY", "EC PRIVATE
// KEY", "ENCRYPTED PRIVATE KEY"...).
bool isPrivateKeyLabel(std::string_view label);

// One PEM input of the identity: the file at Path, or, when Text is set,
// that text in memory (inline credentials: their temporary file is never
// read back, so nobody can swap it in between).
struct pemInput {
    const std::string& Path;
    const std::string* Text = nullptr;
};

// Reads the certificate input, then the key input, and checks them in this
// order; the first failure is the error:
// - the chain is every "CERTIFICATE" block of the certificate input, in file
//   order; other blocks are skipped, text outside blocks is ignored. No
//   such block: no PEM data at all, a lone private key (inputs switched?),
//   or the list of skipped labels;
// - the key is the first block of the key input whose label passes
//   isPrivateKeyLabel; later blocks are not read. None: no PEM data at all,
//   a lone certificate (inputs switched?), or the list of skipped labels;
// - a malformed block among those read (no END line, bad base64, no data)
//   is an error of its own: it never silently shortens the chain;
// - the first certificate must decode as X.509;
// - the key decodes as PKCS#1 RSA, else PKCS#8 (RSA, ECDSA and Ed25519
//   only: another algorithm is an unsupported key type), else SEC 1 EC,
//   whatever the label says; a key protected by a pass phrase fails here;
// - the certificate's public key must be RSA, ECDSA or Ed25519, the private
//   key of the same type, and its public half the certificate's key;
// - the other certificates of the chain must decode as X.509 too, since
//   the TLS layer sends them.
// Files larger than 64 MiB are refused. Error texts never quote the
// inputs' bytes. The key file's bytes are freed, which wipes them
// (secret/secret.hpp), once they have been read; a key text in memory is the
// caller's to free.
Result<tlsIdentity> loadClientIdentity(const pemInput& cert, const pemInput& key);

}  // namespace vantori
