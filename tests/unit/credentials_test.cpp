/*
 * Exercises how a client identity for mutual TLS reaches the program: inline texts taken from the
 * environment or configuration, PEM inputs loaded into a chain and a key, a check that the input
 * files exist, and temporary files with their removal. Keys, certificates and damaged PEM texts
 * are made with OpenSSL while the tests run, so no fixture files are read; one shared set serves
 * the identity tests. Tests that touch the disk work inside a scratch directory, and environment
 * changes are undone at the end of a scope. The signal tests fork a child that creates two files
 * and reports their paths before the parent sends the signal, so the order of report and signal
 * matters.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/client_identity.hpp"
#include "credentials/inline_credentials.hpp"
#include "credentials/input_files.hpp"
#include "credentials/temp_files.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "scratch_dir.hpp"

namespace vantori {
namespace {

namespace fs = std::filesystem;

// The variable that names the temporary directory, and the system's error
// codes that the expected messages quote.
#ifdef _WIN32
constexpr const char* kTempDirVariable = "TMP";
// Windows tells a missing file from a missing directory on the way to it, while POSIX uses ENOENT
// for both, so the tests keep two constants although they are equal on the other branch.
constexpr int kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr int kDirectoryNotFound = ERROR_PATH_NOT_FOUND;
constexpr int kRemoveDirectory = ERROR_ACCESS_DENIED;
#else
constexpr const char* kTempDirVariable = "TMPDIR";
constexpr int kFileNotFound = ENOENT;
constexpr int kDirectoryNotFound = ENOENT;
// Linux answers unlink on a directory with EISDIR. The removal warning quotes this text, so the
// value has to follow what the system really reports.
constexpr int kRemoveDirectory = EISDIR;
#endif

// Opens in binary mode so that CRLF and NUL bytes come back unchanged on Windows too. A file that
// cannot be opened gives an empty string, so comparing the result with "" does not prove that the
// file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Sets an environment variable for the scope, or unsets it (nullopt).
class scopedEnv {
  public:
    // Keeps the pointer `name` without copying it, so the text must outlive the object; the
    // callers pass string literals or constants. The old value is copied before set() runs,
    // because the pointer from getenv may stop being valid once the variable changes.
    scopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    // Puts back the value from before, or unsets the variable when there was none, since old_ is
    // then nullopt. Two objects for the same variable must end in reverse order of creation, which
    // nested scopes give.
    ~scopedEnv() { set(old_); }
    scopedEnv(const scopedEnv&) = delete;
    scopedEnv& operator=(const scopedEnv&) = delete;

  private:
    // On Windows an empty value removes the variable, so "" and nullopt come to the same thing
    // there. On POSIX they differ: "" leaves the variable set but empty.
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // Also sets the process environment that GetEnvironmentVariableW reads.
        ::_putenv_s(name_, value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------
// Test PKI, made with OpenSSL at test time.

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The data pointer leads into the BIO's own buffer, so the bytes are copied out here, before
    // the caller's BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Runs `write` on a fresh memory BIO and returns what it wrote. `write` must return 1 for success,
// as the PEM_write_bio_* functions do. A failure is recorded with EXPECT, which does not stop the
// test, so a partial or empty text can still be returned.
template <typename Write>
std::string pemOf(Write write) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(write(bio.get()), 1);
    return bioText(bio.get());
}

EvpPkeyPtr rsaKey() {
    // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t. The cast is needed because
    // a plain int would be passed with another width on 64-bit systems.
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
}
EvpPkeyPtr ecKey(const char* curve) {
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}
// For key types that take no further parameter, such as ED25519 and X25519; RSA and EC need a size
// or a curve and have their own helpers.
EvpPkeyPtr rawKey(const char* type) {
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
}

// A certificate for `subjectKey`, signed by `issuerKey` in the name of
// `issuer` (self-signed when issuer is null).
X509Ptr makeCertificate(EVP_PKEY* subjectKey, const char* commonName, EVP_PKEY* issuerKey,
                        const X509* issuer) {
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    // A counter shared by all calls gives each certificate of this process a different serial
    // number.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Valid from one minute ago until one hour from now. The start lies in the past so that the
    // certificate is already valid at the moment it is made.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The name is copied here, so the common name must already have been added to the subject;
    // otherwise a self-signed certificate would carry an empty issuer name.
    X509_set_issuer_name(certificate.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(certificate.get(), subjectKey);
    // Ed25519 hashes the message itself, and X509_sign then requires a null digest. The signer's
    // key decides this, not the subject's: the X25519 certificate is signed by an Ed25519 key and
    // so takes the digestless way.
    const bool digestless = EVP_PKEY_get_base_id(issuerKey) == EVP_PKEY_ED25519;
    // Signing comes last because the signature covers the fields set above; a change after it
    // would make the signature wrong. The call returns the signature's length, hence the test for
    // more than 0 and not for 1.
    EXPECT_GT(X509_sign(certificate.get(), issuerKey, digestless ? nullptr : EVP_sha256()), 0);
    return certificate;
}

X509Ptr selfSigned(EVP_PKEY* key, const char* commonName) {
    return makeCertificate(key, commonName, key, nullptr);
}

std::string certPem(X509* certificate) {
    return pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}
// With no cipher given, OpenSSL writes an unencrypted PKCS#8 block labelled "PRIVATE KEY",
// whatever the key's algorithm.
std::string pkcs8Pem(EVP_PKEY* key) {
    return pemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}
// PKCS#1 "RSA PRIVATE KEY" or SEC 1 "EC PRIVATE KEY".
std::string traditionalPem(EVP_PKEY* key) {
    return pemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr,
                                                    nullptr);
    });
}
// Key string and callback are null, so OpenSSL takes the last argument as a NUL-terminated pass
// phrase. The result is labelled "ENCRYPTED PRIVATE KEY", so the label alone shows the protection.
std::string encryptedPkcs8Pem(EVP_PKEY* key) {
    return pemOf([&](BIO* bio) {
        return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                             const_cast<char*>("secret"));
    });
}
// The label stays "RSA PRIVATE KEY" here, and the encryption shows in the header lines inside the
// block. That makes it a different case for the loader than encrypted PKCS#8. The length 6 is that
// of "secret" without its final NUL.
std::string encryptedTraditionalPem(EVP_PKEY* key) {
    static unsigned char passPhrase[] = "secret";
    return pemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey_traditional(bio, key, EVP_aes_128_cbc(), passPhrase, 6,
                                                    nullptr, nullptr);
    });
}
std::string publicKeyPem(EVP_PKEY* key) {
    return pemOf([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); });
}

// The DER bytes inside the first PEM block of `pem`.
std::string derOf(const std::string& pem) {
    // Undoes the base64 and drops the label, so that the tests can put the same bytes under
    // another label with pemBlockOf or append bytes to them. Blocks after the first one are not
    // read.
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    EXPECT_EQ(PEM_read_bio(bio.get(), &name, &header, &data, &length), 1);
    std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    // PEM_read_bio allocates the name, the header and the data separately, and the caller owns
    // them; `der` has its own copy by now.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return der;
}

// One PEM block with any label around any bytes.
std::string pemBlockOf(const std::string& label, const std::string& bytes) {
    // PEM_write_bio returns the number of encoded bytes, or 0 on failure. That is turned into the
    // 1 or 0 that pemOf expects.
    return pemOf([&](BIO* bio) {
        return PEM_write_bio(bio, label.c_str(), "",
                             reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<long>(bytes.size())) > 0
                   ? 1
                   : 0;
    });
}

// Puts a carriage return before each line feed: "a\nb" becomes "a\r\nb". The input should have
// bare line feeds, since "\r\n" would become "\r\r\n".
std::string withCrlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

std::string derOfCertificate(const X509* certificate) {
    unsigned char* der = nullptr;
    // Because `der` starts as null, i2d_X509 allocates the buffer itself and leaves it to the
    // caller to free.
    const int length = i2d_X509(certificate, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// Keys and certificates shared by the identity tests: key generation is the
// slow part.
struct testPki {
    // The members are initialised in the order of their declaration, so the keys must stay above
    // the certificates that use them, and Root above Intermediate above Leaf. Moving one below its
    // user would pass a null handle to OpenSSL.
    EvpPkeyPtr Rsa = rsaKey();
    EvpPkeyPtr OtherRsa = rsaKey();
    EvpPkeyPtr Ec = ecKey("P-256");
    // The Other... keys have the type of their namesakes but belong to no certificate here. They
    // serve the cases where the types agree and the keys do not.
    EvpPkeyPtr OtherEc = ecKey("P-256");
    EvpPkeyPtr EcP384 = ecKey("P-384");
    EvpPkeyPtr Ed = rawKey("ED25519");
    EvpPkeyPtr OtherEd = rawKey("ED25519");
    EvpPkeyPtr X25519 = rawKey("X25519");
    EvpPkeyPtr RootKey = ecKey("P-256");
    EvpPkeyPtr IntermediateKey = ecKey("P-256");

    X509Ptr RsaCert = selfSigned(Rsa.get(), "rsa client");
    X509Ptr EcCert = selfSigned(Ec.get(), "ecdsa client");
    X509Ptr EdCert = selfSigned(Ed.get(), "ed25519 client");
    X509Ptr Root = selfSigned(RootKey.get(), "root");
    X509Ptr Intermediate =
        makeCertificate(IntermediateKey.get(), "intermediate", RootKey.get(), Root.get());
    // The leaf holds the same key as EcCert, so Ec matches both the single certificate and the
    // chain of three.
    X509Ptr Leaf = makeCertificate(Ec.get(), "leaf", IntermediateKey.get(), Intermediate.get());
    // A certificate can hold a key that cannot sign, such as X25519.
    X509Ptr X25519Cert = makeCertificate(X25519.get(), "x25519", Ed.get(), EdCert.get());
};

// Built at the first call and shared from then on. The reference is const, but the handles still
// give out non-const pointers, so a test that altered a key or certificate would change it for the
// tests after it.
const testPki& pki() {
    static const testPki instance;
    return instance;
}

// ---------------------------------------------------------------------------
// Inline texts.

TEST(InlineCredentials, EnvironmentFirstThenTakenOutOfIt) {
    // For the environment fields nullopt means unset and "" means set but empty; the configuration
    // fields have no such difference. `cert` and `key` are the texts expected to win.
    struct Case {
        const char* name;
        std::optional<std::string> envCert;
        std::optional<std::string> envKey;
        std::string configCert;
        std::string configKey;
        std::string cert;
        std::string key;
    };
    const Case cases[] = {
        {"environment wins", "env cert", "env key", "config cert", "config key", "env cert",
         "env key"},
        {"configuration when unset", std::nullopt, std::nullopt, "config cert", "config key",
         "config cert", "config key"},
        {"set but empty counts as unset", "", "", "config cert", "config key", "config cert",
         "config key"},
        {"one from each", std::nullopt, "env key", "config cert", "", "config cert", "env key"},
        {"none", std::nullopt, std::nullopt, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set before the credentials object exists, as its constructor is what
        // reads them. They live inside the loop, so one case's values are undone before the next
        // case starts.
        const scopedEnv certVariable("VANTORI_CERT_DATA", c.envCert);
        const scopedEnv keyVariable("VANTORI_KEY_DATA", c.envKey);
#ifndef _WIN32
        // Where the environment holds the key's bytes: they must be
        // overwritten there, not only unlinked from the environment.
        const char* keyBytes = std::getenv("VANTORI_KEY_DATA");
        // The length is measured now, because once the bytes are overwritten with NULs strlen
        // would give 0.
        const std::size_t keyLength = keyBytes != nullptr ? std::strlen(keyBytes) : 0;
#endif
        // Copies of the case's texts, because the object takes the configuration strings by name
        // and leaves them empty, which is checked after the inner block; the cases themselves are
        // const.
        std::string configCert = c.configCert;
        std::string configKey = c.configKey;
        {
            inlineCredentials texts(configCert, configKey);
            EXPECT_EQ(texts.cert(), c.cert);
            EXPECT_EQ(texts.key(), c.key);
            EXPECT_EQ(getEnv("VANTORI_CERT_DATA"), std::nullopt);
            EXPECT_EQ(getEnv("VANTORI_KEY_DATA"), std::nullopt);
#ifndef _WIN32
            if (keyBytes != nullptr) {
                // Reads through the pointer taken earlier, as a new getenv would find nothing. For
                // "env key" the seven bytes in the old place must now be seven NULs.
                EXPECT_EQ(std::string(keyBytes, keyLength), std::string(keyLength, '\0'));
            }
#endif
            texts.wipe();
            EXPECT_EQ(texts.cert(), "");
            EXPECT_EQ(texts.key(), "");
        }
        EXPECT_EQ(configCert, "");
        EXPECT_EQ(configKey, "");
    }
}

// ---------------------------------------------------------------------------
// PEM labels.

TEST(IsPrivateKeyLabel, Rules) {
    struct Case {
        const char* label;
        bool isKey;
    };
    // The cases fit one rule: the label is exactly "PRIVATE KEY" or ends in " PRIVATE KEY", with
    // case and spaces taken literally. So " PRIVATE KEY" passes with nothing before the space,
    // while a space after the word KEY makes it fail.
    const Case cases[] = {
        {"PRIVATE KEY", true},           {"RSA PRIVATE KEY", true},     {"EC PRIVATE KEY", true},
        {"ENCRYPTED PRIVATE KEY", true}, {"OPENSSH PRIVATE KEY", true}, {" PRIVATE KEY", true},
        {"RSAPRIVATE KEY", false},  // the space is part of the rule
        {"PRIVATE KEYS", false},         {"private key", false},        {"PRIVATE KEY ", false},
        {"PUBLIC KEY", false},           {"CERTIFICATE", false},        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPrivateKeyLabel(c.label), c.isKey) << '"' << c.label << '"';
    }
}

// ---------------------------------------------------------------------------
// loadClientIdentity.

struct identityFiles {
    scratchDir Dir;
    // Writes both texts to files and loads them by path, so the tests go through reading as well
    // as decoding. The files belong to Dir and must be read while this object lives; the returned
    // identity is used within that time too.
    Result<tlsIdentity> load(const std::string& cert, const std::string& key) const {
        return loadClientIdentity(pemInput{Dir.write("cert.pem", cert)},
                                  pemInput{Dir.write("key.pem", key)});
    }
};

TEST(LoadClientIdentity, KeyTypesAndFormsWhateverTheLabel) {
    const testPki& p = pki();
    // Bare DER of the different key encodings, to be wrapped again under labels that do not fit
    // them. The cases that use them load only if the key's form is found from the bytes and not
    // from the label.
    const std::string rsaPkcs1 = derOf(traditionalPem(p.Rsa.get()));
    const std::string ecSec1 = derOf(traditionalPem(p.Ec.get()));
    const std::string ecPkcs8 = derOf(pkcs8Pem(p.Ec.get()));
    struct Case {
        const char* name;
        X509* cert;
        std::string key;
    };
    const Case cases[] = {
        {"RSA PKCS#1", p.RsaCert.get(), traditionalPem(p.Rsa.get())},
        {"RSA PKCS#8", p.RsaCert.get(), pkcs8Pem(p.Rsa.get())},
        {"ECDSA SEC 1", p.EcCert.get(), traditionalPem(p.Ec.get())},
        {"ECDSA PKCS#8", p.EcCert.get(), pkcs8Pem(p.Ec.get())},
        {"Ed25519 PKCS#8", p.EdCert.get(), pkcs8Pem(p.Ed.get())},
        {"PKCS#1 labelled PRIVATE KEY", p.RsaCert.get(), pemBlockOf("PRIVATE KEY", rsaPkcs1)},
        {"SEC 1 labelled RSA PRIVATE KEY", p.EcCert.get(), pemBlockOf("RSA PRIVATE KEY", ecSec1)},
        {"PKCS#8 labelled FOO PRIVATE KEY", p.EcCert.get(), pemBlockOf("FOO PRIVATE KEY", ecPkcs8)},
        {"text around the block, CRLF line ends", p.EcCert.get(),
         "Bag Attributes\r\n" + withCrlf(pkcs8Pem(p.Ec.get())) + "trailer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identityFiles files;
        // The line in front of the certificate is plain text outside a PEM block and has to be
        // skipped.
        auto identity = files.load("subject=...\n" + certPem(c.cert), c.key);
        ASSERT_TRUE(identity) << identity.error().message();
        ASSERT_EQ(identity->Chain.size(), 1U);
        EXPECT_EQ(X509_cmp(identity->Chain[0].get(), c.cert), 0);
        // EVP_PKEY_eq can also return 0 or a negative value, for keys that differ or cannot be
        // compared, so the result must be exactly 1.
        EXPECT_EQ(EVP_PKEY_eq(identity->Key.get(), X509_get0_pubkey(c.cert)), 1);
    }
}

TEST(LoadClientIdentity, ChainKeepsFileOrderAndSkipsOtherBlocks) {
    const testPki& p = pki();
    identityFiles files;
    // A public key block and a comment line stand between the certificates. The expected chain has
    // three entries, so the blocks that are not certificates are passed over without leaving a gap
    // or ending the chain.
    const std::string certs = certPem(p.Leaf.get()) + publicKeyPem(p.Ec.get()) +
                              certPem(p.Intermediate.get()) + "comment\n" + certPem(p.Root.get());
    auto identity = files.load(certs, pkcs8Pem(p.Ec.get()));
    ASSERT_TRUE(identity) << identity.error().message();
    ASSERT_EQ(identity->Chain.size(), 3U);
    EXPECT_EQ(derOfCertificate(identity->Chain[0].get()), derOfCertificate(p.Leaf.get()));
    EXPECT_EQ(derOfCertificate(identity->Chain[1].get()), derOfCertificate(p.Intermediate.get()));
    EXPECT_EQ(derOfCertificate(identity->Chain[2].get()), derOfCertificate(p.Root.get()));
}

TEST(LoadClientIdentity, KeyIsTheFirstPrivateKeyBlock) {
    const testPki& p = pki();
    const std::string ecCert = certPem(p.EcCert.get());
    struct Case {
        const char* name;
        std::string key;
        bool loads;
    };
    // The two cases with two keys hold the same blocks in opposite order, and just the one with
    // the matching key first loads. The loader therefore takes the first private key and does not
    // search on for one that fits. The last case ends in a broken block, which goes unnoticed
    // because reading stops at the key.
    const Case cases[] = {
        {"certificate block before the key", ecCert + pkcs8Pem(p.Ec.get()), true},
        {"public key and parameters before the key",
         publicKeyPem(p.Ec.get()) + pemBlockOf("EC PARAMETERS", "x") + traditionalPem(p.Ec.get()),
         true},
        {"matching key first", pkcs8Pem(p.Ec.get()) + pkcs8Pem(p.OtherEc.get()), true},
        {"other key first", pkcs8Pem(p.OtherEc.get()) + pkcs8Pem(p.Ec.get()), false},
        {"blocks after the key are not read",
         pkcs8Pem(p.Ec.get()) + "-----BEGIN CERTIFICATE-----\n*not base64*\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identityFiles files;
        auto identity = files.load(ecCert, c.key);
        EXPECT_EQ(identity.has_value(), c.loads);
        // EXPECT_EQ above does not stop the test, so the error is read only when there is one;
        // asking a loaded identity for its error would be wrong.
        if (!c.loads && !identity) {
            EXPECT_EQ(identity.error().message(), "private key does not match public key");
        }
    }
}

TEST(LoadClientIdentity, EachFailureHasItsOwnError) {
    const testPki& p = pki();
    const std::string rsaCert = certPem(p.RsaCert.get());
    const std::string ecCert = certPem(p.EcCert.get());
    const std::string rsaKeyPem = traditionalPem(p.Rsa.get());
    const std::string ecKeyPem = pkcs8Pem(p.Ec.get());
    // These twelve labels follow one odd label, which makes 13 skipped blocks. The message names
    // ten, the odd one and "THING 1" to "THING 9", and counts the other three as "and 3 more". The
    // odd label has 73 characters and is cut to 64: "A", tab, "B" and 61 times "L".
    std::string manyLabels;
    for (int i = 1; i <= 12; ++i) {
        manyLabels += pemBlockOf("THING " + std::to_string(i), "x");
    }
    // The length is given because the first byte is a NUL; without it the string would be built as
    // empty.
    const std::string binary("\x00\xff\x30\x82-----BEGIN\n\x01", 12);
    struct Case {
        const char* name;
        std::string cert;
        std::string key;
        // Ending in "*": the text in front of it, then the decoder's own words.
        std::string error;
    };
    // The cases also fix the order of the checks. With switched inputs both sides are wrong, yet
    // the certificate input is the one reported. An X25519 certificate key is called unsupported
    // before its type is compared with the private key's. A P-384 key against a P-256 certificate
    // is of the same type, ECDSA, and fails in the later comparison of the keys themselves.
    const Case cases[] = {
        // The certificate input.
        {"empty certificate input", "", ecKeyPem, "no PEM data found in certificate input"},
        {"text and binary bytes", "hello\n" + binary, ecKeyPem,
         "no PEM data found in certificate input"},
        {"private key as certificate", rsaKeyPem, ecKeyPem,
         "certificate input holds a private key and no certificate: are the certificate and key "
         "inputs switched?"},
        {"switched inputs", ecKeyPem, ecCert,
         "certificate input holds a private key and no certificate: are the certificate and key "
         "inputs switched?"},
        {"other blocks only",
         publicKeyPem(p.Ec.get()) + pemBlockOf("X509 CERTIFICATE", derOf(ecCert)), ecKeyPem,
         "no \"CERTIFICATE\" PEM block found in certificate input; skipped blocks: \"PUBLIC "
         "KEY\", \"X509 CERTIFICATE\""},
        {"two private keys", rsaKeyPem + ecKeyPem, ecKeyPem,
         "no \"CERTIFICATE\" PEM block found in certificate input; skipped blocks: \"RSA PRIVATE "
         "KEY\", \"PRIVATE KEY\""},
        {"many and odd labels", pemBlockOf("A\tB" + std::string(70, 'L'), "x") + manyLabels,
         ecKeyPem,
         "no \"CERTIFICATE\" PEM block found in certificate input; skipped blocks: \"A\\tB" +
             std::string(61, 'L') +
             "\"..., \"THING 1\", \"THING 2\", \"THING 3\", \"THING 4\", \"THING 5\", \"THING "
             "6\", \"THING 7\", \"THING 8\", \"THING 9\" and 3 more"},
        {"truncated block", ecCert.substr(0, ecCert.size() / 2), ecKeyPem,
         "malformed PEM block in certificate input: missing or mismatched END line"},
        {"malformed block after a good one",
         ecCert + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERT-----\n", ecKeyPem,
         "malformed PEM block in certificate input: missing or mismatched END line"},
        {"bad base64", "-----BEGIN CERTIFICATE-----\nA*AA\n-----END CERTIFICATE-----\n", ecKeyPem,
         "malformed PEM block in certificate input: invalid base64 data"},
        {"empty block", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", ecKeyPem,
         "malformed PEM block in certificate input: the block holds no data"},
        // The key input.
        {"empty key input", ecCert, "", "no PEM data found in key input"},
        {"certificate as key", ecCert, ecCert,
         "key input holds a certificate and no private key: are the certificate and key inputs "
         "switched?"},
        {"no key among other blocks", ecCert, ecCert + publicKeyPem(p.Ec.get()),
         "no private key PEM block found in key input; skipped blocks: \"CERTIFICATE\", "
         "\"PUBLIC KEY\""},
        {"malformed block before the key", ecCert, "-----BEGIN PUBLIC KEY-----\nAAAA\n" + ecKeyPem,
         "malformed PEM block in key input: missing or mismatched END line"},
        // Decoding.
        {"certificate that is not X.509", pemBlockOf("CERTIFICATE", "not der"), ecKeyPem,
         "failed to parse certificate: *"},
        {"bytes after the certificate", pemBlockOf("CERTIFICATE", derOf(ecCert) + "xx"), ecKeyPem,
         "failed to parse certificate: trailing data after the certificate"},
        {"key that is not a key", ecCert, pemBlockOf("PRIVATE KEY", "not der"),
         "failed to parse private key"},
        {"key with bytes after it", ecCert, pemBlockOf("PRIVATE KEY", derOf(ecKeyPem) + "x"),
         "failed to parse private key"},
        {"encrypted PKCS#8 key", ecCert, encryptedPkcs8Pem(p.Ec.get()),
         "failed to parse private key: it is protected by a pass phrase, which is not "
         "supported"},
        {"encrypted PKCS#1 key", rsaCert, encryptedTraditionalPem(p.Rsa.get()),
         "failed to parse private key: it is protected by a pass phrase, which is not "
         "supported"},
        {"PKCS#8 key of another algorithm", ecCert, pkcs8Pem(p.X25519.get()),
         "unsupported private key type \"X25519\""},
        // Matching.
        {"certificate key of another algorithm", certPem(p.X25519Cert.get()), ecKeyPem,
         "unsupported certificate public key type \"X25519\""},
        {"ECDSA key, RSA certificate", rsaCert, ecKeyPem,
         "private key type ECDSA does not match certificate public key type RSA"},
        {"Ed25519 key, ECDSA certificate", ecCert, pkcs8Pem(p.Ed.get()),
         "private key type Ed25519 does not match certificate public key type ECDSA"},
        {"other RSA key", rsaCert, traditionalPem(p.OtherRsa.get()),
         "private key does not match public key"},
        {"other ECDSA key", ecCert, pkcs8Pem(p.OtherEc.get()),
         "private key does not match public key"},
        {"ECDSA key on another curve", ecCert, pkcs8Pem(p.EcP384.get()),
         "private key does not match public key"},
        {"other Ed25519 key", certPem(p.EdCert.get()), pkcs8Pem(p.OtherEd.get()),
         "private key does not match public key"},
        // The rest of the chain is sent, so it must decode.
        {"chain certificate that is not X.509", ecCert + pemBlockOf("CERTIFICATE", "junk"),
         ecKeyPem, "failed to parse certificate 2 of the chain: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identityFiles files;
        auto identity = files.load(c.cert, c.key);
        ASSERT_FALSE(identity);
        // For a text that ends in "*", the message must start with what stands before the star and
        // go on after it. The rest comes from the decoder and is not compared, so its wording may
        // change without breaking the test.
        if (c.error.ends_with('*')) {
            const std::string front = c.error.substr(0, c.error.size() - 1);
            EXPECT_TRUE(identity.error().message().starts_with(front) &&
                        identity.error().message().size() > front.size())
                << identity.error().message();
        } else {
            EXPECT_EQ(identity.error().message(), c.error);
        }
    }
}

TEST(LoadClientIdentity, ReadErrorsNameThePath) {
    const testPki& p = pki();
    scratchDir dir;
    const std::string cert = dir.write("cert.pem", certPem(p.EcCert.get()));
    const std::string key = dir.write("key.pem", pkcs8Pem(p.Ec.get()));
    const std::string missing = dir.file("missing.pem");
    struct Case {
        std::string cert;
        std::string key;
        std::string error;
    };
    // A directory given as a file fails at different steps: Windows refuses to open it, while
    // POSIX opens it and fails at the first read. The expected messages therefore begin with
    // "open" on one system and "read" on the other.
    const Case cases[] = {
#ifdef _WIN32
        {dir.path(), key, "open " + dir.path() + ": " + systemErrorText(ERROR_ACCESS_DENIED)},
        {dir.path(), missing, "open " + dir.path() + ": " + systemErrorText(ERROR_ACCESS_DENIED)},
#else
        {dir.path(), key, "read " + dir.path() + ": Is a directory"},
        // The certificate is read first; the key then is not read at all.
        {dir.path(), missing, "read " + dir.path() + ": Is a directory"},
#endif
        {missing, key, "open " + missing + ": " + systemErrorText(kFileNotFound)},
        {cert, missing, "open " + missing + ": " + systemErrorText(kFileNotFound)},
    };
    for (const auto& c : cases) {
        auto identity = loadClientIdentity(pemInput{c.cert}, pemInput{c.key});
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error().message(), c.error);
    }
}

TEST(LoadClientIdentity, TextInMemoryIsUsedAndItsFileNeverRead) {
    const testPki& p = pki();
    scratchDir dir;
    const std::string certText = certPem(p.EcCert.get());
    const std::string keyText = pkcs8Pem(p.Ec.get());
    // The files under the paths hold another identity, or nothing at all:
    // a text in memory wins over whatever its path names.
    const std::string otherCert = dir.write("other.crt", certPem(p.RsaCert.get()));
    const std::string otherKey = dir.write("other.key", pkcs8Pem(p.Rsa.get()));
    const std::string missing = dir.file("missing.pem");
    struct Case {
        const char* name;
        pemInput cert;
        pemInput key;
    };
    // A path that leads nowhere would fail if it were opened, and the other files hold a valid RSA
    // pair that would load without an error. The comparison with the EC certificate and key below
    // is what shows which source was used.
    const Case cases[] = {
        {"both in memory", {missing, &certText}, {missing, &keyText}},
        {"swapped files behind both", {otherCert, &certText}, {otherKey, &keyText}},
        {"key in memory", {dir.write("cert.pem", certText)}, {otherKey, &keyText}},
        {"certificate in memory", {otherCert, &certText}, {dir.write("key.pem", keyText)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = loadClientIdentity(pemInput{c.cert}, pemInput{c.key});
        ASSERT_TRUE(identity) << identity.error().message();
        EXPECT_EQ(X509_cmp(identity->Chain[0].get(), p.EcCert.get()), 0);
        EXPECT_EQ(EVP_PKEY_eq(identity->Key.get(), p.Ec.get()), 1);
    }
    EXPECT_EQ(certText, certPem(p.EcCert.get()));  // the caller's texts are left alone
    EXPECT_EQ(keyText, pkcs8Pem(p.Ec.get()));
}

TEST(LoadClientIdentity, HugeInputs) {
    const testPki& p = pki();
    identityFiles files;
    // 8 MiB of bytes from a generator with a fixed seed, so each run checks the same input and a
    // failure can be repeated.
    std::string noise(8 << 20, '\0');
    std::mt19937 random(7);
    for (auto& byte : noise) {
        byte = static_cast<char>(random());
    }
    auto identity = files.load(noise, pkcs8Pem(p.Ec.get()));
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().message(), "no PEM data found in certificate input");

    // One byte above the limit: 64 << 20 is 67108864, the number in the message, and the file has
    // 67108865 bytes. The certificate beside it is good, so the error can come just from the key.
    const std::string tooLarge = files.Dir.write("large.pem", std::string((64 << 20) + 1, 'A'));
    identity = loadClientIdentity(pemInput{files.Dir.write("cert.pem", certPem(p.EcCert.get()))},
                                  pemInput{tooLarge});
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().message(),
              "read " + tooLarge + ": file is larger than 67108864 bytes");
}

// Cut or damaged inputs fail cleanly (the sanitizers watch), and no error
// ever quotes a line of the inputs.
TEST(LoadClientIdentity, DamagedInputsNeverLeakContent) {
    const testPki& p = pki();
    const std::string cert = certPem(p.RsaCert.get());
    const std::string key = traditionalPem(p.Rsa.get());
    std::vector<std::string> secretLines;
    std::istringstream lines(cert + key);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("-----") == std::string::npos) {
            // The first 16 characters of a base64 line are enough to look for, so a message that
            // quotes only the start of a line is caught as well. The BEGIN and END lines are left
            // out because their labels may appear in messages.
            secretLines.push_back(line.substr(0, 16));
        }
    }
    std::mt19937 random(11);
    identityFiles files;
    for (int round = 0; round < 60; ++round) {
        std::string damagedCert = cert;
        std::string damagedKey = key;
        // Parity picks the input and divisibility by three the kind of damage. Rounds 0, 6, 12 and
        // so on cut the certificate, and 3, 9, 15 cut the key; the others overwrite bytes. In 60
        // rounds that is 10 cuts and 20 overwrites for each input.
        std::string& target = round % 2 == 0 ? damagedCert : damagedKey;
        if (round % 3 == 0) {
            // The remainder is below the old size, so at least one character goes and the text may
            // become empty.
            target.resize(random() % target.size());
        } else {
            for (int flips = 0; flips < 3; ++flips) {
                target[random() % target.size()] = static_cast<char>(random());
            }
        }
        auto identity = files.load(damagedCert, damagedKey);
        // No outcome is demanded, because some damage still leaves a loadable input, such as a cut
        // that takes just the last line feed. What is checked is the text of the errors that do
        // occur.
        if (!identity) {
            for (const auto& line : secretLines) {
                ASSERT_EQ(identity.error().message().find(line), std::string::npos)
                    << identity.error().message();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// checkInputFiles.

TEST(CheckInputFiles, OnlyMissingPathsFail) {
    scratchDir dir;
    const std::string cert = dir.write("cert.pem", "c");
    const std::string key = dir.write("key.pem", "k");
    const std::string axf = dir.write("app.axf", "a");
    const std::string missing = dir.file("missing");
    const std::string inMissingDir = missing + "/x";
#ifndef _WIN32
    // A path that goes through a regular file gives ENOTDIR and not ENOENT, and still has to count
    // as missing.
    const std::string underAFile = cert + "/x";
    const std::string dangling = dir.file("dangling");
    fs::create_symlink(missing, dangling);
    // A link to itself gives ELOOP, which tells nothing about a file being there. Like the
    // 300-character name below, which is longer than common file systems allow, it must pass this
    // check.
    const std::string loop = dir.file("loop");
    fs::create_symlink(loop, loop);
    const std::string tooLong = dir.file(std::string(300, 'n'));
#endif
    struct Case {
        std::string cert;
        std::string key;
        std::string axf;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {cert, key, axf, ""},
        {missing, key, axf, "certificate file not found: " + missing},
        {cert, missing, axf, "private key file not found: " + missing},
        {cert, key, missing, "AXF file not found: " + missing},
        // The first missing one in the order certificate, private key, AXF.
        {missing, key, missing, "certificate file not found: " + missing},
        {cert, key, inMissingDir, "AXF file not found: " + inMissingDir},
        // Whatever exists passes, and so does a path the system cannot judge.
        {dir.path(), key, axf, ""},
#ifndef _WIN32
        {cert, dangling, missing, "private key file not found: " + dangling},
        {cert, key, underAFile, "AXF file not found: " + underAFile},
        {cert, loop, axf, ""},
        {cert, key, tooLong, ""},
#endif
    };
    for (const auto& c : cases) {
        const auto checked = checkInputFiles(c.cert, c.key, c.axf);
        // Success is turned into an empty text, so that passing and failing cases can be compared
        // with the same field.
        EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
    }
}

// ---------------------------------------------------------------------------
// Temporary files.

// The number in "vantori-<n><suffix>": decimal, no leading zero, 32 bits.
std::optional<std::uint64_t> nameNumber(const std::string& name, const std::string& suffix) {
    const std::string prefix = "vantori-";
    // Demands at least one character between prefix and suffix: with ".crt" a name needs 13
    // characters, as 8 + 4 are taken. This also keeps the subtraction for the length of `digits`
    // from wrapping around.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // At most ten digits keep stoull within its range, and the comparison with UINT32_MAX then
    // refuses numbers such as 4294967296. "0" is accepted and "05" is not.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    const std::uint64_t number = std::stoull(digits);
    return number <= UINT32_MAX ? std::optional(number) : std::nullopt;
}

TEST(WriteTempFile, NameModeAndExactContent) {
    scratchDir dir;
    // Declared after `dir`, so the variable is restored before the scratch directory object ends.
    const scopedEnv tmpdir(kTempDirVariable, dir.path());
    std::string binary(1 << 20, '\0');
    std::mt19937 random(3);
    for (auto& byte : binary) {
        byte = static_cast<char>(random());
    }
    struct Case {
        std::string data;
        std::string suffix;
    };
    const Case cases[] = {
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", ".crt"},
        {"line one\r\nline two\r\n", ".key"},
        {"no final line feed", ".key"},
        {std::string("nul\0byte", 8), ".crt"},
        {"", ".crt"},
        {binary, ".key"},
    };
    for (const auto& c : cases) {
        auto path = writeTempFile(c.data, c.suffix);
        ASSERT_TRUE(path) << path.error().message();
        const fs::path written(*path);
        EXPECT_EQ(written.parent_path().string(), dir.path());
        EXPECT_TRUE(nameNumber(written.filename().string(), c.suffix)) << *path;
#ifndef _WIN32
        // Access rights on Windows: platform_windows_test.
        struct stat info {};
        // lstat does not follow links, so a symbolic link under the returned name would fail the
        // regular-file check instead of being judged by its target.
        ASSERT_EQ(::lstat(path->c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600U);
#endif
        // Compared inside EXPECT_TRUE so that a failure does not print the two texts, one of which
        // is 1 MiB of random bytes.
        EXPECT_TRUE(readFile(*path) == c.data);
    }
    // Fresh numbers for each file.
    EXPECT_EQ(dir.names().size(), std::size(cases));
}

#ifndef _WIN32
// On Windows the directory is what the system reports: platform_windows_test.
TEST(WriteTempFile, DirectoryFromTmpdir) {
    scratchDir dir;
    struct Case {
        std::optional<std::string> tmpdir;
        std::string directory;
    };
    const Case cases[] = {
        {dir.path(), dir.path()},
        {dir.path() + "/", dir.path()},  // no second separator
        {"", "/tmp"},
        {std::nullopt, "/tmp"},
    };
    for (const auto& c : cases) {
        const scopedEnv tmpdir("TMPDIR", c.tmpdir);
        auto path = writeTempFile("x", ".crt");
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(path->substr(0, path->rfind('/')), c.directory);
        EXPECT_EQ(path->find("//"), std::string::npos);
        // Two cases write to /tmp, outside the scratch directory, so each file is removed here.
        fs::remove(*path);
    }
}
#endif

// A random source that plays back `numbers`, then repeats the last one.
randomNumberSource playBack(std::vector<std::uint32_t> numbers, int* draws) {
    // The returned function may be copied, so the position is kept outside it, in *draws, which
    // must outlive it and also tells the test how many numbers were asked for. `numbers` must not
    // be empty, or size() - 1 would wrap around and the index would run past the end.
    return [numbers = std::move(numbers), draws]() -> Result<std::uint32_t> {
        const auto index = static_cast<std::size_t>((*draws)++);
        return numbers[std::min(index, numbers.size() - 1)];
    };
}

TEST(WriteTempFileIn, TakenNamesAreDrawnAgain) {
    scratchDir dir;
    dir.write("vantori-5.crt", "someone else's");
    dir.write("target", "not to be touched");
#ifdef _WIN32
    // Links need a privilege on Windows; plain files take the names.
    dir.write("vantori-7.crt", "taken");
    dir.write("vantori-8.crt", "taken");
#else
    fs::create_symlink(dir.file("target"), dir.file("vantori-7.crt"));
    fs::create_symlink(dir.file("nowhere"), dir.file("vantori-8.crt"));
#endif
    int draws = 0;
    // The first 5 is taken, the second 5 still is, 7 and 8 are taken by links or files, and 9 is
    // free, which makes five draws.
    auto path = writeTempFileIn(dir.path(), "new", ".crt", playBack({5, 5, 7, 8, 9}, &draws));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, dir.file("vantori-9.crt"));
    EXPECT_EQ(draws, 5);
    EXPECT_EQ(readFile(*path), "new");
    EXPECT_EQ(readFile(dir.file("vantori-5.crt")), "someone else's");
    EXPECT_EQ(readFile(dir.file("target")), "not to be touched");
    // On POSIX vantori-8.crt is a link whose target does not exist. Creating a file through it
    // would have made "nowhere", so its absence shows that even a dangling link counts as a taken
    // name.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST(WriteTempFileIn, GivesUpAfterTenThousandTakenNames) {
    scratchDir dir;
    // The largest 32-bit number. The source below repeats it without end, so each attempt meets
    // this same file until the limit of 10000 is reached. The directory is passed with a final
    // slash, and the expected message shows that it is not doubled.
    dir.write("vantori-4294967295.key", "taken");
    int draws = 0;
    auto path = writeTempFileIn(dir.path() + "/", "k", ".key", playBack({4294967295U}, &draws));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "create temp file: open " + dir.path() +
                                          "/vantori-*.key: " + systemErrorText(kErrorNameTaken));
    EXPECT_EQ(draws, 10000);
    EXPECT_EQ(dir.names().size(), 1U);
}

TEST(WriteTempFileIn, OtherFailuresAreNotRetried) {
    scratchDir dir;
    const std::string missing = dir.file("missing");
    int draws = 0;
    auto path = writeTempFileIn(missing, "k", ".key", playBack({3}, &draws));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "create temp file: open " + missing + kPathSeparator +
                                          "vantori-3.key: " + systemErrorText(kDirectoryNotFound));
    // One draw shows that a missing directory ends the attempt at once; another number could not
    // help. The message then names the file tried, where the case of taken names has "*" for the
    // number.
    EXPECT_EQ(draws, 1);

    auto failingSource = []() -> Result<std::uint32_t> { return Error("no entropy"); };
    path = writeTempFileIn(dir.path(), "k", ".key", failingSource);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "create temp file: no entropy");
}

TEST(TempFileList, AddedInOrderAndRemoved) {
    scratchDir dir;
    const scopedEnv tmpdir(kTempDirVariable, dir.path());
    tempFileList files;
    auto cert = addTempFile(files, "cert", ".crt");
    auto key = addTempFile(files, "key", ".key");
    ASSERT_TRUE(cert && key);
    EXPECT_EQ(files.Paths, (std::vector<std::string>{*cert, *key}));

    // Gone already: silent. Cannot be removed: a warning, then the next one.
    fs::remove(*cert);
    auto stuck = addTempFile(files, "x", ".crt");
    auto last = addTempFile(files, "y", ".key");
    ASSERT_TRUE(stuck && last);
    fs::remove(*stuck);
    // A directory now stands under the name of a listed file, and a file inside it keeps it from
    // being removed even by a call that deletes empty directories. This gives a failure other than
    // a missing file, on which the list must go on to `last`.
    fs::create_directory(*stuck);
    dir.write(fs::path(*stuck).filename().string() + "/inside", "z");
    testing::internal::CaptureStderr();
    removeTempFiles(files);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.ends_with(" WARNING: failed to remove temp file " + *stuck + ": remove " +
                              *stuck + ": " + systemErrorText(kRemoveDirectory) + "\n"))
        << log;
    // One line in the log means that the file already gone caused no warning of its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{fs::path(*stuck).filename().string()}));
    // Removal leaves the list as it was: all four paths are still in it, with those of deleted
    // files among them.
    EXPECT_EQ(files.Paths.size(), 4U);
}

#ifndef _WIN32
// In a child process: arm the clean-up, create two files, report their
// paths and wait for a signal. Returns the child's id and the two paths.
struct armedChild {
    // Above 0 while the child still has to be waited for. One object should own a child, because a
    // copy's destructor would kill and wait for the same number again.
    pid_t Pid;
    std::vector<std::string> Paths;

    // The child's end: killed when a failed check left it waiting.
    int wait() {
        int status = 0;
        if (::waitpid(Pid, &status, 0) == Pid) {
            // After the child has been collected, the system may give its number to another
            // process. Clearing it keeps the destructor from killing that one.
            Pid = -1;
        }
        return status;
    }
    ~armedChild() {
        // This also covers a failed fork, which leaves -1 here: kill with -1 would send the signal
        // to every process that the user may signal.
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
};

// Forks a child and returns once it has reported both paths, so the caller can send a signal
// knowing that the clean-up is armed and the files exist. 0 for `ignoredSignal` means that none is
// ignored. If the child fails, fewer than two paths come back, which the callers check.
std::pair<pid_t, std::vector<std::string>> startArmedChild(const std::string& tmpdir,
                                                           int ignoredSignal) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (ignoredSignal != 0) {
            // Must come before the clean-up is armed, since the test is about a signal that was
            // already ignored at that time.
            std::signal(ignoredSignal, SIG_IGN);
        }
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        disableCoreDumps();  // some signals below dump core by default
        removeTempFilesOnInterrupt();
        // Lives on the child's stack until the process ends, as the child does not leave the
        // block: it either exits or waits in the loop below.
        tempFileList files;
        auto cert = addTempFile(files, "cert", ".crt");
        auto key = addTempFile(files, "key", ".key");
        if (!cert || !key) {
            ::_exit(3);
        }
        const std::string report = *cert + "\n" + *key + "\n";
        if (::write(pipeFds[1], report.data(), report.size()) !=
            static_cast<ssize_t>(report.size())) {
            ::_exit(4);
        }
        // pause returns after a signal whose handler returns, so it is called again; the child
        // ends by a signal alone.
        for (;;) {
            ::pause();
        }
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    // The parent has closed its own copy of the write end, so a child that dies early makes read
    // return 0 and the loop end instead of hanging.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
        // The living child keeps its end of the pipe open, so no end of file will come; two line
        // feeds mark the complete report. A read may deliver just part of it, hence the count over
        // what has been gathered.
        if (std::count(report.begin(), report.end(), '\n') == 2) {
            break;
        }
    }
    ::close(pipeFds[0]);
    std::vector<std::string> paths;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        paths.push_back(line);
    }
    return {pid, paths};
}

TEST(RemoveTempFilesOnInterrupt, SignalsRemoveTheFilesAndEndTheProcess) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2,
                             SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(signal);
        scratchDir dir;
        auto [pid, paths] = startArmedChild(dir.path(), 0);
        armedChild child{pid, paths};
        ASSERT_EQ(child.Paths.size(), 2U);
        EXPECT_EQ(readFile(child.Paths[0]), "cert");
        EXPECT_EQ(readFile(child.Paths[1]), "key");
        ::kill(child.Pid, signal);
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // The process must end by the very signal that was sent, so that a shell or other parent
        // sees the true reason, and not by a normal exit after the clean-up.
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(RemoveTempFilesOnInterrupt, CrashSignalsRemoveTheFilesAndTakeTheirCourse) {
    // The course is the action from before: the default, or a sanitizer's
    // handler, which reports and exits.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        SCOPED_TRACE(signal);
        scratchDir dir;
        auto [pid, paths] = startArmedChild(dir.path(), 0);
        armedChild child{pid, paths};
        ASSERT_EQ(child.Paths.size(), 2U);
        ::kill(child.Pid, signal);
        const int status = child.wait();
        // Looser than the test above, because a sanitizer's handler may end the process with a
        // non-zero exit status instead of the signal.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            << status;
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(RemoveTempFilesOnInterrupt, SignalIgnoredAtStartStaysIgnored) {
    scratchDir dir;
    auto [pid, paths] = startArmedChild(dir.path(), SIGHUP);
    armedChild child{pid, paths};
    ASSERT_EQ(child.Paths.size(), 2U);
    ::kill(child.Pid, SIGHUP);
    ::kill(child.Pid, SIGTERM);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // SIGHUP was sent first, so an end by SIGTERM shows that it did not end the child; the files
    // are then removed for SIGTERM as usual.
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(dir.names().empty());
}
#endif

}  // namespace
}  // namespace vantori
