#include "net/tls_diagnosis.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "util/platform.hpp"
#include "util/shown_text.hpp"

namespace vantori {

namespace {

constexpr std::string_view kIntermediateAdvice =
    "it does not know who issued the certificate: when an intermediate CA issued it, put the "
    "intermediate certificates after the client certificate in the certificate file";
constexpr std::string_view kDatesAdvice =
    "renew the certificate, or check this machine's clock and the server's";
constexpr std::string_view kWrongCertificateAdvice =
    "check that the certificate file holds the certificate issued for this client";
constexpr std::string_view kUsualReasons =
    "the usual reasons are intermediate certificates missing from the certificate file, or the "
    "certificate's dates";

}  // namespace

alertWords wordsForAlert(int description) {
    using enum alertKind;
    switch (description) {
        case SSL3_AD_CLOSE_NOTIFY:
            return {"close notify", Other, {}};
        case SSL3_AD_UNEXPECTED_MESSAGE:
            return {"unexpected message", Damage, {}};
        case SSL3_AD_BAD_RECORD_MAC:
            return {"bad record MAC", Damage, {}};
        case TLS1_AD_DECRYPTION_FAILED:
            return {"decryption failed", Damage, {}};
        case TLS1_AD_RECORD_OVERFLOW:
            return {"record overflow", Damage, {}};
        case SSL3_AD_DECOMPRESSION_FAILURE:
            return {"decompression failure", Damage, {}};
        case SSL3_AD_HANDSHAKE_FAILURE:
            return {"handshake failure", Other,
                    "it accepts none of the TLS versions, ciphers or client certificates offered"};
        case SSL3_AD_NO_CERTIFICATE:
            return {"no certificate", Certificate, kWrongCertificateAdvice};
        case SSL3_AD_BAD_CERTIFICATE:
            return {"bad certificate", Certificate, kWrongCertificateAdvice};
        case SSL3_AD_UNSUPPORTED_CERTIFICATE:
            return {"unsupported certificate", Certificate, kWrongCertificateAdvice};
        case SSL3_AD_CERTIFICATE_REVOKED:
            return {"certificate revoked", Certificate,
                    "the certificate was revoked: ask for a new one"};
        case SSL3_AD_CERTIFICATE_EXPIRED:
            return {"certificate expired", Certificate, kDatesAdvice};
        case SSL3_AD_CERTIFICATE_UNKNOWN:
            return {"certificate unknown", Certificate, kWrongCertificateAdvice};
        case SSL3_AD_ILLEGAL_PARAMETER:
            return {"illegal parameter", Damage, {}};
        case TLS1_AD_UNKNOWN_CA:
            return {"unknown CA", Certificate, kIntermediateAdvice};
        case TLS1_AD_ACCESS_DENIED:
            return {"access denied", Certificate, "the certificate is known but not allowed in"};
        case TLS1_AD_DECODE_ERROR:
            return {"decode error", Damage, {}};
        case TLS1_AD_DECRYPT_ERROR:
            return {"decrypt error", Damage, {}};
        case TLS1_AD_EXPORT_RESTRICTION:
            return {"export restriction", Other, {}};
        case TLS1_AD_PROTOCOL_VERSION:
            return {"protocol version", Other, "it accepts neither TLS 1.2 nor TLS 1.3"};
        case TLS1_AD_INSUFFICIENT_SECURITY:
            return {"insufficient security", Other, "it wants stronger ciphers than those offered"};
        case TLS1_AD_INTERNAL_ERROR:
            return {"internal error", Other, "a fault on the server's side"};
        case TLS1_AD_INAPPROPRIATE_FALLBACK:
            return {"inappropriate fallback", Other, {}};
        case TLS1_AD_USER_CANCELLED:
            return {"user canceled", Other, {}};
        case TLS1_AD_NO_RENEGOTIATION:
            return {"no renegotiation", Other, {}};
        case TLS13_AD_MISSING_EXTENSION:
            return {"missing extension", Other, {}};
        case TLS1_AD_UNSUPPORTED_EXTENSION:
            return {"unsupported extension", Other, {}};
        case TLS1_AD_CERTIFICATE_UNOBTAINABLE:
            return {"certificate unobtainable", Other, {}};
        case TLS1_AD_UNRECOGNIZED_NAME:
            return {"unrecognized name", Other, "it does not serve the URL's host name"};
        case TLS1_AD_BAD_CERTIFICATE_STATUS_RESPONSE:
            return {"bad certificate status response", Other, {}};
        case TLS1_AD_BAD_CERTIFICATE_HASH_VALUE:
            return {"bad certificate hash value", Other, {}};
        case TLS1_AD_UNKNOWN_PSK_IDENTITY:
            return {"unknown PSK identity", Other, {}};
        case TLS13_AD_CERTIFICATE_REQUIRED:
            return {"certificate required", Certificate,
                    "no client certificate was sent: its key type or signature may not suit "
                    "what the server accepts"};
        case TLS1_AD_NO_APPLICATION_PROTOCOL:
            return {"no application protocol", Other, {}};
        default:
            // No alert of TLS has this number: most likely a damaged one.
            return {fmt::format("unassigned alert number {}", description), Damage, {}};
    }
}

verifyWords wordsForVerifyResult(long code) {
    switch (code) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return {"its issuer is not among the trusted roots", true};
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return {"it came without the certificates that link it to a trusted root", true};
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return {"it is self-signed and not among the trusted roots", true};
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return {"its chain ends in a root certificate that is not among the trusted roots",
                    true};
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return {"a certificate of its chain is not valid yet by this machine's clock", false};
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return {"a certificate of its chain has expired", false};
        case X509_V_ERR_CERT_REVOKED:
            return {"a certificate of its chain was revoked", false};
        case X509_V_ERR_INVALID_CA:
            return {"a certificate of its chain acts as a CA without being one", false};
        case X509_V_ERR_INVALID_PURPOSE:
            return {"a certificate of its chain is not meant for TLS servers", false};
        case X509_V_ERR_CERT_UNTRUSTED:
            return {"its root is not trusted for TLS servers", false};
        case X509_V_ERR_CERT_REJECTED:
            return {"its root is marked as rejected", false};
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return {"a signature in its chain does not verify", false};
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return {"a key or signature of its chain is too weak for this system's security level",
                    false};
        default:
            return {X509_verify_cert_error_string(code), false};
    }
}

std::string formatCertificateTime(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        ERR_clear_error();
        return "(unreadable date)";
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::optional<std::string> validityProblem(const X509* certificate, std::time_t now) {
    const ASN1_TIME* before = X509_get0_notBefore(certificate);
    const ASN1_TIME* after = X509_get0_notAfter(certificate);
    const std::string period = fmt::format("valid from {} to {}", formatCertificateTime(before),
                                           formatCertificateTime(after));
    if (X509_cmp_time(after, &now) < 0) {
        return fmt::format("the client certificate expired on {} ({})",
                           formatCertificateTime(after), period);
    }
    if (X509_cmp_time(before, &now) > 0) {
        return fmt::format("the client certificate is not valid before {} ({})",
                           formatCertificateTime(before), period);
    }
    return std::nullopt;
}

namespace {

std::string nameText(const X509_NAME* name) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        ERR_clear_error();
        return "(unreadable name)";
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

std::string describeCertificate(const X509* certificate) {
    return quoteText(nameText(X509_get_subject_name(certificate))) + " issued by " +
           quoteText(nameText(X509_get_issuer_name(certificate)));
}

tlsDiagnosis::tlsDiagnosis(std::string peer, const tlsIdentity* identity)
    : peer_(std::move(peer)),
      identity_(identity),
      source_(findTrustSource(
          getEnv, [](const std::string& path) { return lookUpPath(path) == pathPresence::Present; },
          holdsHashedCertificates)) {}

bool tlsDiagnosis::prepare(SSL_CTX* context) {
    if (!source_.NativeStore) {
        if (!store_ && setupFailure_.empty()) {
            auto opened = sharedTrustStore(source_);
            if (opened) {
                store_ = std::move(*opened);
            } else {
                setupFailure_ = opened.error().message();
            }
        }
        // Every connection shares the one store, and what it has decoded.
        if (!store_) {
            return false;
        }
        SSL_CTX_set1_cert_store(context, store_.get());
    }
    SSL_CTX_set_msg_callback(context, onMessage);
    SSL_CTX_set_msg_callback_arg(context, this);
    return true;
}

void tlsDiagnosis::startRequest() {
    askedForCertificate_ = false;
    sentFinished_ = false;
    receivedTicket_ = false;
    alert_.reset();
    sentAlert_.reset();
    endSeen_.reset();
}

void tlsDiagnosis::onMessage(int writing, int /*version*/, int contentType, const void* bytes,
                             std::size_t length, SSL* /*ssl*/, void* self) {
    auto* seen = static_cast<tlsDiagnosis*>(self);
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (seen == nullptr || data == nullptr || length == 0) {
        return;
    }
    if (contentType == SSL3_RT_HANDSHAKE) {
        const int type = data[0];
        if (writing == 0 && type == SSL3_MT_CERTIFICATE_REQUEST) {
            seen->askedForCertificate_ = true;
        } else if (writing != 0 && type == SSL3_MT_FINISHED) {
            seen->sentFinished_ = true;
        } else if (writing == 0 && type == SSL3_MT_NEWSESSION_TICKET) {
            seen->receivedTicket_ = true;
        }
    } else if (contentType == SSL3_RT_ALERT && length >= 2 && data[1] != SSL3_AD_CLOSE_NOTIFY) {
        std::optional<int>& first = writing != 0 ? seen->sentAlert_ : seen->alert_;
        if (!first) {
            first = data[1];
        }
    }
}

int tlsDiagnosis::onSocket(void* self, curl_socket_t socket, curlsocktype /*purpose*/) {
    static_cast<tlsDiagnosis*>(self)->socket_ = socket;
    return CURL_SOCKOPT_OK;
}

void tlsDiagnosis::awaitVerdict(CURL* handle, std::optional<std::chrono::milliseconds> timeLeft) {
    using std::chrono::milliseconds;
    if (!askedForCertificate_ || !sentFinished_ || receivedTicket_ || alert_ ||
        identity_ == nullptr) {
        return;
    }
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK ||
        session == nullptr || session->backend != CURLSSLBACKEND_OPENSSL ||
        session->internals == nullptr ||
        SSL_version(static_cast<SSL*>(session->internals)) != TLS1_3_VERSION) {
        return;
    }
    const curl_socket_t socket = socket_;
    if (socket == CURL_SOCKET_BAD) {
        return;
    }
    curl_off_t connected = 0;
    curl_off_t handshaken = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    milliseconds wait = std::clamp(milliseconds(4 * (handshaken - connected) / 1000),
                                   milliseconds(250), milliseconds(5000));
    if (timeLeft) {
        wait = std::min(wait, *timeLeft);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;

    // The server's first records are read here, through a socket BIO of our
    // own in place of libcurl's, which only works within libcurl's calls:
    // whatever OpenSSL reads or writes now (an alert when the connection
    // ends) goes straight to the socket. Nothing of the answer is read: the
    // request has not gone yet. A connection that simply ends is noted as
    // such, without an alert of the client's.
    SSL* ssl = static_cast<SSL*>(session->internals);
    BIO* theirsIn = SSL_get_rbio(ssl);
    BIO* theirsOut = SSL_get_wbio(ssl);
    BIO* ours = BIO_new_socket(static_cast<int>(socket), BIO_NOCLOSE);
    if (theirsIn == nullptr || theirsOut == nullptr || ours == nullptr || BIO_up_ref(ours) != 1) {
        BIO_free(ours);
        return;
    }
    // Each slot of the SSL object owns one reference.
    BIO_up_ref(theirsIn);
    BIO_up_ref(theirsOut);
    SSL_set0_rbio(ssl, ours);
    SSL_set0_wbio(ssl, ours);
    const bool ignoredEOF = (SSL_get_options(ssl) & SSL_OP_IGNORE_UNEXPECTED_EOF) != 0;
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero() ||
            !waitForInput(static_cast<std::intptr_t>(socket), static_cast<int>(left.count()))) {
            break;
        }
        char byte = 0;
        const int got = SSL_peek(ssl, &byte, 1);
        const int error = got > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, got);
        if (error == SSL_ERROR_ZERO_RETURN) {
            endSeen_ = endSeen{connectionEnd::Closed, 0};
        } else if (error == SSL_ERROR_SYSCALL) {
            const int cause = lastSocketError();
            endSeen_ = endSeen{cause == 0                 ? connectionEnd::Closed
                               : isConnectionReset(cause) ? connectionEnd::Reset
                                                          : connectionEnd::Failed,
                               cause};
        }
        if (receivedTicket_ || alert_ || error != SSL_ERROR_WANT_READ) {
            break;
        }
    }
    ERR_clear_error();
    if (!ignoredEOF) {
        SSL_clear_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    SSL_set0_rbio(ssl, theirsIn);   // frees a reference of ours
    SSL_set0_wbio(ssl, theirsOut);  // and the other
}

std::optional<std::string> tlsDiagnosis::rejectedCertificate() const {
    if (identity_ == nullptr || identity_->Chain.empty() || !askedForCertificate_ ||
        !sentFinished_) {
        return std::nullopt;
    }
    // An alert about certificates after the client's part of the handshake
    // answers the client certificate. A server that asked for it and closed
    // the connection right after the handshake, without the session
    // tickets that accepting gives under TLS 1.3, most likely rejected it.
    const bool certificateAlert = alert_ && wordsForAlert(*alert_).Kind == alertKind::Certificate;
    const bool closedOnIt =
        !alert_ && !receivedTicket_ && endSeen_ && endSeen_->End == connectionEnd::Closed;
    if (!certificateAlert && !closedOnIt) {
        return std::nullopt;
    }
    const X509* certificate = identity_->Chain.front().get();
    std::string text;
    if (certificateAlert) {
        const alertWords words = wordsForAlert(*alert_);
        text = fmt::format("the {} rejected the client certificate {} (TLS alert {})", peer_,
                           describeCertificate(certificate), quoteText(words.Name));
        if (!words.Advice.empty()) {
            text += ": ";
            text += words.Advice;
        }
    } else {
        text = fmt::format(
            "the {} closed the connection right after the TLS handshake in which it asked for "
            "the client certificate {}: most likely it rejected the certificate; {}",
            peer_, describeCertificate(certificate), kUsualReasons);
    }
    const auto problem = validityProblem(certificate, std::time(nullptr));
    text += "; " +
            problem.value_or(fmt::format("the certificate is valid from {} to {}",
                                         formatCertificateTime(X509_get0_notBefore(certificate)),
                                         formatCertificateTime(X509_get0_notAfter(certificate))));
    return text;
}

std::optional<std::string> tlsDiagnosis::alertCause() const {
    // The server's alert says what it saw; the client's, what it found
    // wrong with what arrived.
    if (alert_) {
        const alertWords words = wordsForAlert(*alert_);
        if (words.Kind == alertKind::Damage) {
            return fmt::format("the {} received damaged TLS data (TLS alert {}); {}", peer_,
                               quoteText(words.Name), kPathAdvice);
        }
        std::string text = fmt::format("the {} ended the TLS connection with the alert {}", peer_,
                                       quoteText(words.Name));
        if (!words.Advice.empty()) {
            text += ": ";
            text += words.Advice;
        }
        return text;
    }
    if (sentAlert_) {
        return fmt::format(
            "the TLS data from the {} arrived damaged or was not TLS (the client sent the TLS "
            "alert {}); {}",
            peer_, quoteText(wordsForAlert(*sentAlert_).Name), kPathAdvice);
    }
    return std::nullopt;
}

std::optional<std::string> tlsDiagnosis::untrustedServer(CURL* handle, CURLcode code) const {
    if (code != CURLE_PEER_FAILED_VERIFICATION) {
        return std::nullopt;
    }
    // libcurl starts each connection's result at 1, "unspecified".
    long result = X509_V_OK;
    std::string whose = "the " + peer_ + "'s certificate";
    if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK ||
        result <= X509_V_ERR_UNSPECIFIED) {
        long proxyResult = X509_V_OK;
        if (curl_easy_getinfo(handle, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxyResult) != CURLE_OK ||
            proxyResult <= X509_V_ERR_UNSPECIFIED) {
            return std::nullopt;
        }
        result = proxyResult;
        whose = "the proxy's certificate";
    }
    const verifyWords words = wordsForVerifyResult(result);
    std::string text = fmt::format("{} is not trusted: {}; trusted roots: {}", whose, words.Reason,
                                   describeTrustSource(source_));
    if (words.RootMissing) {
        text += "; a private root certificate belongs in the file that SSL_CERT_FILE names";
    }
    return text;
}

std::string tlsDiagnosis::explain(CURL* handle, CURLcode code, std::string cause) const {
    if (auto rejected = rejectedCertificate()) {
        return *rejected;
    }
    if (auto untrusted = untrustedServer(handle, code)) {
        cause = std::move(*untrusted);
    } else if (auto alerted = alertCause()) {
        cause = std::move(*alerted);
    }
    if (identity_ != nullptr && !identity_->Chain.empty()) {
        if (auto problem = validityProblem(identity_->Chain.front().get(), std::time(nullptr))) {
            cause += "; " + *problem;
        }
    }
    return cause;
}

}  // namespace vantori
