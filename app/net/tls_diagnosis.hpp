#pragma once

// What the TLS layer of one HTTPS client saw, and causes that say in plain
// words what went wrong: a server certificate that is not trusted, a client
// certificate that the server rejected or whose dates are wrong. It also
// gives each connection the client's trusted roots (trust_store.hpp).

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_rules.hpp"
#include "net/trust_store.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

// What a TLS alert is about.
enum class alertKind {
    Certificate,  // the peer's certificate: bad, unknown CA, expired, ...
    Damage,       // a record or message that did not decode or verify
    Other,
};

// A TLS alert as the tool names it ("unknown CA"), what it is about, and
// what it likely means or how to fix it; empty advice for none known.
struct alertWords {
    std::string Name;
    alertKind Kind = alertKind::Other;
    std::string_view Advice;
};
alertWords wordsForAlert(int description);

// Why a server certificate failed verification (an X509_V_ERR_ code), and
// whether a root that the trusted roots lack is the likely reason.
struct verifyWords {
    std::string Reason;
    bool RootMissing = false;
};
verifyWords wordsForVerifyResult(long code);

// "2026-12-15 08:00:00 UTC"
std::string formatCertificateTime(const ASN1_TIME* time);

// "the client certificate expired on A (valid from B to A)" or "the client
// certificate is not valid before B (valid from B to A)" at `now`; nothing
// within its dates.
std::optional<std::string> validityProblem(const X509* certificate, std::time_t now);

// The certificate's subject and issuer: "\"CN=a,O=b\" issued by \"CN=c\"".
std::string describeCertificate(const X509* certificate);

class tlsDiagnosis {
  public:
    // `peer` names the server in causes: "upload API", "storage". The
    // identity is borrowed and may be null; the trusted roots are found now
    // and read when the first TLS connection starts.
    tlsDiagnosis(std::string peer, const tlsIdentity* identity);
    tlsDiagnosis(const tlsDiagnosis&) = delete;
    tlsDiagnosis& operator=(const tlsDiagnosis&) = delete;

    // Whether libcurl should read the system's certificate store itself
    // (Windows, without SSL_CERT_FILE or SSL_CERT_DIR).
    bool usesNativeStore() const { return source_.NativeStore; }

    // For the SSL_CTX of each new connection: installs the trusted roots and
    // the watch on the handshake. False when the roots cannot be used;
    // setupFailure() then says why.
    bool prepare(SSL_CTX* context);
    const std::string& setupFailure() const { return setupFailure_; }

    // Forgets what an earlier request saw.
    void startRequest();

    // Before the request goes on a new connection. Under TLS 1.3 a server
    // answers the client certificate after the handshake, while the client
    // may be sending its request already: a rejection can then end the
    // connection before its alert is read, differently on each run. When
    // the server asked for the certificate, this waits for its first word
    // (session tickets, or the alert), at most a few handshake times and
    // never beyond `timeLeft`.
    void awaitVerdict(CURL* handle, std::optional<std::chrono::milliseconds> timeLeft);

    // How the connection ended while awaitVerdict watched it, if it did;
    // `systemError` is then the socket's error code (0 for a close).
    struct endSeen {
        connectionEnd End;
        int SystemError = 0;
    };
    const std::optional<endSeen>& endSeenAfterHandshake() const { return endSeen_; }

    // The cause of an exchange that failed without an answer: `cause`, the
    // client's own account for libcurl's `code`, or the tool's words where
    // the TLS layer showed more (an alert, a server that closed the
    // connection on the client certificate, a server certificate that is
    // not trusted), followed by the client certificate's dates when they
    // are wrong.
    std::string explain(CURL* handle, CURLcode code, std::string cause) const;

    // For CURLOPT_SOCKOPTFUNCTION, with this as its data: notes the socket
    // of the newest connection, which awaitVerdict watches.
    static int onSocket(void* self, curl_socket_t socket, curlsocktype purpose);

  private:
    static void onMessage(int writing, int version, int contentType, const void* bytes,
                          std::size_t length, SSL* ssl, void* self);
    std::optional<std::string> rejectedCertificate() const;
    std::optional<std::string> alertCause() const;
    std::optional<std::string> untrustedServer(CURL* handle, CURLcode code) const;

    std::string peer_;
    const tlsIdentity* identity_;
    trustSource source_;
    X509StorePtr store_;
    std::string setupFailure_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;

    // What the current request's handshake showed.
    bool askedForCertificate_ = false;
    bool sentFinished_ = false;
    bool receivedTicket_ = false;
    std::optional<int> alert_;      // the first the server sent
    std::optional<int> sentAlert_;  // the first the client sent
    std::optional<endSeen> endSeen_;
};

}  // namespace vantori
