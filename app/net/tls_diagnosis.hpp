#pragma once

// What the TLS layer of one connection reported, and the words that say
// plainly what went wrong: a server certificate that is not trusted, a
// client certificate that the server rejected or whose dates are wrong, data
// that arrived damaged. Nothing here touches a connection: tls_setup hands
// each message of the TLS layer to noteTlsMessage, and the wording is a
// function of what was noted.

#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_rules.hpp"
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

// What the TLS layer reported of one connection: its handshake and the
// server's first word after it.
struct tlsRecord {
    bool AskedForCertificate = false;  // the server's certificate request came
    bool SentFinished = false;         // the client's part of the handshake ended
    bool HeardSince = false;           // a record of the server's came after that
    std::optional<int> Alert;          // the first the server sent, close_notify aside
    std::optional<int> SentAlert;      // the first the client sent, likewise
    // The authorities whose certificates the server accepts, as its
    // certificate request named them (DER names); none when it named none.
    std::vector<std::string> Authorities;

    // The server asked for the client certificate and has sent nothing
    // since the client's part of the handshake. Under TLS 1.3 a server
    // answers the certificate only then: with its session tickets or its
    // first answer when it accepts it, with an alert or the end of the
    // connection when it does not.
    bool certificateUnanswered() const {
        return AskedForCertificate && SentFinished && !HeardSince;
    }
};

// Notes one message of the TLS layer in `record`, as OpenSSL's message
// callback reports it (SSL_CTX_set_msg_callback).
void noteTlsMessage(tlsRecord& record, bool writing, int contentType, const unsigned char* bytes,
                    std::size_t length);

// Notes in `record` the authorities that the server's certificate request
// named, as SSL_get_client_CA_list gives them once it has been read.
void noteAuthorities(tlsRecord& record, const STACK_OF(X509_NAME) * names);

// What a failed exchange showed, besides the client's own account of it.
struct tlsFailure {
    std::string_view Peer;                   // "upload API", "storage"
    const X509* Certificate = nullptr;       // the client certificate offered, if any
    std::span<const X509Ptr> Intermediates;  // the certificates after it in its file
    tlsRecord Seen;
    // The connection ended, closed, reset or failed, under the exchange
    // after the TLS handshake.
    bool EndedAfterHandshake = false;
    // When verification failed: the X509_V_ERR_ code of the server's
    // certificate or, when libcurl has none for it, of the proxy's.
    long ServerVerifyResult = X509_V_OK;
    long ProxyVerifyResult = X509_V_OK;
    std::string TrustedRoots;  // describeTrustSource()
    std::time_t Now = 0;
};

// The cause of an exchange that failed without an answer: `cause`, the
// client's own account, or the tool's words where the TLS layer showed more
// (a server that rejected the client certificate, by an alert or by ending
// the connection while it was unanswered, however the connection ended; a
// server certificate that is not trusted; an alert), followed by the client certificate's dates
// when they are wrong. A rejected certificate is explained by what the tool
// knows for certain, whichever of the alert and the end of the connection
// reached it first: the certificate's dates, then the authorities that the
// server named when none of them issued a certificate of its file, then its
// key usage; only when none of these explains it, by the alert, or without
// one by the end of the connection.
std::string explainTlsFailure(const tlsFailure& failure, std::string cause);

}  // namespace vantori
