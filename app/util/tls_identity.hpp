#pragma once

// Owners for OpenSSL handles, and the client identity that mutual TLS
// presents: a certificate chain and its private key.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "util/owned.hpp"

namespace vantori {

using BioPtr = owned<BIO, BIO_free_all>;
using X509Ptr = owned<X509, X509_free>;
using EvpPkeyPtr = owned<EVP_PKEY, EVP_PKEY_free>;

struct tlsIdentity {
    // The client's own certificate first, then the others in file order.
    std::vector<X509Ptr> Chain;
    // The private key of the first certificate.
    EvpPkeyPtr Key;
};

}  // namespace vantori
