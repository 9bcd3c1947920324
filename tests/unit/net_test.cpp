#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "net/http_client.hpp"
#include "net/http_rules.hpp"
#include "net/proxy.hpp"
#include "net/tls_diagnosis.hpp"
#include "net/trust_store.hpp"
#include "net/url.hpp"
#include "platform/file_system.hpp"
#include "platform/system_error.hpp"
#include "scratch_dir.hpp"
#include "util/shown_text.hpp"

namespace vantori {
namespace {

using std::chrono::milliseconds;

TEST(RedirectAfter, MethodAndBody) {
    struct Case {
        long status;
        std::string method;
        std::optional<std::string> next;  // nothing: not followed
        bool keepBody;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "PUT", "GET", false},    {303, "POST", "GET", false},
        {303, "GET", "GET", false},  {301, "DELETE", "GET", false}, {307, "PUT", "PUT", true},
        {308, "POST", "POST", true}, {307, "GET", "GET", true},     {200, "POST", {}, false},
        {300, "GET", {}, false},     {304, "GET", {}, false},       {305, "GET", {}, false},
        {306, "GET", {}, false},     {309, "PUT", {}, false},       {404, "GET", {}, false},
    };
    for (const auto& c : cases) {
        const auto step = redirectAfter(c.status, c.method, true);
        ASSERT_EQ(step.has_value(), c.next.has_value()) << c.status << " " << c.method;
        if (step) {
            EXPECT_EQ(step->Method, *c.next) << c.status << " " << c.method;
            EXPECT_EQ(step->KeepBody, c.keepBody) << c.status << " " << c.method;
        }
        // Without following with a GET, only the redirects that keep the
        // method and body are followed.
        const auto kept = redirectAfter(c.status, c.method, false);
        EXPECT_EQ(kept.has_value(), c.keepBody) << c.status << " " << c.method;
        if (kept) {
            EXPECT_EQ(kept->Method, c.method);
        }
    }
}

TEST(ProxyFor, UpperCaseFirstAndPerScheme) {
    using vars = std::map<std::string, std::string>;
    struct Case {
        vars env;
        std::string scheme;
        std::string proxy;
    };
    const Case cases[] = {
        {{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:1"}}, "https", "up:1"},
        {{{"https_proxy", "low:1"}}, "https", "low:1"},
        {{{"HTTPS_PROXY", ""}, {"https_proxy", "low:1"}}, "https", "low:1"},
        {{{"HTTP_PROXY", "plain:1"}}, "https", ""},
        {{{"HTTPS_PROXY", "tls:1"}}, "http", ""},
        {{{"HTTP_PROXY", "up:2"}, {"http_proxy", "low:2"}}, "http", "up:2"},
        {{{"http_proxy", "low:2"}}, "http", "low:2"},
        {{{"ALL_PROXY", "all:3"}, {"all_proxy", "all:3"}}, "https", ""},
        {{}, "https", ""},
    };
    for (const auto& c : cases) {
        const envLookup env = [&](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        EXPECT_EQ(chooseProxy(c.scheme, env).Value, c.proxy) << c.scheme;
    }

    const envLookup both = [](const char* name) {
        return std::string(name) == "NO_PROXY" ? "upper.example" : "lower.example";
    };
    const envLookup lowerOnly = [](const char* name) {
        return std::string(name) == "no_proxy" ? "lower.example" : "";
    };
    EXPECT_EQ(noProxyHosts(both), "upper.example");
    EXPECT_EQ(noProxyHosts(lowerOnly), "lower.example");
}

TEST(DescribeURL, LeavesOutQueryFragmentAndUserInformation) {
    struct Case {
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"https://bucket.s3.example/key.axf?X-Amz-Signature=abc&X-Amz-Credential=k",
         "https://bucket.s3.example/key.axf"},
        {"https://127.0.0.1:18443/upload", "https://127.0.0.1:18443/upload"},
        {"https://h/p#frag?x", "https://h/p"},
        {"https://user:secret@h:8443/a/b?q", "https://h:8443/a/b"},
        {"https://h?q=1", "https://h"},
        {"https://h#f", "https://h"},
        {"http://[::1]:8080/x?y", "http://[::1]:8080/x"},
        {"https://h/a@b/c?d@e", "https://h/a@b/c"},
        {"file:///etc/passwd?x", "file:///etc/passwd"},
        {"/relative/path?sig=1", "/relative/path"},
        {"not a url?secret", "not a url"},
        // Not read as URLs: the user information still goes, up to the last
        // '@' before the path, whatever it holds.
        {"https://user:pa?ss@host/a b?q", "https://host/a b"},
        {"https://user:pa#ss@host:notaport/p", "https://host:notaport/p"},
        {"https://user:pa/ss@host/p?q", "https://host/p"},
        {"user:pa?ss@host/p", "host/p"},
        {"no query", "no query"},
        {"?only", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeURL(c.url), c.shown) << c.url;
    }
}

TEST(TimeLeft, OfTheWholeChain) {
    struct Case {
        milliseconds limit;
        milliseconds elapsed;
        std::optional<milliseconds> left;
    };
    const Case cases[] = {
        {milliseconds(0), milliseconds(5000), std::nullopt},
        {milliseconds(-1000), milliseconds(0), std::nullopt},
        {milliseconds(5000), milliseconds(0), milliseconds(5000)},
        {milliseconds(5000), milliseconds(4999), milliseconds(1)},
        {milliseconds(5000), milliseconds(5000), milliseconds(0)},
        {milliseconds(5000), milliseconds(9000), milliseconds(0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeLeft(c.limit, c.elapsed), c.left)
            << c.limit.count() << " " << c.elapsed.count();
    }
}

TEST(FormatLimit, SecondsWithFraction) {
    EXPECT_EQ(formatLimit(milliseconds(60000)), "60s");
    EXPECT_EQ(formatLimit(milliseconds(1500)), "1.5s");
    EXPECT_EQ(formatLimit(milliseconds(250)), "0.25s");
    EXPECT_EQ(formatLimit(milliseconds(10001)), "10.001s");
}

// curl 7 calls a space in the host a bad host name, curl 8 malformed input.
bool isBadHostWording(const std::string& message, const std::string& prefix) {
    return message == prefix + "Bad hostname" ||
           message == prefix + "Malformed input to a URL function";
}

// Requests refused before anything is sent; no network is needed.
TEST(HttpClientExchange, RefusesWithoutNetwork) {
    struct Case {
        bool put;
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {true, "file:///etc/passwd?sig=secret",
         "PUT \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
        {false, "ftp://127.0.0.1/x?sig=secret",
         "POST \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
    };
    HttpClient client{httpClientConfig{}};
    for (const auto& c : cases) {
        const auto result = c.put ? client.putBytes(c.url, "body") : client.postJson(c.url, "{}");
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().message(), c.error);
    }
    const auto spaced = client.postJson("https://exa mple.invalid/x?sig=secret", "{}");
    ASSERT_FALSE(spaced);
    EXPECT_PRED2(isBadHostWording, spaced.error().message(),
                 "POST \"https://exa mple.invalid/x\": invalid URL: ");
}

TEST(CheckURL, ParsesWithoutShowingTheQuery) {
    EXPECT_TRUE(checkURL("https://bucket.s3.example/key?X-Amz-Signature=abc"));
    const auto bad = checkURL("https://exa mple/key?X-Amz-Signature=abc");
    ASSERT_FALSE(bad);
    EXPECT_PRED2(isBadHostWording, bad.error().message(), "invalid URL \"https://exa mple/key\": ");
}

// Every alert by its name, what it is about, and the fix for those about
// the client certificate.
TEST(WordsForAlert, NameKindAndAdvice) {
    struct Case {
        int alert;
        std::string name;
        alertKind kind;
        std::string advice;  // a part of it; empty: none at all
    };
    const Case cases[] = {
        {48, "unknown CA", alertKind::Certificate,
         "put the intermediate certificates after the client certificate"},
        {45, "certificate expired", alertKind::Certificate, "renew the certificate"},
        {42, "bad certificate", alertKind::Certificate, "certificate issued for this client"},
        {44, "certificate revoked", alertKind::Certificate, "ask for a new one"},
        {116, "certificate required", alertKind::Certificate, "no client certificate was sent"},
        {20, "bad record MAC", alertKind::Damage, ""},
        {50, "decode error", alertKind::Damage, ""},
        {10, "unexpected message", alertKind::Damage, ""},
        {51, "decrypt error", alertKind::Damage, ""},
        {40, "handshake failure", alertKind::Other, "none of the TLS versions, ciphers"},
        {70, "protocol version", alertKind::Other, "neither TLS 1.2 nor TLS 1.3"},
        {120, "no application protocol", alertKind::Other, ""},
        {86, "inappropriate fallback", alertKind::Other, ""},
        {201, "unassigned alert number 201", alertKind::Damage, ""},
    };
    for (const auto& c : cases) {
        const alertWords words = wordsForAlert(c.alert);
        EXPECT_EQ(words.Name, c.name) << c.alert;
        EXPECT_EQ(words.Kind, c.kind) << c.alert;
        if (c.advice.empty()) {
            EXPECT_TRUE(words.Advice.empty()) << c.alert;
        } else {
            EXPECT_NE(words.Advice.find(c.advice), std::string_view::npos) << c.alert;
        }
    }
}

TEST(DescribeConnectionEnd, WhereAndHow) {
    struct Case {
        exchangeStage stage;
        connectionEnd end;
        std::string text;
    };
    const std::string path = "; " + std::string(kPathAdvice);
    const Case cases[] = {
        {exchangeStage::TlsHandshake, connectionEnd::Reset,
         "the connection was reset during the TLS handshake (Connection reset by peer)" + path},
        {exchangeStage::TlsHandshake, connectionEnd::Closed,
         "the connection was closed during the TLS handshake" + path},
        {exchangeStage::Request, connectionEnd::Reset,
         "the connection was reset while the request was sent (Connection reset by peer)"},
        {exchangeStage::Request, connectionEnd::Failed,
         "the connection failed while the request was sent (Connection reset by peer)"},
        {exchangeStage::Answer, connectionEnd::Closed,
         "the storage closed the connection without answering"},
        {exchangeStage::Answer, connectionEnd::Reset,
         "the connection was reset before the storage answered (Connection reset by peer)"},
        {exchangeStage::AnswerHead, connectionEnd::Closed,
         "the storage closed the connection before the answer's head was complete"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeConnectionEnd("storage", c.stage, c.end, "Connection reset by peer"),
                  c.text);
    }
}

TEST(DescribeProxyRefusal, StatusReasonAndAdvice) {
    struct Case {
        long status;
        std::string variable;
        bool credentials;
        std::string text;
    };
    const std::string start = "the proxy answered the request for a tunnel to the storage with ";
    const Case cases[] = {
        {407, "HTTPS_PROXY", true,
         start + "407 Proxy Authentication Required: check the user name and password in "
                 "HTTPS_PROXY"},
        {407, "https_proxy", false,
         start + "407 Proxy Authentication Required: it asks for a user name and password, and "
                 "https_proxy gives none"},
        {403, "HTTPS_PROXY", true,
         start + "403 Forbidden: the proxy's rules do not allow a tunnel to this host or port"},
        {502, "HTTPS_PROXY", false, start + "502 Bad Gateway"},
        {503, "HTTPS_PROXY", false, start + "503 Service Unavailable"},
        {599, "HTTPS_PROXY", false, start + "599"},
        {301, "HTTPS_PROXY", false, start + "301 Moved Permanently"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeProxyRefusal("storage", c.status, c.variable, c.credentials), c.text);
    }
}

TEST(ProxyChoice, GivesCredentials) {
    struct Case {
        std::string value;
        bool credentials;
    };
    const Case cases[] = {
        {"http://ci:pw@proxy:3128", true}, {"ci:pw@proxy:3128", true},
        {"http://ci@proxy:3128", true},    {"http://p#w@proxy", true},
        {"http://proxy:3128", false},      {"proxy:3128", false},
        {"http://@proxy", false},          {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(givesCredentials(proxyChoice{"HTTPS_PROXY", c.value}), c.credentials) << c.value;
    }
}

TEST(WordsForVerifyResult, ReasonAndWhetherARootIsMissing) {
    struct Case {
        long code;
        std::string reason;
        bool rootMissing;
    };
    const Case cases[] = {
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
         "its chain ends in a root certificate that is not among the trusted roots", true},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
         "it is self-signed and not among the trusted roots", true},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "its issuer is not among the trusted roots",
         true},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE,
         "it came without the certificates that link it to a trusted root", true},
        {X509_V_ERR_CERT_HAS_EXPIRED, "a certificate of its chain has expired", false},
        {X509_V_ERR_CERT_NOT_YET_VALID,
         "a certificate of its chain is not valid yet by this machine's clock", false},
        {X509_V_ERR_INVALID_PURPOSE, "a certificate of its chain is not meant for TLS servers",
         false},
        // Others: OpenSSL's own words.
        {X509_V_ERR_CERT_CHAIN_TOO_LONG,
         X509_verify_cert_error_string(X509_V_ERR_CERT_CHAIN_TOO_LONG), false},
    };
    for (const auto& c : cases) {
        const verifyWords words = wordsForVerifyResult(c.code);
        EXPECT_EQ(words.Reason, c.reason) << c.code;
        EXPECT_EQ(words.RootMissing, c.rootMissing) << c.code;
    }
}

EvpPkeyPtr testKey() {
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// A certificate for `key` valid from `from` to `to` seconds from now, signed
// by `issuerKey` in the name of `issuer`; self-signed, and a CA, when it is
// null.
X509Ptr testCertificate(EVP_PKEY* key, const char* commonName, long from, long to,
                        EVP_PKEY* issuerKey = nullptr, const X509* issuer = nullptr) {
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), to);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(certificate.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(certificate.get(), key);
    if (issuer == nullptr) {
        BASIC_CONSTRAINTS* constraints = BASIC_CONSTRAINTS_new();
        constraints->ca = 1;
        X509_add1_ext_i2d(certificate.get(), NID_basic_constraints, constraints, 1,
                          X509V3_ADD_DEFAULT);
        BASIC_CONSTRAINTS_free(constraints);
    }
    EXPECT_GT(X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()),
              0);
    return certificate;
}

std::string pemOf(X509* certificate) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

TEST(FindTrustSource, EnvironmentThenSystemPlaces) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::vector<std::string> existing;
        bool nativeStore;
        trustSource expected;
        std::string described;
        std::vector<std::string> hashed = {};
    };
    const std::string debian(kSystemBundles[0]);
    const std::string fedora(kSystemBundles[1]);
    const std::string fedoraHashed(kSystemCertDirs[2]);
    const Case cases[] = {
        {"SSL_CERT_FILE, and the system's directory",
         {{"SSL_CERT_FILE", "/x.pem"}},
         {debian, "/etc/ssl/certs"},
         false,
         {"/x.pem", "/etc/ssl/certs", true, false, false},
         "SSL_CERT_FILE=/x.pem, with the system's trusted roots in /etc/ssl/certs"},
        {"SSL_CERT_DIR, and the system's bundle",
         {{"SSL_CERT_DIR", "/d"}},
         {debian, "/etc/ssl/certs"},
         false,
         {debian, "/d", false, true, false},
         "SSL_CERT_DIR=/d, with the system's trusted roots in " + debian},
        {"both variables",
         {{"SSL_CERT_FILE", "/x.pem"}, {"SSL_CERT_DIR", "/d"}},
         {debian, "/etc/ssl/certs"},
         false,
         {"/x.pem", "/d", true, true, false},
         "SSL_CERT_FILE=/x.pem and SSL_CERT_DIR=/d"},
        {"empty variables are unset",
         {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
         {"/etc/ssl/cert.pem"},
         false,
         {"/etc/ssl/cert.pem", "", false, false, false},
         "the system's trusted roots in /etc/ssl/cert.pem"},
        {"the system's store where there is one",
         {},
         {debian},
         true,
         {"", "", false, false, true},
         "the system's trusted roots in its certificate store"},
        {"a variable in place of the system's store",
         {{"SSL_CERT_FILE", "/x.pem"}},
         {debian},
         true,
         {"/x.pem", "", true, false, false},
         "SSL_CERT_FILE=/x.pem"},
        {"first bundle that exists, first directory",
         {},
         {"/etc/pki/tls/certs", "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/certs/ca-bundle.crt"},
         false,
         {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs", false, false, false},
         "the system's trusted roots in /etc/pki/tls/certs/ca-bundle.crt and /etc/pki/tls/certs"},
        {"a directory alone",
         {},
         {"/etc/ssl/certs"},
         false,
         {"", "/etc/ssl/certs", false, false, false},
         "the system's trusted roots in /etc/ssl/certs"},
        {"nothing",
         {},
         {},
         false,
         {"", "", false, false, false},
         "no trusted roots: none of the system's usual places holds them "
         "(/etc/ssl/certs/ca-certificates.crt, ...)"},
        {"the system's hashed directory alone",
         {},
         {debian, "/etc/ssl/certs"},
         false,
         {"", "/etc/ssl/certs", false, false, false},
         "the system's trusted roots in /etc/ssl/certs",
         {"/etc/ssl/certs"}},
        {"the first hashed directory, not the first that exists",
         {},
         {fedora, "/etc/ssl/certs", "/etc/pki/tls/certs", fedoraHashed},
         false,
         {"", fedoraHashed, false, false, false},
         "the system's trusted roots in " + fedoraHashed,
         {fedoraHashed}},
        {"SSL_CERT_FILE, and the first directory that exists, hashed or not",
         {{"SSL_CERT_FILE", "/x.pem"}},
         {fedora, "/etc/ssl/certs", fedoraHashed},
         false,
         {"/x.pem", "/etc/ssl/certs", true, false, false},
         "SSL_CERT_FILE=/x.pem, with the system's trusted roots in /etc/ssl/certs",
         {fedoraHashed}},
        {"SSL_CERT_DIR, and the system's bundle beside a hashed directory",
         {{"SSL_CERT_DIR", "/d"}},
         {debian, "/etc/ssl/certs"},
         false,
         {debian, "/d", false, true, false},
         "SSL_CERT_DIR=/d, with the system's trusted roots in " + debian,
         {"/etc/ssl/certs"}},
        {"the system's store before a hashed directory",
         {},
         {debian, "/etc/ssl/certs"},
         true,
         {"", "", false, false, true},
         "the system's trusted roots in its certificate store",
         {"/etc/ssl/certs"}},
    };
    for (const auto& c : cases) {
        const envLookup env = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        };
        const auto exists = [&](const std::string& path) {
            return std::find(c.existing.begin(), c.existing.end(), path) != c.existing.end();
        };
        const auto hashed = [&](const std::string& path) {
            return std::find(c.hashed.begin(), c.hashed.end(), path) != c.hashed.end();
        };
        const trustSource source = findTrustSource(env, exists, hashed, c.nativeStore);
        EXPECT_EQ(source.File, c.expected.File) << c.name;
        EXPECT_EQ(source.Dirs, c.expected.Dirs) << c.name;
        EXPECT_EQ(source.FileFromEnvironment, c.expected.FileFromEnvironment) << c.name;
        EXPECT_EQ(source.DirsFromEnvironment, c.expected.DirsFromEnvironment) << c.name;
        EXPECT_EQ(source.NativeStore, c.expected.NativeStore) << c.name;
        EXPECT_EQ(describeTrustSource(source), c.described) << c.name;
    }
}

// Verifies `leaf` against a store, as a TLS client would, with `chain` as
// the certificates that the server sent along.
int verify(X509_STORE* store, X509* leaf) {
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    const int ok = X509_verify_cert(context);
    const int error = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    return ok == 1 ? X509_V_OK : error;
}

// A root and a server certificate that it issued.
struct testChain {
    EvpPkeyPtr RootKey = testKey();
    X509Ptr Root = testCertificate(RootKey.get(), "the root", -60, 3600);
    EvpPkeyPtr LeafKey = testKey();
    X509Ptr Leaf =
        testCertificate(LeafKey.get(), "the server", -60, 3600, RootKey.get(), Root.get());
};

TEST(OpenTrustStore, FindsTheRootInALargeBundle) {
    const scratchDir dir;
    const testChain chain;
    const EvpPkeyPtr strangerKey = testKey();
    X509Ptr stranger = testCertificate(strangerKey.get(), "a stranger", -60, 3600);
    X509Ptr strangersLeaf = testCertificate(chain.LeafKey.get(), "another server", -60, 3600,
                                            strangerKey.get(), stranger.get());
    // A server certificate whose issuer name is encoded otherwise than the
    // root's subject (printable strings, capitals): the same name to OpenSSL.
    X509Ptr otherEncoding = testCertificate(chain.LeafKey.get(), "server two", -60, 3600,
                                            chain.RootKey.get(), chain.Root.get());
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "O", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>("TESTS"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(issuer, "CN", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>("The  Root"), -1, -1, 0);
    X509_set_issuer_name(otherEncoding.get(), issuer);
    X509_NAME_free(issuer);
    ASSERT_GT(X509_sign(otherEncoding.get(), chain.RootKey.get(), EVP_sha256()), 0);
    // The root among others, with text between the blocks and, before it, a
    // block that does not decode (skipped).
    std::string bundleText = "# a comment\n";
    for (int i = 0; i < 20; ++i) {
        const EvpPkeyPtr key = testKey();
        X509Ptr other = testCertificate(key.get(), "another root", -60, 3600);
        bundleText += pemOf(i == 10 ? chain.Root.get() : other.get()) + "text between blocks\n";
        if (i == 5) {
            bundleText += "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n";
        }
    }
    const std::string bundle = dir.write("bundle.pem", bundleText);
    auto store = openTrustStore(trustSource{bundle, "", true, false, false});
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(verify(store->get(), chain.Leaf.get()), X509_V_OK);
    EXPECT_EQ(verify(store->get(), chain.Leaf.get()), X509_V_OK);  // found in the store now
    EXPECT_EQ(verify(store->get(), otherEncoding.get()), X509_V_OK);
    EXPECT_EQ(verify(store->get(), strangersLeaf.get()),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(OpenTrustStore, FindsTheRootInAHashedDirectory) {
    const scratchDir empty;
    const scratchDir dir;
    const testChain chain;
    const EvpPkeyPtr strangerKey = testKey();
    X509Ptr stranger = testCertificate(strangerKey.get(), "a stranger", -60, 3600);
    X509Ptr strangersLeaf = testCertificate(chain.LeafKey.get(), "another server", -60, 3600,
                                            strangerKey.get(), stranger.get());
    // The root among others, each under the hash of its subject name, in the
    // second directory of a list.
    std::vector<X509Ptr> others;
    for (const char* name : {"root one", "root two", "root three"}) {
        const EvpPkeyPtr key = testKey();
        others.push_back(testCertificate(key.get(), name, -60, 3600));
    }
    for (const auto& root : others) {
        dir.write(fmt::format("{:08x}.0", X509_subject_name_hash(root.get())), pemOf(root.get()));
    }
    dir.write(fmt::format("{:08x}.0", X509_subject_name_hash(chain.Root.get())),
              pemOf(chain.Root.get()));
    const std::string dirs = empty.path() + (kPathSeparator == '/' ? ":" : ";") + dir.path();
    auto store = openTrustStore(trustSource{"", dirs, false, true, false});
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(verify(store->get(), chain.Leaf.get()), X509_V_OK);
    EXPECT_EQ(verify(store->get(), strangersLeaf.get()),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(HoldsHashedCertificates, ByTheNamesOfItsEntries) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        bool hashed;
    };
    const Case cases[] = {
        {"a root under its hash", {"ca-certificates.crt", "9d04f354.0"}, true},
        {"the thirteenth root of a hash", {"9d04f354.12"}, true},
        {"none",
         {"ca-bundle.crt", "9d04f354.r0", "9D04F354.0", "9d04f35.0", "9d04f354.0.pem"},
         false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        const scratchDir dir;
        for (const auto& entry : c.entries) {
            dir.write(entry, "");
        }
        EXPECT_EQ(holdsHashedCertificates(dir.path()), c.hashed) << c.name;
    }
    const scratchDir dir;
    EXPECT_FALSE(holdsHashedCertificates(dir.file("missing")));
}

TEST(SharedTrustStore, OneStoreForEachSource) {
    const scratchDir dir;
    const testChain chain;
    const trustSource source{dir.write("root.pem", pemOf(chain.Root.get())), "", true, false,
                             false};
    auto first = sharedTrustStore(source);
    auto again = sharedTrustStore(source);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get(), again->get());
    EXPECT_FALSE(sharedTrustStore(trustSource{dir.file("missing.pem"), "", true, false, false}));
    auto other = sharedTrustStore(trustSource{source.File, dir.path(), true, true, false});
    ASSERT_TRUE(other);
    EXPECT_NE(other->get(), first->get());
    EXPECT_EQ(verify(first->get(), chain.Leaf.get()), X509_V_OK);
    EXPECT_EQ(verify(other->get(), chain.Leaf.get()), X509_V_OK);
}

TEST(OpenTrustStore, SettingsThatCannotBeUsed) {
    const scratchDir dir;
    const testChain chain;
    const std::string missing = dir.file("missing.pem");
    const std::string empty = dir.write("empty.pem", "no certificate\n");
    const std::string damaged =
        dir.write("damaged.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n");
    const std::string large = dir.write("large.pem", "");
    std::filesystem::resize_file(large, (std::uintmax_t{64} << 20) + 1);
    struct Case {
        std::string name;
        trustSource source;
        std::string expected;
    };
    const Case cases[] = {
        {"missing file",
         {missing, "", true, false},
         "SSL_CERT_FILE names " + quoteText(missing) + ", which cannot be read: " +
             systemErrorText(ENOENT) + "; unset it to use the system's trusted roots"},
        {"no certificate",
         {empty, "", true, false},
         "SSL_CERT_FILE names " + quoteText(empty) +
             ", which holds no PEM certificate; unset it to use the system's trusted roots"},
        {"only a block that does not decode",
         {damaged, "", true, false},
         "SSL_CERT_FILE names " + quoteText(damaged) +
             ", which holds no PEM certificate; unset it to use the system's trusted roots"},
        {"larger than 64 MiB",
         {large, "", true, false},
         "SSL_CERT_FILE names " + quoteText(large) +
             ", which is larger than 64 MiB; unset it to use the system's trusted roots"},
#ifndef _WIN32
        // Opened, then not read.
        {"a directory",
         {dir.path(), "", true, false},
         "SSL_CERT_FILE names " + quoteText(dir.path()) + ", which cannot be read: " +
             systemErrorText(EISDIR) + "; unset it to use the system's trusted roots"},
#endif
        {"missing directory",
         {"", missing, false, true, false},
         "SSL_CERT_DIR names " + quoteText(missing) + ", which cannot be used: " +
             systemErrorText(ENOENT) + "; unset it to use the system's trusted roots"},
        {"the system's bundle",
         {missing, "", false, false},
         "the system's trusted roots " + quoteText(missing) +
             ", which cannot be read: " + systemErrorText(ENOENT)},
    };
    for (const auto& c : cases) {
        const auto store = openTrustStore(c.source);
        ASSERT_FALSE(store) << c.name;
        EXPECT_EQ(store.error().message(), c.expected) << c.name;
    }
}

TEST(ValidityProblem, SaysWhichDateIsWrong) {
    const EvpPkeyPtr key = testKey();
    const std::time_t now = std::time(nullptr);
    struct Case {
        long from;
        long to;
        std::string start;  // empty: no problem
    };
    const Case cases[] = {
        {-7200, -3600, "the client certificate expired on "},
        {3600, 7200, "the client certificate is not valid before "},
        {-60, 3600, ""},
    };
    for (const auto& c : cases) {
        X509Ptr certificate = testCertificate(key.get(), "client", c.from, c.to);
        const auto problem = validityProblem(certificate.get(), now);
        if (c.start.empty()) {
            EXPECT_FALSE(problem);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->starts_with(c.start)) << *problem;
        EXPECT_NE(
            problem->find(" (valid from " +
                          formatCertificateTime(X509_get0_notBefore(certificate.get())) + " to " +
                          formatCertificateTime(X509_get0_notAfter(certificate.get())) + ")"),
            std::string::npos)
            << *problem;
    }
    ASN1_TIME* time = ASN1_TIME_set(nullptr, 1'800'000'000);
    EXPECT_EQ(formatCertificateTime(time), "2027-01-15 08:00:00 UTC");
    ASN1_TIME_free(time);
}

// The messages of the TLS layer, as its callback hands them over: the
// certificate request, the client's Finished, the server's records after
// it, and the first alert each way, close_notify aside.
TEST(NoteTlsMessage, TheHandshakeThenTheServersFirstWord) {
    const unsigned char header[] = {SSL3_RT_APPLICATION_DATA, 3, 3, 0, 32};
    const unsigned char certificateRequest[] = {SSL3_MT_CERTIFICATE_REQUEST, 0, 0, 0};
    const unsigned char finished[] = {SSL3_MT_FINISHED, 0, 0, 32};
    const unsigned char closeNotify[] = {SSL3_AL_WARNING, SSL3_AD_CLOSE_NOTIFY};
    const unsigned char unknownCA[] = {SSL3_AL_FATAL, TLS1_AD_UNKNOWN_CA};
    const unsigned char badMAC[] = {SSL3_AL_FATAL, SSL3_AD_BAD_RECORD_MAC};
    tlsRecord record;
    noteTlsMessage(record, false, SSL3_RT_HEADER, header, sizeof header);
    noteTlsMessage(record, false, SSL3_RT_HANDSHAKE, certificateRequest, sizeof certificateRequest);
    noteTlsMessage(record, true, SSL3_RT_HANDSHAKE, finished, sizeof finished);
    noteTlsMessage(record, true, SSL3_RT_HEADER, header, sizeof header);
    EXPECT_TRUE(record.certificateUnanswered());

    noteTlsMessage(record, true, SSL3_RT_ALERT, badMAC, sizeof badMAC);
    noteTlsMessage(record, false, SSL3_RT_HEADER, header, sizeof header);
    noteTlsMessage(record, false, SSL3_RT_ALERT, closeNotify, sizeof closeNotify);
    noteTlsMessage(record, false, SSL3_RT_ALERT, unknownCA, sizeof unknownCA);
    noteTlsMessage(record, false, SSL3_RT_ALERT, badMAC, sizeof badMAC);
    EXPECT_FALSE(record.certificateUnanswered());
    EXPECT_EQ(record.Alert, TLS1_AD_UNKNOWN_CA);
    EXPECT_EQ(record.SentAlert, SSL3_AD_BAD_RECORD_MAC);
}

void freeNames(STACK_OF(X509_NAME) * names) {
    sk_X509_NAME_free(names);
}

// The authorities of a certificate request: the subjects of `authorities`.
tlsRecord namingAuthorities(tlsRecord record, const std::vector<const X509*>& authorities) {
    const owned<STACK_OF(X509_NAME), freeNames> names(sk_X509_NAME_new_null());
    for (const X509* authority : authorities) {
        sk_X509_NAME_push(names.get(), X509_get_subject_name(authority));
    }
    noteAuthorities(record, names.get());
    return record;
}

// `certificate` with an extended key usage of TLS servers only.
X509Ptr forServersOnly(X509Ptr certificate, EVP_PKEY* issuerKey) {
    owned<X509_EXTENSION, X509_EXTENSION_free> usage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "serverAuth"));
    EXPECT_EQ(X509_add_ext(certificate.get(), usage.get(), -1), 1);
    EXPECT_GT(X509_sign(certificate.get(), issuerKey, EVP_sha256()), 0);
    return certificate;
}

// The cause of a failed exchange, from what the TLS layer recorded and how
// the exchange ended.
TEST(ExplainTlsFailure, FromWhatWasRecorded) {
    const EvpPkeyPtr key = testKey();
    const X509Ptr current = testCertificate(key.get(), "client", -3600, 3600);
    const X509Ptr expired = testCertificate(key.get(), "old", -7200, -3600);
    const X509Ptr future = testCertificate(key.get(), "new", 3600, 7200);
    const testChain chain;
    const X509Ptr issuedByRoot =
        testCertificate(key.get(), "client", -3600, 3600, chain.RootKey.get(), chain.Root.get());
    const X509Ptr serverOnly = forServersOnly(
        testCertificate(key.get(), "client", -3600, 3600, chain.RootKey.get(), chain.Root.get()),
        chain.RootKey.get());
    // An intermediate CA of the root, and another CA's, with a certificate
    // of each.
    const EvpPkeyPtr intermediateKey = testKey();
    X509Ptr intermediates[2];
    intermediates[0] = testCertificate(intermediateKey.get(), "the intermediate", -3600, 3600,
                                       chain.RootKey.get(), chain.Root.get());
    intermediates[1] = testCertificate(intermediateKey.get(), "the intermediate", -3600, 3600);
    const X509Ptr issuedByIntermediate = testCertificate(
        key.get(), "client", -3600, 3600, intermediateKey.get(), intermediates[0].get());
    const std::span<const X509Ptr> toRoot(intermediates, 1);
    const std::span<const X509Ptr> elsewhere(intermediates + 1, 1);
    std::vector<X509Ptr> others;
    std::vector<const X509*> seven;
    for (int i = 0; i < 7; ++i) {
        others.push_back(testCertificate(key.get(), fmt::format("CA {}", i).c_str(), -60, 60));
        seven.push_back(others.back().get());
    }

    tlsRecord unanswered;
    unanswered.AskedForCertificate = true;
    unanswered.SentFinished = true;
    tlsRecord answered = unanswered;
    answered.HeardSince = true;
    tlsRecord alerted = answered;
    alerted.Alert = TLS1_AD_UNKNOWN_CA;
    tlsRecord expiredAlert = answered;
    expiredAlert.Alert = SSL3_AD_CERTIFICATE_EXPIRED;
    tlsRecord damaged = answered;
    damaged.Alert = SSL3_AD_BAD_RECORD_MAC;
    tlsRecord sentAlert = answered;
    sentAlert.SentAlert = TLS1_AD_DECODE_ERROR;
    const tlsRecord rootNamedAlerted = namingAuthorities(alerted, {chain.Root.get()});
    const tlsRecord rootNamedUnanswered = namingAuthorities(unanswered, {chain.Root.get()});
    const tlsRecord sevenNamed = namingAuthorities(alerted, seven);

    const std::string client = "\"CN=client,O=tests\" issued by \"CN=client,O=tests\"";
    const auto from = [](const X509Ptr& certificate) {
        return formatCertificateTime(X509_get0_notBefore(certificate.get()));
    };
    const auto to = [](const X509Ptr& certificate) {
        return formatCertificateTime(X509_get0_notAfter(certificate.get()));
    };
    const auto datesOf = [&](const X509Ptr& certificate) {
        return "; the certificate is valid from " + from(certificate) + " to " + to(certificate);
    };
    const std::string dates = datesOf(current);
    const std::string path = "; " + std::string(kPathAdvice);
    const std::string unknownCA =
        "the upload API rejected the client certificate " + client +
        " (TLS alert \"unknown CA\"): " + std::string(wordsForAlert(TLS1_AD_UNKNOWN_CA).Advice);
    // A certificate of its own issuing, rejected for its dates.
    const auto rejectedFor = [&](const char* commonName, const X509Ptr& certificate,
                                 const std::string& problem) {
        const std::string name = fmt::format("\"CN={},O=tests\"", commonName);
        return "the upload API rejected the client certificate " + name + " issued by " + name +
               ": it " + problem + " (valid from " + from(certificate) + " to " + to(certificate) +
               "); renew the certificate, or check this machine's clock and the server's";
    };
    const std::string rejectedExpired = rejectedFor("old", expired, "expired on " + to(expired));
    const std::string rejectedFuture =
        rejectedFor("new", future, "is not valid before " + from(future));
    const std::string advice =
        "; use a certificate issued by one of them or, when an intermediate CA under one of them "
        "issued this one, put the intermediate certificates after the client certificate in the "
        "certificate file";
    const std::string rootNotNamed =
        "the upload API rejected the client certificate " + client +
        ": it accepts only certificates issued by \"CN=the root,O=tests\", as it said when it "
        "asked for the certificate" +
        advice + dates;
    struct Case {
        std::string name;
        tlsRecord seen;
        const X509* certificate;
        bool ended;
        long serverResult;
        long proxyResult;
        std::string cause;
        std::span<const X509Ptr> intermediates = {};
    };
    const Case cases[] = {
        {"an alert about the certificate", alerted, current.get(), true, 0, 0, unknownCA + dates},
        {"an end before the server's word", unanswered, current.get(), true, 0, 0,
         "the upload API closed the connection right after the TLS handshake in which it asked "
         "for the client certificate " +
             client +
             ": most likely it rejected the certificate; the usual reasons are intermediate "
             "certificates missing from the certificate file, or the certificate's dates" +
             dates},
        {"no end, as at a time limit", unanswered, current.get(), false, 0, 0, "cause"},
        {"an end after the server's word", answered, current.get(), true, 0, 0, "cause"},
        {"no client certificate", unanswered, nullptr, true, 0, 0, "cause"},
        // What the tool knows for certain, whichever way the rejection came.
        {"expired, by an alert", expiredAlert, expired.get(), true, 0, 0, rejectedExpired},
        {"expired, by another alert", alerted, expired.get(), true, 0, 0, rejectedExpired},
        {"expired, by an end", unanswered, expired.get(), true, 0, 0, rejectedExpired},
        {"not valid yet, by an end", unanswered, future.get(), true, 0, 0, rejectedFuture},
        {"expired, its issuer not named", rootNamedAlerted, expired.get(), true, 0, 0,
         rejectedExpired},
        {"its issuer not named, by an alert", rootNamedAlerted, current.get(), true, 0, 0,
         rootNotNamed},
        {"its issuer not named, by an end", rootNamedUnanswered, current.get(), true, 0, 0,
         rootNotNamed},
        {"its issuer named", rootNamedAlerted, issuedByRoot.get(), true, 0, 0,
         "the upload API rejected the client certificate \"CN=client,O=tests\" issued by "
         "\"CN=the root,O=tests\" (TLS alert \"unknown CA\"): " +
             std::string(wordsForAlert(TLS1_AD_UNKNOWN_CA).Advice) + datesOf(issuedByRoot)},
        {"an intermediate of the file issued by a named one", rootNamedUnanswered,
         issuedByIntermediate.get(), true, 0, 0,
         "the upload API closed the connection right after the TLS handshake in which it asked "
         "for the client certificate \"CN=client,O=tests\" issued by \"CN=the "
         "intermediate,O=tests\": most likely it rejected the certificate; the usual reasons are "
         "intermediate certificates missing from the certificate file, or the certificate's "
         "dates" +
             datesOf(issuedByIntermediate),
         toRoot},
        {"no certificate of the file issued by a named one", rootNamedUnanswered, current.get(),
         true, 0, 0,
         "the upload API rejected the client certificate " + client +
             ": it accepts only certificates issued by \"CN=the root,O=tests\", as it said when "
             "it asked for the certificate, and no certificate in the certificate file was "
             "issued by one of them" +
             advice + dates,
         elsewhere},
        {"seven named", sevenNamed, current.get(), true, 0, 0,
         "the upload API rejected the client certificate " + client +
             ": it accepts only certificates issued by \"CN=CA 0,O=tests\", \"CN=CA 1,O=tests\", "
             "\"CN=CA 2,O=tests\", \"CN=CA 3,O=tests\", \"CN=CA 4,O=tests\" or 2 more, as it "
             "said when it asked for the certificate" +
             advice + dates},
        {"not for TLS clients", alerted, serverOnly.get(), true, 0, 0,
         "the upload API rejected the client certificate \"CN=client,O=tests\" issued by "
         "\"CN=the root,O=tests\": its extended key usage does not allow TLS client "
         "authentication; use a certificate issued for TLS clients" +
             datesOf(serverOnly)},
        {"damage that the server found", damaged, current.get(), true, 0, 0,
         "the upload API received damaged TLS data (TLS alert \"bad record MAC\")" + path},
        {"damage that the client found", sentAlert, current.get(), true, 0, 0,
         "the TLS data from the upload API arrived damaged or was not TLS (the client sent the "
         "TLS alert \"decode error\")" +
             path},
        {"the server's certificate", tlsRecord{}, nullptr, false, X509_V_ERR_CERT_HAS_EXPIRED, 1,
         "the upload API's certificate is not trusted: a certificate of its chain has expired; "
         "trusted roots: R"},
        {"the proxy's certificate", tlsRecord{}, nullptr, false, 1,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
         "the proxy's certificate is not trusted: it is self-signed and not among the trusted "
         "roots; trusted roots: R; a private root certificate belongs in the file that "
         "SSL_CERT_FILE names"},
        {"an expired client certificate", tlsRecord{}, expired.get(), true, 0, 0,
         "cause; " + validityProblem(expired.get(), std::time(nullptr)).value_or("")},
    };
    for (const auto& c : cases) {
        tlsFailure failure;
        failure.Peer = "upload API";
        failure.Certificate = c.certificate;
        failure.Intermediates = c.intermediates;
        failure.Seen = c.seen;
        failure.EndedAfterHandshake = c.ended;
        failure.ServerVerifyResult = c.serverResult;
        failure.ProxyVerifyResult = c.proxyResult;
        failure.TrustedRoots = "R";
        failure.Now = std::time(nullptr);
        EXPECT_EQ(explainTlsFailure(failure, "cause"), c.cause) << c.name;
    }
}

TEST(ProxyInUse, VariableAndProxyWithoutUserInformation) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string scheme;
        std::string host;
        std::string note;
    };
    const Case cases[] = {
        {{{"HTTPS_PROXY", "http://proxy:3128"}},
         "https",
         "s3.example",
         "; through the proxy http://proxy:3128 from HTTPS_PROXY"},
        {{{"https_proxy", "http://user:secret@proxy:3128/"}},
         "https",
         "s3.example",
         "; through the proxy http://proxy:3128 from https_proxy"},
        {{{"HTTPS_PROXY", ""}, {"https_proxy", "me:pw@proxy:8080"}},
         "https",
         "s3.example",
         "; through the proxy proxy:8080 from https_proxy"},
        {{{"HTTP_PROXY", "http://proxy"}},
         "http",
         "s3.example",
         "; through the proxy http://proxy from HTTP_PROXY"},
        // User information holding '#', '/', '?' or '@': up to the last '@'.
        {{{"HTTPS_PROXY", "http://ci-bot:Pa55#word@proxy.corp:3128"}},
         "https",
         "s3.example",
         "; through the proxy http://proxy.corp:3128 from HTTPS_PROXY"},
        {{{"HTTPS_PROXY", "ci-bot:Pa/5?5@w@proxy.corp:3128/"}},
         "https",
         "s3.example",
         "; through the proxy proxy.corp:3128 from HTTPS_PROXY"},
        {{{"HTTP_PROXY", "http://proxy"}}, "https", "s3.example", ""},
        {{{"HTTPS_PROXY", "http://proxy"}, {"NO_PROXY", "other, .example"}},
         "https",
         "s3.example",
         ""},
        {{{"HTTPS_PROXY", "http://proxy"}, {"no_proxy", "s3.example"}}, "https", "S3.Example", ""},
        {{{"HTTPS_PROXY", "http://proxy"}, {"NO_PROXY", "*"}}, "https", "s3.example", ""},
        {{{"HTTPS_PROXY", "http://proxy"}, {"NO_PROXY", "::1"}}, "https", "[::1]", ""},
        {{{"HTTPS_PROXY", "http://proxy"}, {"NO_PROXY", "3.example"}},
         "https",
         "s3.example",
         "; through the proxy http://proxy from HTTPS_PROXY"},
    };
    for (const auto& c : cases) {
        const envLookup env = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(proxyNote(proxyFor(c.scheme, c.host, 443, env)), c.note) << c.host;
    }
}

TEST(ProxyFor, NoProxyEntries) {
    struct Case {
        std::string noProxy;
        std::string host;  // as libcurl reads a URL's host
        unsigned port;
        bool bypassed;
    };
    const Case cases[] = {
        {"example.com", "example.com", 443, true},
        {"example.com", "s3.Example.COM", 443, true},
        {".example.com", "example.com", 443, true},
        {"example.com.", "s3.example.com.", 443, true},
        {"example.com", "badexample.com", 443, false},
        {"s3.example.com", "example.com", 443, false},
        {" , ,*", "example.com", 443, true},
        {"*.example.com", "s3.example.com", 443, false},
        {"example.com:8443", "example.com", 8443, true},
        {"example.com:8443", "example.com", 443, false},
        {"example.com:port", "example.com", 443, false},
        {"10.1.2.3", "10.1.2.3", 80, true},
        {"10.1.2.3", "10.1.2.30", 80, false},
        {"10.1.2.3.example", "10.1.2.3.example", 80, true},
        {"10.1.2.3", "10.1.2.3.example", 80, false},
        {"10.0.0.0/8", "10.200.0.1", 443, true},
        {"10.0.0.0/9", "10.200.0.1", 443, false},
        {"10.1.2.3/0", "192.168.0.1", 443, true},
        {"10.1.2.3/33", "10.1.2.3", 443, false},
        {"10.1.2.3/x", "10.1.2.3", 443, false},
        {"example.com/8", "example.com", 443, false},
        {"10.1.2.3:80", "10.1.2.3", 80, true},
        {"FE80::1", "[fe80::1]", 443, true},
        {"[fe80::1]", "[fe80::0:1]", 443, true},
        {"fe80::/16", "[fe80::1]", 443, true},
        {"fe80::/16", "[fe81::1]", 443, false},
        {"[fe80::1]:443", "[fe80::1]", 443, true},
        {"[fe80::1]:80", "[fe80::1]", 443, false},
        {"[fe80::1", "[fe80::1]", 443, false},
        {"::ffff:10.1.2.3", "10.1.2.3", 443, false},
        {"", "example.com", 443, false},
    };
    for (const auto& c : cases) {
        const envLookup env = [&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "HTTPS_PROXY") {
                return "http://proxy:3128";
            }
            return std::string(name) == "NO_PROXY" ? std::optional(c.noProxy) : std::nullopt;
        };
        EXPECT_EQ(proxyFor("https", c.host, c.port, env).Value.empty(), c.bypassed)
            << c.noProxy << " " << c.host << ":" << c.port;
    }
}

}  // namespace
}  // namespace vantori
