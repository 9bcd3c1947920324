#include "net/tls_setup.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace vantori {

namespace {

// OpenSSL's message callback: each message goes into the record.
void onMessage(int writing, int /*version*/, int contentType, const void* bytes, std::size_t length,
               SSL* ssl, void* record) {
    // When the server ends the connection without its close_notify, newer
    // OpenSSL series send it a decode_error alert of their own: that alert
    // tells of the connection's end, not of damaged data, and is left out.
    if (writing != 0 && contentType == SSL3_RT_ALERT &&
        ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return;
    }
    auto& seen = *static_cast<tlsRecord*>(record);
    const auto* message = static_cast<const unsigned char*>(bytes);
    noteTlsMessage(seen, writing != 0, contentType, message, length);
    // The client's certificate message answers the server's certificate
    // request, whose authorities (TLS 1.2's list or TLS 1.3's extension)
    // OpenSSL has read by then; they go with the connection.
    if (writing != 0 && contentType == SSL3_RT_HANDSHAKE && length > 0 && message != nullptr &&
        message[0] == SSL3_MT_CERTIFICATE) {
        noteAuthorities(seen, SSL_get_client_CA_list(ssl));
    }
}

}  // namespace

tlsSetup::tlsSetup(const tlsIdentity* identity)
    : identity_(identity),
      source_(findTrustSource(
          getEnv, [](const std::string& path) { return lookUpPath(path) == pathPresence::Present; },
          holdsHashedCertificates)) {}

std::string_view tlsSetup::failure() const {
    if (!rootsFailure_.empty()) {
        return rootsFailure_;
    }
    return identityFailure_ != nullptr ? identityFailure_ : "";
}

const X509* tlsSetup::certificate() const {
    return identity_ != nullptr && !identity_->Chain.empty() ? identity_->Chain.front().get()
                                                             : nullptr;
}

std::span<const X509Ptr> tlsSetup::intermediates() const {
    if (identity_ == nullptr || identity_->Chain.empty()) {
        return {};
    }
    return std::span<const X509Ptr>(identity_->Chain).subspan(1);
}

// Every connection shares the one store of the trusted roots, and what it
// has decoded.
bool tlsSetup::installRoots(SSL_CTX* context) {
    if (source_.NativeStore) {
        return true;
    }
    if (!store_ && rootsFailure_.empty()) {
        auto opened = sharedTrustStore(source_);
        if (opened) {
            store_ = std::move(*opened);
        } else {
            rootsFailure_ = opened.error().message();
        }
    }
    if (!store_) {
        return false;
    }
    SSL_CTX_set1_cert_store(context, store_.get());
    return true;
}

// OpenSSL presents the identity when the server asks for a client
// certificate.
bool tlsSetup::installIdentity(SSL_CTX* context) {
    const tlsIdentity& identity = *identity_;
    if (identity.Chain.empty() || !identity.Key ||
        SSL_CTX_use_certificate(context, identity.Chain.front().get()) != 1) {
        identityFailure_ = "cannot use the client certificate";
        return false;
    }
    for (std::size_t i = 1; i < identity.Chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(context, identity.Chain[i].get()) != 1) {
            identityFailure_ = "cannot use the client certificate chain";
            return false;
        }
    }
    if (SSL_CTX_use_PrivateKey(context, identity.Key.get()) != 1) {
        identityFailure_ = "cannot use the client private key";
        return false;
    }
    return true;
}

// Every new TLS connection: the trusted roots and the record of what the
// TLS layer reports, then the client identity where there is one.
CURLcode tlsSetup::prepareContext(CURL* /*handle*/, void* context, void* self) {
    auto* setup = static_cast<tlsSetup*>(self);
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (!setup->installRoots(ctx)) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_msg_callback(ctx, onMessage);
    SSL_CTX_set_msg_callback_arg(ctx, &setup->record_);
    if (setup->identity_ != nullptr && !setup->installIdentity(ctx)) {
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

void tlsSetup::apply(optionSetter& set) {
    identityFailure_ = nullptr;
    record_ = tlsRecord{};
    // TLS: 1.2 and 1.3, the server verified, towards an HTTPS proxy alike.
    // The trusted roots are the client's own store, put into each
    // connection by prepareContext: libcurl reads no file or directory of
    // its own.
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
    if (source_.NativeStore) {
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        set(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
    set(CURLOPT_SSL_CTX_FUNCTION, prepareContext);
    set(CURLOPT_SSL_CTX_DATA, this);
}

}  // namespace vantori
