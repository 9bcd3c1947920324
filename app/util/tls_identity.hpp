#pragma once

// Owners for OpenSSL handles, and the client identity that mutual TLS
// presents: a certificate chain and its private key.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace vantori {

struct bioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
struct x509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct evpPkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

using BioPtr = std::unique_ptr<BIO, bioDeleter>;
using X509Ptr = std::unique_ptr<X509, x509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, evpPkeyDeleter>;

struct tlsIdentity {
    // The client's own certificate first, then the others in file order.
    std::vector<X509Ptr> Chain;
    // The private key of the first certificate.
    EvpPkeyPtr Key;
};

}  // namespace vantori
