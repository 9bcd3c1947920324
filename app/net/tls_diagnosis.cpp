#include "net/tls_diagnosis.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "util/platform.hpp"
#include "util/quote.hpp"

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

// libcurl's codes for a connection that ended under it.
bool connectionDied(CURLcode code) {
    return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_COULDNT_CONNECT;
}

}  // namespace

alertWords wordsForAlert(int description) {
    switch (description) {
        case SSL3_AD_HANDSHAKE_FAILURE:
            return {"handshake failure", kUsualReasons};
        case SSL3_AD_BAD_CERTIFICATE:
            return {"bad certificate", kWrongCertificateAdvice};
        case SSL3_AD_UNSUPPORTED_CERTIFICATE:
            return {"unsupported certificate", kWrongCertificateAdvice};
        case SSL3_AD_CERTIFICATE_REVOKED:
            return {"certificate revoked", "the certificate was revoked: ask for a new one"};
        case SSL3_AD_CERTIFICATE_EXPIRED:
            return {"certificate expired", kDatesAdvice};
        case SSL3_AD_CERTIFICATE_UNKNOWN:
            return {"certificate unknown", kWrongCertificateAdvice};
        case TLS1_AD_UNKNOWN_CA:
            return {"unknown CA", kIntermediateAdvice};
        case TLS1_AD_ACCESS_DENIED:
            return {"access denied", "the certificate is known but not allowed in"};
        case TLS1_AD_DECRYPT_ERROR:
            return {"decrypt error", "the signature made with the private key did not verify"};
        case TLS13_AD_CERTIFICATE_REQUIRED:
            return {"certificate required",
                    "no client certificate was sent: its key type or signature may not suit "
                    "what the server accepts"};
        case SSL3_AD_UNEXPECTED_MESSAGE:
            return {"unexpected message", {}};
        case SSL3_AD_ILLEGAL_PARAMETER:
            return {"illegal parameter", {}};
        case TLS1_AD_DECODE_ERROR:
            return {"decode error", {}};
        case TLS1_AD_PROTOCOL_VERSION:
            return {"protocol version", {}};
        case TLS1_AD_INSUFFICIENT_SECURITY:
            return {"insufficient security", {}};
        case TLS1_AD_INTERNAL_ERROR:
            return {"internal error", {}};
        default:
            return {fmt::format("alert {}", description), {}};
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
      source_(findTrustSource(getEnv, [](const std::string& path) {
          return lookUpPath(path) == pathPresence::Present;
      })) {}

bool tlsDiagnosis::prepare(SSL_CTX* context) {
    if (!source_.NativeStore) {
        if (!store_ && setupFailure_.empty()) {
            auto opened = openTrustStore(source_);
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
    } else if (contentType == SSL3_RT_ALERT && writing == 0 && length >= 2) {
        if (data[1] != SSL3_AD_CLOSE_NOTIFY && !seen->alert_) {
            seen->alert_ = data[1];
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
    // own in place of libcurl's, which only works within libcurl's calls.
    // Nothing of the answer is read: the request has not gone yet.
    SSL* ssl = static_cast<SSL*>(session->internals);
    BIO* theirs = SSL_get_rbio(ssl);
    BIO* ours = BIO_new_socket(static_cast<int>(socket), BIO_NOCLOSE);
    if (theirs == nullptr || ours == nullptr || BIO_up_ref(theirs) != 1) {
        BIO_free(ours);
        return;
    }
    SSL_set0_rbio(ssl, ours);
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
        if (receivedTicket_ || alert_ || error != SSL_ERROR_WANT_READ) {
            break;
        }
    }
    ERR_clear_error();
    SSL_set0_rbio(ssl, theirs);  // frees ours
}

std::optional<std::string> tlsDiagnosis::rejectedCertificate(CURLcode code) const {
    if (identity_ == nullptr || identity_->Chain.empty() || !askedForCertificate_ ||
        !sentFinished_) {
        return std::nullopt;
    }
    // An alert after the client's part of the handshake answers the client
    // certificate. Under TLS 1.3 the client may be sending its request by
    // then, and the connection can end before the alert is read: a server
    // that asked for the certificate and closed without accepting it
    // (accepting gives session tickets) rejected it all the same.
    if (!alert_ && (receivedTicket_ || !connectionDied(code))) {
        return std::nullopt;
    }
    const X509* certificate = identity_->Chain.front().get();
    std::string text = fmt::format("the {} rejected the client certificate {}", peer_,
                                   describeCertificate(certificate));
    if (alert_) {
        const alertWords words = wordsForAlert(*alert_);
        text += " (TLS alert " + quoteText(words.Name) + ")";
        if (!words.Advice.empty()) {
            text += ": ";
            text += words.Advice;
        }
    } else {
        text += ": it closed the connection right after the TLS handshake; ";
        text += kUsualReasons;
    }
    const auto problem = validityProblem(certificate, std::time(nullptr));
    text += "; " +
            problem.value_or(fmt::format("the certificate is valid from {} to {}",
                                         formatCertificateTime(X509_get0_notBefore(certificate)),
                                         formatCertificateTime(X509_get0_notAfter(certificate))));
    return text;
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
    if (auto rejected = rejectedCertificate(code)) {
        return *rejected;
    }
    if (auto untrusted = untrustedServer(handle, code)) {
        cause = std::move(*untrusted);
    }
    if (identity_ != nullptr && !identity_->Chain.empty()) {
        if (auto problem = validityProblem(identity_->Chain.front().get(), std::time(nullptr))) {
            cause += "; " + *problem;
        }
    }
    return cause;
}

}  // namespace vantori
