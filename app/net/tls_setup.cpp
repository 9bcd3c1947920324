#include "net/tls_setup.hpp"

#include <openssl/ssl.h>

namespace vantori {

namespace {

// Puts the client identity into the TLS context of a new connection; OpenSSL
// presents it when the server asks for a client certificate.
CURLcode installIdentity(CURL*, void* context, void* user) {
    auto* setup = static_cast<tlsSetup*>(user);
    auto* ctx = static_cast<SSL_CTX*>(context);
    const tlsIdentity& identity = *setup->Identity;
    if (identity.Chain.empty() || !identity.Key ||
        SSL_CTX_use_certificate(ctx, identity.Chain.front().get()) != 1) {
        setup->Failure = "cannot use the client certificate";
        return CURLE_SSL_CERTPROBLEM;
    }
    for (std::size_t i = 1; i < identity.Chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(ctx, identity.Chain[i].get()) != 1) {
            setup->Failure = "cannot use the client certificate chain";
            return CURLE_SSL_CERTPROBLEM;
        }
    }
    if (SSL_CTX_use_PrivateKey(ctx, identity.Key.get()) != 1) {
        setup->Failure = "cannot use the client private key";
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

// Every new TLS connection: the trusted roots and the watch on the
// handshake, then the client identity where there is one.
CURLcode prepareContext(CURL* handle, void* context, void* user) {
    auto* setup = static_cast<tlsSetup*>(user);
    if (!setup->Tls->prepare(static_cast<SSL_CTX*>(context))) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return setup->Identity != nullptr ? installIdentity(handle, context, user) : CURLE_OK;
}

}  // namespace

void setTlsOptions(optionSetter& set, tlsSetup& setup) {
    // TLS: 1.2 and 1.3, the server verified, towards an HTTPS proxy alike.
    // The trusted roots are the client's own store (trust_store.hpp), put
    // into each connection by prepareContext: libcurl reads no file or
    // directory of its own.
    constexpr long tlsVersions =
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
    set(CURLOPT_SSLVERSION, tlsVersions);
    set(CURLOPT_PROXY_SSLVERSION, tlsVersions);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
#ifdef _WIN32
    // Windows keeps its trusted roots in the system's certificate store;
    // SSL_CERT_FILE or SSL_CERT_DIR, when set, take their place.
    if (setup.Tls->usesNativeStore()) {
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        set(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
    set(CURLOPT_SSL_CTX_FUNCTION, prepareContext);
    set(CURLOPT_SSL_CTX_DATA, &setup);
    set(CURLOPT_SOCKOPTFUNCTION, tlsDiagnosis::onSocket);
    set(CURLOPT_SOCKOPTDATA, setup.Tls);
}

}  // namespace vantori
