#pragma once

// The TLS of an HTTPS client's transfers: TLS 1.2 and 1.3 towards the server
// and towards an HTTPS proxy, both verified against the trusted roots
// (trust_store.hpp) that each new connection gets; the client identity,
// which OpenSSL presents when the server asks for a client certificate; and
// a record of what the TLS layer reports (tls_diagnosis.hpp).

#include <span>
#include <string>
#include <string_view>

#include "net/curl_options.hpp"
#include "net/tls_diagnosis.hpp"
#include "net/trust_store.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

class tlsSetup {
  public:
    // The identity is borrowed and may be null. The trusted roots are found
    // now and read when the first TLS connection starts.
    explicit tlsSetup(const tlsIdentity* identity);
    // libcurl holds its address.
    tlsSetup(const tlsSetup&) = delete;
    tlsSetup& operator=(const tlsSetup&) = delete;

    // Sets the TLS options of the next transfer on `set`'s handle, and
    // forgets what an earlier transfer recorded.
    void apply(optionSetter& set);

    // Why the trusted roots or the client identity could not be put into a
    // connection; empty when they could, or were not asked for yet.
    std::string_view failure() const;

    // What the TLS layer reported of the last transfer's connection.
    const tlsRecord& record() const { return record_; }
    // The client certificate offered, if any, and the certificates after it
    // in its file.
    const X509* certificate() const;
    std::span<const X509Ptr> intermediates() const;
    // Where the trusted roots come from, for error texts.
    std::string trustedRoots() const { return describeTrustSource(source_); }

  private:
    static CURLcode prepareContext(CURL* handle, void* context, void* self);
    bool installRoots(SSL_CTX* context);
    bool installIdentity(SSL_CTX* context);

    const tlsIdentity* identity_;
    trustSource source_;
    X509StorePtr store_;
    std::string rootsFailure_;  // kept: the same source fails again
    const char* identityFailure_ = nullptr;
    tlsRecord record_;
};

}  // namespace vantori
