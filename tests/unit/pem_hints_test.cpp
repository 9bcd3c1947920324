/*
 * Checks which hint mangledPemHint gives for PEM text that was damaged on its way, such as escaped
 * line breaks, an extra layer of base64, missing BEGIN and END lines, or DER in place of text. The
 * helpers base64 and escapedLineBreaks produce the damage from one sample, and a single table
 * pairs each input with the exact hint. Inputs that fit no known damage must give an empty hint.
 */
#include "credentials/pem_hints.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace vantori {
namespace {

// A short certificate's PEM text; only its shape matters here.
const std::string kBody =
    "MIIBfTCCASOgAwIBAgIUQ0Ytb2xkLXRlc3QtY2VydGlmaWNhdGUwCgYIKoZIzj0EAwIw\n"
    "DDEKMAgGA1UEAwwBdDAeFw0yNjEyMTYwMDAwMDBaFw0yNjEyMTcwMDAwMDBaMAwxCjAI\n";
// Built from kBody, so the cases with and without the BEGIN and END lines share the same content.
const std::string kPem = "-----BEGIN CERTIFICATE-----\n" + kBody + "-----END CERTIFICATE-----\n";

// Encodes to one line without breaks; a case that needs wrapped text inserts the line break
// itself.
std::string base64(const std::string& bytes) {
    // Three bytes become four characters, rounded up to whole groups, and EVP_EncodeBlock adds a
    // NUL. For 5 bytes that is 4 * ((5 + 2) / 3) + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so this cuts it off; otherwise it would stay in the
    // string as one more character.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string escapedLineBreaks(std::string text, const std::string& escape) {
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, escape);
        // Continues behind the inserted text, so the replacement is never searched again.
        at += escape.size();
    }
    return text;
}

const std::string kEscaped =
    "it holds the two characters \\n where line breaks belong: replace each \\n with a line "
    "break (a shell does it with \"$(printf '%b' \"$VALUE\")\")";
const std::string kBase64Pem =
    "it looks like a PEM file encoded in base64: decode it first (base64 -d) and hand over the "
    "PEM text";
const std::string kBareBody =
    "it looks like the base64 content of a PEM block without its BEGIN and END lines: hand "
    "over the whole block, from its -----BEGIN line to its -----END line";
// The DER hints are the ones that depend on the role, because openssl converts certificates with
// x509 and keys with pkey.
const std::string kCertDer =
    "it looks like DER, the binary form, not PEM text: convert it with openssl x509 -inform DER "
    "-in cert.der -out cert.pem";
const std::string kKeyDer =
    "it looks like DER, the binary form, not PEM text: convert it with openssl pkey -inform DER "
    "-in key.der -out key.pem";

TEST(MangledPemHint, Table) {
    // The length is passed explicitly because these are binary bytes, not a C string.
    const std::string der("\x30\x82\x01\x7d\x30\x82\x01\x23\xa0\x03\x02\x01\x02", 13);
    // An empty hint means that none is expected. The name is there to identify the case in a
    // failure.
    struct Case {
        const char* name;
        std::string text;
        pemRole input;
        std::string hint;
    };
    // For a short structure the length byte must match: 30 03 with three bytes behind it is taken
    // as DER, 30 05 with three is not. In base64 those five bytes take eight characters, which
    // stand for six bytes if the padding is counted, and the match would fail. "abc" cannot be
    // whole base64, as its length is no multiple of four, while "hello, world" encodes properly
    // but holds neither PEM nor DER.
    const Case cases[] = {
        {"escaped line breaks", escapedLineBreaks(kPem, "\\n"), pemRole::Certificate, kEscaped},
        {"escaped CR LF", escapedLineBreaks(kPem, "\\r\\n"), pemRole::Key, kEscaped},
        {"escaped, but one real line break at the end",
         escapedLineBreaks(kPem.substr(0, kPem.size() - 1), "\\n") + "\n", pemRole::Certificate,
         kEscaped},
        {"base64 of the file", base64(kPem), pemRole::Certificate, kBase64Pem},
        {"base64 of the file, wrapped", base64(kPem).insert(40, "\n") + "\n", pemRole::Key,
         kBase64Pem},
        {"base64 body alone", kBody, pemRole::Certificate, kBareBody},
        {"base64 of DER on one line", base64(der), pemRole::Key, kBareBody},
        // Padded: its exact length counts, without the padding's bytes.
        {"base64 of short DER", base64(std::string("\x30\x03\x02\x01\x05", 5)), pemRole::Key,
         kBareBody},
        {"DER certificate", der, pemRole::Certificate, kCertDer},
        {"DER key", der, pemRole::Key, kKeyDer},
        {"DER cut short at its first NUL", der.substr(0, 11), pemRole::Key, kKeyDer},
        {"short DER, exact length", std::string("\x30\x03\x02\x01\x05", 5), pemRole::Key, kKeyDer},
        // Nothing that fits: the cause stays as it was.
        {"empty", "", pemRole::Certificate, ""},
        {"white space", " \n\t\r\n", pemRole::Certificate, ""},
        {"plain words", "not a certificate", pemRole::Certificate, ""},
        {"a path instead of text", "/etc/ssl/client.pem", pemRole::Certificate, ""},
        {"digits", "0123", pemRole::Key, ""},
        {"\\n without a PEM line", "a\\nb", pemRole::Certificate, ""},
        {"base64 of other text", base64("hello, world"), pemRole::Certificate, ""},
        {"base64 alphabet but not base64", "abc", pemRole::Certificate, ""},
        {"DER tag with a wrong short length", std::string("\x30\x05\x02\x01\x05", 5), pemRole::Key,
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mangledPemHint(c.text, c.input), c.hint) << c.name;
    }
}

}  // namespace
}  // namespace vantori
