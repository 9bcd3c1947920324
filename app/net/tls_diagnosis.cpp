/*
 * Turns what the TLS layer showed of one failed connection into a sentence that names the cause.
 * It works in two stages: while the connection runs, noteTlsMessage and noteAuthorities fill a
 * tlsRecord; afterwards explainTlsFailure reads that record, inside a tlsFailure, together with
 * the client's certificates and the verification results. It tries a rejected client certificate
 * first, then an untrusted server or proxy certificate, then an alert, and otherwise keeps the
 * caller's own cause. The helpers for single causes return nothing when their cause does not
 * apply, so the order in which they are asked decides what the user reads.
 */
#include "net/tls_diagnosis.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "util/shown_text.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

namespace {

// The advice texts are clauses that follow "the <peer> ...: ", so "it" in them means the peer that
// sent the alert.
constexpr std::string_view kIntermediateAdvice =
    "it does not know who issued the certificate: when an intermediate CA issued it, put the "
    "intermediate certificates after the client certificate in the certificate file";
constexpr std::string_view kDatesAdvice =
    "renew the certificate, or check this machine's clock and the server's";
constexpr std::string_view kWrongCertificateAdvice =
    "check that the certificate file holds the certificate issued for this client";
// How many of the authorities that a server named a cause lists.
constexpr std::size_t kListedAuthorities = 5;
constexpr std::string_view kUsualReasons =
    "the usual reasons are intermediate certificates missing from the certificate file, or the "
    "certificate's dates";

// The alerts whose kind or advice the tool knows, or whose name is the
// tool's own; any other that OpenSSL names is of kind Other, in its words.
struct alertEntry {
    int Number;
    // Steers the wording: Certificate lets rejectedCertificate treat the alert as a rejection, and
    // Damage makes alertCause blame the data's path.
    alertKind Kind;
    std::string_view Name;  // empty: OpenSSL's name
    // A view that wordsForAlert hands on in alertWords, so it must refer to text that outlives the
    // call, as the literals here do.
    std::string_view Advice;
};

using enum alertKind;

constexpr alertEntry kAlerts[] = {
    // Names that OpenSSL spells otherwise ("bad record mac") or lacks.
    {SSL3_AD_UNEXPECTED_MESSAGE, Damage, "unexpected message", ""},
    {SSL3_AD_BAD_RECORD_MAC, Damage, "bad record MAC", ""},
    {TLS1_AD_INAPPROPRIATE_FALLBACK, Other, "inappropriate fallback", ""},
    {TLS13_AD_MISSING_EXTENSION, Other, "missing extension", ""},
    {TLS13_AD_CERTIFICATE_REQUIRED, Certificate, "certificate required",
     "no client certificate was sent: its key type or signature may not suit what the server "
     "accepts"},
    {TLS1_AD_DECRYPTION_FAILED, Damage, "", ""},
    {TLS1_AD_RECORD_OVERFLOW, Damage, "", ""},
    {SSL3_AD_DECOMPRESSION_FAILURE, Damage, "", ""},
    {SSL3_AD_ILLEGAL_PARAMETER, Damage, "", ""},
    {TLS1_AD_DECODE_ERROR, Damage, "", ""},
    {TLS1_AD_DECRYPT_ERROR, Damage, "", ""},
    {SSL3_AD_NO_CERTIFICATE, Certificate, "", kWrongCertificateAdvice},
    {SSL3_AD_BAD_CERTIFICATE, Certificate, "", kWrongCertificateAdvice},
    {SSL3_AD_UNSUPPORTED_CERTIFICATE, Certificate, "", kWrongCertificateAdvice},
    {SSL3_AD_CERTIFICATE_UNKNOWN, Certificate, "", kWrongCertificateAdvice},
    {SSL3_AD_CERTIFICATE_REVOKED, Certificate, "",
     "the certificate was revoked: ask for a new one"},
    {SSL3_AD_CERTIFICATE_EXPIRED, Certificate, "", kDatesAdvice},
    {TLS1_AD_UNKNOWN_CA, Certificate, "", kIntermediateAdvice},
    {TLS1_AD_ACCESS_DENIED, Certificate, "", "the certificate is known but not allowed in"},
    {SSL3_AD_HANDSHAKE_FAILURE, Other, "",
     "it accepts none of the TLS versions, ciphers or client certificates offered"},
    {TLS1_AD_PROTOCOL_VERSION, Other, "", "it accepts neither TLS 1.2 nor TLS 1.3"},
    {TLS1_AD_INSUFFICIENT_SECURITY, Other, "", "it wants stronger ciphers than those offered"},
    {TLS1_AD_INTERNAL_ERROR, Other, "", "a fault on the server's side"},
    {TLS1_AD_UNRECOGNIZED_NAME, Other, "", "it does not serve the URL's host name"},
};

}  // namespace

alertWords wordsForAlert(int description) {
    const std::string_view known = SSL_alert_desc_string_long(description);
    const auto* entry = std::find_if(std::begin(kAlerts), std::end(kAlerts),
                                     [&](const alertEntry& e) { return e.Number == description; });
    // The table is asked before the test for "unknown" below: it names alerts that OpenSSL may
    // not, and those would otherwise be reported as damage.
    if (entry != std::end(kAlerts)) {
        return {std::string(entry->Name.empty() ? known : entry->Name), entry->Kind, entry->Advice};
    }
    // The range test is needed beside the name: OpenSSL looks only at the low byte, so 304 (256 +
    // 48) would pass for 48, unknown CA.
    if (description < 0 || description > 255 || known == "unknown") {
        // No alert of TLS has this number: most likely a damaged one.
        return {fmt::format("unassigned alert number {}", description), alertKind::Damage, {}};
    }
    return {std::string(known), alertKind::Other, {}};
}

// Each reason completes "<whose> is not trusted: " in untrustedServer, where "it" is the
// certificate. RootMissing is true just for the codes that adding a root to the trusted ones may
// cure; it brings the hint about SSL_CERT_FILE, which would mislead for an expired or revoked
// certificate.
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
    // The null test must come first: ASN1_TIME_to_tm takes null to mean the current time, so a
    // missing date would be shown as now.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        // OpenSSL's error queue belongs to the thread and outlives this call. An entry left there
        // could be taken for a later connection's error, for example by the message callback in
        // tls_setup.cpp, which peeks at the last one.
        ERR_clear_error();
        return "(unreadable date)";
    }
    // tm_year counts from 1900 and tm_mon from 0: 126 and 11 give "2026-12".
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

namespace {

// "expired on A (valid from B to A)" or "is not valid before B (valid from
// B to A)" at `now`; nothing within its dates.
std::optional<std::string> datesProblem(const X509* certificate, std::time_t now) {
    const ASN1_TIME* before = X509_get0_notBefore(certificate);
    const ASN1_TIME* after = X509_get0_notAfter(certificate);
    const std::string period = fmt::format("valid from {} to {}", formatCertificateTime(before),
                                           formatCertificateTime(after));
    // X509_cmp_time gives -1 for a time before or equal to `now`, 1 for a later one and 0 for one
    // it cannot read. A certificate thus counts as expired in the very second of its end date, and
    // an unreadable date is reported as no problem.
    if (X509_cmp_time(after, &now) < 0) {
        return fmt::format("expired on {} ({})", formatCertificateTime(after), period);
    }
    if (X509_cmp_time(before, &now) > 0) {
        return fmt::format("is not valid before {} ({})", formatCertificateTime(before), period);
    }
    return std::nullopt;
}

}  // namespace

// Adds the subject that datesProblem leaves out: rejectedCertificate has already named the
// certificate and goes on with "it".
std::optional<std::string> validityProblem(const X509* certificate, std::time_t now) {
    if (auto problem = datesProblem(certificate, now)) {
        return "the client certificate " + *problem;
    }
    return std::nullopt;
}

namespace {

std::string nameText(const X509_NAME* name) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // Clearing ASN1_STRFLGS_ESC_MSB keeps letters beyond ASCII as they are; plain RFC 2253 output
    // would turn each of their bytes into a hexadecimal escape.
    if (!bio ||
        X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        ERR_clear_error();
        return "(unreadable name)";
    }
    char* data = nullptr;
    // The bytes still belong to the BIO, which is freed on return, so the result has to be a copy.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

std::string describeCertificate(const X509* certificate) {
    return quoteText(nameText(X509_get_subject_name(certificate))) + " issued by " +
           quoteText(nameText(X509_get_issuer_name(certificate)));
}

void noteTlsMessage(tlsRecord& record, bool writing, int contentType, const unsigned char* bytes,
                    std::size_t length) {
    // The branches below read bytes[0], so an empty message must stop here.
    if (bytes == nullptr || length == 0) {
        return;
    }
    if (contentType == SSL3_RT_HEADER) {
        // Each record's header, before its content is decrypted.
        record.HeardSince = record.HeardSince || (!writing && record.SentFinished);
    } else if (contentType == SSL3_RT_HANDSHAKE) {
        // The first byte of a handshake message is its type.
        if (!writing && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST) {
            record.AskedForCertificate = true;
        } else if (writing && bytes[0] == SSL3_MT_FINISHED) {
            // From here on a record from the server sets HeardSince. Under TLS 1.2 the server's
            // own Finished follows the client's in a full handshake and sets it at once, so
            // certificateUnanswered can stay true only under TLS 1.3.
            record.SentFinished = true;
        }
    } else if (contentType == SSL3_RT_ALERT && length >= 2 && bytes[1] != SSL3_AD_CLOSE_NOTIFY) {
        // An alert is two bytes, the level and then the description; only the description is kept.
        // An alert that follows in the same direction does not replace the first.
        std::optional<int>& first = writing ? record.SentAlert : record.Alert;
        if (!first) {
            first = bytes[1];
        }
    }
}

void noteAuthorities(tlsRecord& record, const STACK_OF(X509_NAME) * names) {
    // Names noted earlier must not survive into a list that is empty now. For a null stack
    // sk_X509_NAME_num gives -1, so the loop does not run and the record names no authority.
    record.Authorities.clear();
    for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        const X509_NAME* name = sk_X509_NAME_value(names, i);
        // With a null output i2d_X509_NAME only measures. The second call writes and moves the
        // pointer it is given, which is why `out` is a separate variable. The DER copy keeps the
        // record independent of the connection that owns the names.
        const int length = i2d_X509_NAME(name, nullptr);
        if (length <= 0) {
            continue;
        }
        std::string der(static_cast<std::size_t>(length), '\0');
        auto* out = reinterpret_cast<unsigned char*>(der.data());
        if (i2d_X509_NAME(name, &out) == length) {
            record.Authorities.push_back(std::move(der));
        }
    }
}

namespace {

using X509NamePtr = owned<X509_NAME, X509_NAME_free>;

// The authorities that the server named, when it named some and issued no
// certificate of the client's file: which ones it accepts.
std::optional<std::string> unnamedIssuer(const tlsFailure& failure) {
    std::vector<X509NamePtr> named;
    for (const std::string& der : failure.Seen.Authorities) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509NamePtr name(d2i_X509_NAME(nullptr, &bytes, static_cast<long>(der.size())));
        if (!name) {
            ERR_clear_error();
            // One unreadable name drops the whole explanation: that name could be the very issuer
            // of the certificate, and the claim that none matches would be unfounded.
            return std::nullopt;
        }
        named.push_back(std::move(name));
    }
    // Compares names only and verifies no signature, which is enough to say whom the server asked
    // for.
    const auto issuedByNamed = [&](const X509* certificate) {
        return std::any_of(named.begin(), named.end(), [&](const X509NamePtr& name) {
            return X509_NAME_cmp(X509_get_issuer_name(certificate), name.get()) == 0;
        });
    };
    // An empty list means that the server set no limit, so there is nothing to explain. One match
    // anywhere in the file is enough, since an intermediate may link the client certificate to a
    // named authority. The certificate must not be null; rejectedCertificate has checked that.
    if (named.empty() || issuedByNamed(failure.Certificate) ||
        std::any_of(failure.Intermediates.begin(), failure.Intermediates.end(),
                    [&](const X509Ptr& certificate) { return issuedByNamed(certificate.get()); })) {
        return std::nullopt;
    }
    const std::size_t listed = std::min(named.size(), kListedAuthorities);
    std::string list;
    for (std::size_t i = 0; i < listed; ++i) {
        // " or " joins the last name only when the list is complete. Three authorities read "A, B
        // or C"; seven read "A, B, C, D, E or 2 more", the remainder being added after the loop.
        const bool last = i + 1 == listed && listed == named.size();
        list += (i == 0 ? "" : last ? " or " : ", ") + quoteText(nameText(named[i].get()));
    }
    if (named.size() > listed) {
        list += fmt::format(" or {} more", named.size() - listed);
    }
    return fmt::format(
        "it accepts only certificates issued by {}, as it said when it asked for the "
        "certificate{}; use a certificate issued by one of them or, when an intermediate CA "
        "under one of them issued this one, put the intermediate certificates after the client "
        "certificate in the certificate file",
        list,
        failure.Intermediates.empty()
            ? ""
            : ", and no certificate in the certificate file was issued by one of them");
}

// A certificate whose key usage or extended key usage does not allow TLS
// client authentication, as OpenSSL's purpose check for it finds.
std::optional<std::string> unfitForClients(const X509* certificate) {
    // OpenSSL keeps the certificate's decoded extensions in it: the
    // functions that read them take it as non-const.
    auto* readable = const_cast<X509*>(certificate);
    // The last argument, 0, asks about an end certificate, not a CA. Only a result of 0 is a clear
    // no; an error gives -1 and makes no claim.
    const int fit = X509_check_purpose(readable, X509_PURPOSE_SSL_CLIENT, 0);
    ERR_clear_error();
    if (fit != 0) {
        return std::nullopt;
    }
    // Without an extended key usage extension OpenSSL returns all bits set, so the client bit is
    // present and the key usage is blamed. When both forbid it, the extended one is named.
    const bool extended = (X509_get_extended_key_usage(readable) & XKU_SSL_CLIENT) == 0;
    return fmt::format(
        "its {} does not allow TLS client authentication; use a certificate issued for TLS "
        "clients",
        extended ? "extended key usage" : "key usage");
}

// Closes the rejections that datesProblem did not explain, so the dates shown are within range by
// this machine's clock, or unreadable.
std::string validityPeriod(const X509* certificate) {
    return fmt::format("the certificate is valid from {} to {}",
                       formatCertificateTime(X509_get0_notBefore(certificate)),
                       formatCertificateTime(X509_get0_notAfter(certificate)));
}

// A server that asked for the client certificate and then sent an alert
// about certificates rejected it; one that ended the connection before a
// word of its own most likely did. Which of the two reached the client is
// a matter of timing: what the tool knows for certain comes first.
std::optional<std::string> rejectedCertificate(const tlsFailure& failure) {
    const tlsRecord& seen = failure.Seen;
    // An alert that comes before the client's Finished, or with no client certificate configured,
    // is left to alertCause.
    if (failure.Certificate == nullptr || !seen.AskedForCertificate || !seen.SentFinished) {
        return std::nullopt;
    }
    const X509* certificate = failure.Certificate;
    const bool alerted = seen.Alert && wordsForAlert(*seen.Alert).Kind == alertKind::Certificate;
    // Without a certificate alert both signs are needed: the connection ended after the handshake,
    // and the server had sent nothing since the client's Finished. Any record from it in between
    // makes the end of the connection say nothing about the certificate.
    if (!alerted && !(failure.EndedAfterHandshake && seen.certificateUnanswered())) {
        return std::nullopt;
    }
    const std::string rejected = fmt::format("the {} rejected the client certificate {}",
                                             failure.Peer, describeCertificate(certificate));
    // The dates outrank the alert's own words: with an expired certificate and the alert "unknown
    // CA", the user reads that it expired. The period is already part of this text, so
    // validityPeriod is not added.
    if (auto dates = datesProblem(certificate, failure.Now)) {
        return fmt::format("{}: it {}; {}", rejected, *dates, kDatesAdvice);
    }
    auto reason = unnamedIssuer(failure);
    if (!reason) {
        reason = unfitForClients(certificate);
    }
    if (reason) {
        return fmt::format("{}: {}; {}", rejected, *reason, validityPeriod(certificate));
    }
    std::string text;
    if (alerted) {
        const alertWords words = wordsForAlert(*seen.Alert);
        text = fmt::format("{} (TLS alert {})", rejected, quoteText(words.Name));
        if (!words.Advice.empty()) {
            text += ": ";
            text += words.Advice;
        }
    } else {
        // However it ended: a server that closes a connection whose request
        // it has not read resets it.
        text = fmt::format(
            "the {} closed the connection right after the TLS handshake in which it asked for "
            "the client certificate {}: most likely it rejected the certificate; {}",
            failure.Peer, describeCertificate(certificate), kUsualReasons);
    }
    return text + "; " + validityPeriod(certificate);
}

// The server's alert says what it saw; the client's, what it found wrong
// with what arrived.
std::optional<std::string> alertCause(const tlsFailure& failure) {
    // The server's alert wins when both sides sent one. Alerts of kind Certificate also arrive
    // here, when rejectedCertificate did not apply.
    if (const auto& alert = failure.Seen.Alert) {
        const alertWords words = wordsForAlert(*alert);
        if (words.Kind == alertKind::Damage) {
            return fmt::format("the {} received damaged TLS data (TLS alert {}); {}", failure.Peer,
                               quoteText(words.Name), kPathAdvice);
        }
        std::string text = fmt::format("the {} ended the TLS connection with the alert {}",
                                       failure.Peer, quoteText(words.Name));
        if (!words.Advice.empty()) {
            text += ": ";
            text += words.Advice;
        }
        return text;
    }
    // Whatever its number, the client's alert is worded as damage. The alert a client sends over
    // an untrusted server certificate would be misdescribed here, so explainTlsFailure asks
    // untrustedServer first.
    if (const auto& sent = failure.Seen.SentAlert) {
        return fmt::format(
            "the TLS data from the {} arrived damaged or was not TLS (the client sent the TLS "
            "alert {}); {}",
            failure.Peer, quoteText(wordsForAlert(*sent).Name), kPathAdvice);
    }
    return std::nullopt;
}

// libcurl starts each connection's verification result at 1, "unspecified".
std::optional<std::string> untrustedServer(const tlsFailure& failure) {
    std::string whose = fmt::format("the {}'s certificate", failure.Peer);
    long result = failure.ServerVerifyResult;
    // `<=` covers both 0, verified, and 1, unspecified; actual reasons start at 2. With 1 for the
    // server and 18 for the proxy, the text says that the proxy's certificate is self-signed.
    if (result <= X509_V_ERR_UNSPECIFIED) {
        whose = "the proxy's certificate";
        result = failure.ProxyVerifyResult;
    }
    if (result <= X509_V_ERR_UNSPECIFIED) {
        return std::nullopt;
    }
    const verifyWords words = wordsForVerifyResult(result);
    std::string text = fmt::format("{} is not trusted: {}; trusted roots: {}", whose, words.Reason,
                                   failure.TrustedRoots);
    if (words.RootMissing) {
        text += "; a private root certificate belongs in the file that SSL_CERT_FILE names";
    }
    return text;
}

}  // namespace

std::string explainTlsFailure(const tlsFailure& failure, std::string cause) {
    // Returned as it stands: this text already gives the certificate's dates, and the addition at
    // the end would repeat them.
    if (auto rejected = rejectedCertificate(failure)) {
        return *rejected;
    }
    if (auto untrusted = untrustedServer(failure)) {
        cause = std::move(*untrusted);
    } else if (auto alerted = alertCause(failure)) {
        cause = std::move(*alerted);
    }
    // Applies to the caller's own cause too, so wrong dates are mentioned even when nothing
    // recorded proves that the server rejected the certificate.
    if (failure.Certificate != nullptr) {
        if (auto problem = validityProblem(failure.Certificate, failure.Now)) {
            cause += "; " + *problem;
        }
    }
    return cause;
}

}  // namespace vantori
