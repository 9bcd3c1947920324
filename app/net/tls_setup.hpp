#pragma once

// The TLS of an HTTPS client's transfers: TLS 1.2 and 1.3 towards the server
// and towards an HTTPS proxy, both verified against the trusted roots that
// tlsDiagnosis puts into each new connection, and the client identity,
// which OpenSSL presents when the server asks for a client certificate.

#include "net/curl_options.hpp"
#include "net/tls_diagnosis.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

struct tlsSetup {
    // Both borrowed; the identity may be null.
    const tlsIdentity* Identity = nullptr;
    tlsDiagnosis* Tls = nullptr;
    // Why the identity could not be put into a connection; null when it
    // could, or was not asked for yet.
    const char* Failure = nullptr;
};

// Sets the TLS options of the next transfer on `set`'s handle; `setup` must
// outlive the transfer.
void setTlsOptions(optionSetter& set, tlsSetup& setup);

}  // namespace vantori
