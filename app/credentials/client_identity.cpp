/*
 * Turns a certificate text and a private key text, each given in memory or read from a file, into
 * a checked chain and key. loadClientIdentity drives the stages: fetch both texts, split them into
 * PEM blocks through forEachPemBlock and pemReader, decode the DER bytes with OpenSSL, compare the
 * key with the first certificate, then decode the rest of the chain. Failures travel as Error
 * values inside Result, and the first one ends the load. OpenSSL's error queue is state shared by
 * these steps, so it is cleared around them to keep an old entry from being reported as the cause
 * of a later failure.
 */
#include "credentials/client_identity.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "credentials/pem_hints.hpp"
#include "platform/files.hpp"
#include "util/owned.hpp"
#include "util/shown_text.hpp"

namespace vantori {

namespace {

// Far beyond any certificate chain or key, and within what a memory BIO
// takes; a device such as /dev/zero given as input stops here.
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
// BIO_new_mem_buf takes its length as an int, so pemReader casts the text's size; raising the
// limit past INT_MAX would make that cast change the value.
static_assert(kMaxInputBytes <= INT_MAX);
// Labels quoted in an error, and how much of each.
constexpr std::size_t kMaxListedLabels = 10;
constexpr std::size_t kMaxLabelBytes = 64;

// OPENSSL_secure_free is a macro, which cannot be a template argument, so `owned` gets this
// function instead.
void secureFree(char* text) noexcept {
    OPENSSL_secure_free(text);
}

// The decoded bytes of one PEM block, wiped when freed: they may be a key.
class pemBytes {
  public:
    pemBytes(unsigned char* bytes, long length) noexcept : bytes_(bytes), length_(length) {}
    ~pemBytes() { OPENSSL_secure_clear_free(bytes_, static_cast<std::size_t>(length_)); }
    // Leaves null and 0 in the source, whose destructor then frees nothing. Without this, each
    // block moved into a chain or a result would be freed twice.
    pemBytes(pemBytes&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    // Without assignment here, pemBlock cannot be assigned either, which is why readKeyBlock fills
    // its optional with emplace.
    pemBytes& operator=(pemBytes&&) = delete;
    pemBytes(const pemBytes&) = delete;
    pemBytes& operator=(const pemBytes&) = delete;

    const unsigned char* data() const noexcept { return bytes_; }
    long size() const noexcept { return length_; }

  private:
    unsigned char* bytes_;
    long length_;
};

struct pemBlock {
    std::string Label;
    // The block's headers announce an encryption (Proc-Type: 4,ENCRYPTED).
    bool HeaderSaysEncrypted = false;
    pemBytes Bytes;
};

// The earliest error on OpenSSL's queue, the root cause, as "library:
// reason"; the queue is left empty.
std::string takeOpenSslError(std::string_view fallback) {
    // The code is 0 when the queue is empty. The fallback then serves, as it does for a code that
    // has no reason text.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    if (reason == nullptr) {
        return std::string(fallback);
    }
    const char* library = ERR_lib_error_string(code);
    return library != nullptr ? fmt::format("{}: {}", library, reason) : std::string(reason);
}

// The cut comes before the quoting, so the limit counts the label's own bytes: a label of 70 bytes
// shows its first 64, with the dots after the quoted text.
std::string quotedLabel(std::string_view label) {
    if (label.size() <= kMaxLabelBytes) {
        return quoteText(label);
    }
    return quoteText(label.substr(0, kMaxLabelBytes)) + "...";
}

std::string labelList(const std::vector<std::string>& labels) {
    std::string list;
    for (std::size_t i = 0; i < labels.size() && i < kMaxListedLabels; ++i) {
        list += (i == 0 ? "" : ", ") + quotedLabel(labels[i]);
    }
    // With 12 labels the loop writes the first 10 and this adds " and 2 more".
    if (labels.size() > kMaxListedLabels) {
        list += fmt::format(" and {} more", labels.size() - kMaxListedLabels);
    }
    return list;
}

// The PEM blocks of one input, in order.
class pemReader {
  public:
    // `input` names the input in errors: "certificate input", "key input".
    pemReader(std::string_view text, std::string_view input)
        : bio_(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))), input_(input) {}

    // The next block; nothing at the end of the input.
    Result<std::optional<pemBlock>> next() {
        // The constructor cannot return an Error, so a failed BIO allocation is reported at the
        // first read.
        if (bio_ == nullptr) {
            return Error(fmt::format("read {}: {}", input_, takeOpenSslError("out of memory")));
        }
        // endOrMalformed judges a failed read by what is on the queue, so an entry left from
        // earlier work would be mistaken for this block's error.
        ERR_clear_error();
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        // PEM_read_bio, with every buffer on the way wiped when freed.
        if (PEM_read_bio_ex(bio_.get(), &name, &header, &data, &length,
                            PEM_FLAG_EAY_COMPATIBLE | PEM_FLAG_SECURE) != 1) {
            return endOrMalformed();
        }
        // After a successful read all three buffers belong to the caller. They get owners before
        // the block is built, so they are freed even if copying the label throws.
        const owned<char, secureFree> nameOwner(name);
        const owned<char, secureFree> headerOwner(header);
        pemBytes bytes(data, length);
        return std::optional<pemBlock>(
            pemBlock{name, std::string_view(header).find("ENCRYPTED") != std::string_view::npos,
                     std::move(bytes)});
    }

  private:
    // Tells the ordinary end of the input from a broken block. It must run right after the failed
    // read, while the queue still holds that read's errors. Peeking leaves the entry in place, so
    // takeOpenSslError can still use the queue below.
    Result<std::optional<pemBlock>> endOrMalformed() {
        const unsigned long code = ERR_peek_last_error();
        // No further BEGIN line is how the reader meets the end, whether blocks came before or the
        // input has none at all.
        if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
            ERR_clear_error();
            return std::optional<pemBlock>();
        }
        std::string reason;
        // The read failed without queueing an error; this can be told only because next() emptied
        // the queue first.
        if (code == 0) {
            reason = "the block holds no data";
        } else if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_BAD_END_LINE) {
            reason = "missing or mismatched END line";
        } else if (ERR_GET_LIB(code) == ERR_LIB_PEM &&
                   ERR_GET_REASON(code) == PEM_R_BAD_BASE64_DECODE) {
            reason = "invalid base64 data";
        } else {
            reason = takeOpenSslError("unreadable block");
        }
        ERR_clear_error();
        return Error(fmt::format("malformed PEM block in {}: {}", input_, reason));
    }

    // A memory BIO made this way refers to the caller's text without copying it, so the text must
    // outlive the reader.
    BioPtr bio_;
    std::string_view input_;
};

Result<std::string> readInput(const std::string& path) {
    return readWholeFile(path, kMaxInputBytes);
}

// Hands the blocks of `text` to `visit` in order, until it returns false.
Result<void> forEachPemBlock(std::string_view text, std::string_view input,
                             const std::function<bool(pemBlock&)>& visit) {
    pemReader reader(text, input);
    for (;;) {
        auto block = reader.next();
        if (!block) {
            // Blocks before the malformed one have already been visited; callers drop what they
            // collected and pass the error on.
            return block.error();
        }
        auto& found = *block;
        // An empty optional means the end and must be tested before it is dereferenced for
        // `visit`. Both ways out count as success, so callers judge by what they collected.
        if (!found || !visit(*found)) {
            return {};
        }
    }
}

// An input without the block it must hold: no PEM data at all (with what
// the text looks like instead, when it is a familiar mangling), the other
// input's single block (`switched` tells), or the list of skipped labels.
Error missingBlockError(std::string_view input, std::string_view text, pemRole kind,
                        std::string_view wanted, std::string_view holdsInstead,
                        const std::vector<std::string>& skipped, bool switched) {
    // Callers come here only when they found no wanted block, so an empty list means that the
    // input has no PEM block whatsoever.
    if (skipped.empty()) {
        std::string message = fmt::format("no PEM data found in {}", input);
        if (const std::string hint = mangledPemHint(text, kind); !hint.empty()) {
            message += ": " + hint;
        }
        return Error(std::move(message));
    }
    if (switched) {
        return Error(fmt::format("{} holds {}: are the certificate and key inputs switched?", input,
                                 holdsInstead));
    }
    return Error(fmt::format("no {} PEM block found in {}; skipped blocks: {}", wanted, input,
                             labelList(skipped)));
}

// The visitor never stops early, so a malformed block after the last certificate fails the input
// too. Labels must match exactly: a "TRUSTED CERTIFICATE" block goes on the skipped list.
Result<std::vector<pemBytes>> readCertificateBlocks(std::string_view text) {
    std::vector<pemBytes> chain;
    std::vector<std::string> skipped;
    auto read = forEachPemBlock(text, "certificate input", [&](pemBlock& block) {
        if (block.Label == "CERTIFICATE") {
            chain.push_back(std::move(block.Bytes));
        } else {
            skipped.push_back(std::move(block.Label));
        }
        return true;
    });
    if (!read) {
        return read.error();
    }
    if (!chain.empty()) {
        return chain;
    }
    return missingBlockError("certificate input", text, pemRole::Certificate, "\"CERTIFICATE\"",
                             "a private key and no certificate", skipped,
                             skipped.size() == 1 && isPrivateKeyLabel(skipped.front()));
}

// Stops at the first private key. In a file with "EC PARAMETERS" before "EC PRIVATE KEY", the
// first block is skipped and the second returned.
Result<pemBlock> readKeyBlock(std::string_view text) {
    std::optional<pemBlock> key;
    std::vector<std::string> skipped;
    auto read = forEachPemBlock(text, "key input", [&](pemBlock& block) {
        if (isPrivateKeyLabel(block.Label)) {
            key.emplace(std::move(block));
            return false;
        }
        skipped.push_back(std::move(block.Label));
        return true;
    });
    if (!read) {
        return read.error();
    }
    if (key) {
        return std::move(*key);
    }
    return missingBlockError("key input", text, pemRole::Key, "private key",
                             "a certificate and no private key", skipped,
                             skipped.size() == 1 && skipped.front() == "CERTIFICATE");
}

Result<X509Ptr> decodeCertificate(const pemBytes& bytes) {
    ERR_clear_error();
    const unsigned char* cursor = bytes.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, bytes.size()));
    if (certificate == nullptr) {
        return Error(takeOpenSslError("not an X.509 certificate"));
    }
    // d2i_X509 moves the cursor past what it parsed. If the certificate takes 990 bytes of a
    // 1000-byte block, the cursor stops 10 short of the end and the block is refused.
    if (cursor != bytes.data() + bytes.size()) {
        return Error("trailing data after the certificate");
    }
    return certificate;
}

// A private key in one DER form of one key type ("type-specific" is PKCS#1
// for RSA and SEC 1 for EC), without trailing bytes; nothing otherwise.
EvpPkeyPtr decodeTypeSpecificKey(const pemBytes& bytes, const char* keyType) {
    EVP_PKEY* key = nullptr;
    const owned<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free> decoder(OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", "type-specific", keyType, EVP_PKEY_KEYPAIR, nullptr, nullptr));
    const unsigned char* cursor = bytes.data();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    const bool decoded =
        decoder != nullptr && OSSL_DECODER_from_data(decoder.get(), &cursor, &left) == 1;
    // The decoder stores the key through the pointer above, so ownership can start only after it
    // ran. From here the key is freed on the failing return as well.
    EvpPkeyPtr owner(key);
    // A failed attempt is normal, since decodePrivateKey tries several forms; its errors must not
    // reach a later message.
    ERR_clear_error();
    // OSSL_DECODER_from_data lowers `left` to the number of unread bytes, so anything but 0 means
    // trailing data.
    if (!decoded || left != 0) {
        return nullptr;
    }
    return owner;
}

// A PKCS#8 private key of a supported type; nothing when the bytes are not
// PKCS#8; an error for a PKCS#8 key of another algorithm.
Result<EvpPkeyPtr> decodePkcs8Key(const pemBytes& bytes) {
    ERR_clear_error();
    const unsigned char* cursor = bytes.data();
    const owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, bytes.size()));
    if (info == nullptr || cursor != bytes.data() + bytes.size()) {
        ERR_clear_error();
        // An empty pointer in a successful Result means "not this form" and lets decodePrivateKey
        // go on, whereas an Error ends its search.
        return EvpPkeyPtr();
    }
    const ASN1_OBJECT* algorithm = nullptr;
    PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get());
    const int nid = OBJ_obj2nid(algorithm);
    // The structure is valid PKCS#8 here, so another algorithm, such as DSA or X25519, gets an
    // error that names it instead of a general parse failure.
    if (nid != NID_rsaEncryption && nid != NID_X9_62_id_ecPublicKey && nid != NID_ED25519) {
        char name[80] = "unknown";
        if (algorithm != nullptr) {
            // Writes the algorithm's name if OpenSSL knows one, else its dotted number, cut to the
            // buffer and NUL-terminated.
            OBJ_obj2txt(name, sizeof name, algorithm, 0);
        }
        ERR_clear_error();
        return Error(fmt::format("unsupported private key type {}", quoteText(name)));
    }
    // This is null when the wrapper is sound but the key inside is not; the caller then tries SEC
    // 1 and ends in its general error.
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    ERR_clear_error();
    return key;
}

// Tries the forms in a fixed order and consults the label only once all of them failed, so a key
// under the wrong label still loads.
Result<EvpPkeyPtr> decodePrivateKey(const pemBlock& block) {
    if (auto rsa = decodeTypeSpecificKey(block.Bytes, "RSA")) {
        return rsa;
    }
    auto pkcs8 = decodePkcs8Key(block.Bytes);
    // Returns both a decoded key and an unsupported-type error; only the empty pointer falls
    // through to SEC 1.
    if (!pkcs8 || *pkcs8 != nullptr) {
        return pkcs8;
    }
    if (auto ec = decodeTypeSpecificKey(block.Bytes, "EC")) {
        return ec;
    }
    // Encrypted PKCS#8 is known by its label, the older encrypted forms by their headers, so both
    // are tested.
    if (block.Label == "ENCRYPTED PRIVATE KEY" || block.HeaderSaysEncrypted) {
        return Error(
            "failed to parse private key: it is protected by a pass phrase, which is not "
            "supported");
    }
    return Error("failed to parse private key");
}

// "RSA", "ECDSA" or "Ed25519"; nothing for any other key type.
std::optional<std::string_view> supportedKeyType(const EVP_PKEY* key) {
    // A null key maps to NID_undef and so to the default case. RSA-PSS keys have an id of their
    // own and end there too.
    switch (key != nullptr ? EVP_PKEY_get_base_id(key) : NID_undef) {
        case EVP_PKEY_RSA:
            return "RSA";
        case EVP_PKEY_EC:
            return "ECDSA";
        case EVP_PKEY_ED25519:
            return "Ed25519";
        default:
            return std::nullopt;
    }
}

// Names a key type for the error message even when OpenSSL could not build the key: `key` is then
// null, and the algorithm is read from the certificate's public key field.
std::string certificateKeyTypeName(X509* certificate, const EVP_PKEY* key) {
    if (key != nullptr) {
        if (const char* name = EVP_PKEY_get0_type_name(key)) {
            return name;
        }
    }
    ASN1_OBJECT* algorithm = nullptr;
    char name[80] = "unknown";
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr,
                               X509_get_X509_PUBKEY(certificate)) == 1 &&
        algorithm != nullptr) {
        OBJ_obj2txt(name, sizeof name, algorithm, 0);
    }
    return name;
}

Result<void> matchKeyToCertificate(X509* certificate, const EVP_PKEY* key) {
    ERR_clear_error();
    // Borrowed from the certificate, which keeps ownership, so it must not be freed here.
    const EVP_PKEY* certificateKey = X509_get0_pubkey(certificate);
    const auto certificateType = supportedKeyType(certificateKey);
    if (!certificateType) {
        const std::string name = certificateKeyTypeName(certificate, certificateKey);
        ERR_clear_error();
        return Error(fmt::format("unsupported certificate public key type {}", quoteText(name)));
    }
    const auto keyType = supportedKeyType(key);
    // The certificate's type is set at this point, so an unsupported private key, which has no
    // type, always differs and is shown as "unknown".
    if (keyType != certificateType) {
        return Error(
            fmt::format("private key type {} does not match certificate public key type {}",
                        keyType.value_or("unknown"), *certificateType));
    }
    // Compares the public parts. The result can be negative as well as 0 when the keys do not
    // match, hence the test against 1.
    const int equal = EVP_PKEY_eq(certificateKey, key);
    ERR_clear_error();
    if (equal != 1) {
        return Error("private key does not match public key");
    }
    return {};
}

}  // namespace

// The suffix begins with a space, so the bare label needs its own comparison, and "MYPRIVATE KEY"
// does not pass.
bool isPrivateKeyLabel(std::string_view label) {
    constexpr std::string_view kSuffix = " PRIVATE KEY";
    return label == "PRIVATE KEY" || label.ends_with(kSuffix);
}

Result<tlsIdentity> loadClientIdentity(const pemInput& certInput, const pemInput& keyInput) {
    // These own the text of inputs read from files. The views below point into them, so they must
    // stay alive and unchanged until the blocks have been read.
    std::string certFile;
    std::string keyFile;
    const auto textOf = [](const pemInput& input, std::string& file) -> Result<std::string_view> {
        if (input.Text != nullptr) {
            return std::string_view(*input.Text);
        }
        auto read = readInput(input.Path);
        if (!read) {
            return read.error();
        }
        // The text moves to the caller's string before the view is made; a view of `read` would
        // dangle once the lambda returns.
        file = std::move(*read);
        return std::string_view(file);
    };
    const auto certText = textOf(certInput, certFile);
    if (!certText) {
        return certText.error();
    }
    const auto keyText = textOf(keyInput, keyFile);
    if (!keyText) {
        return keyText.error();
    }

    // Both texts are at hand by now, so an unreadable key file is reported ahead of a malformed
    // certificate.
    auto certBlocks = readCertificateBlocks(*certText);
    if (!certBlocks) {
        return certBlocks.error();
    }
    auto keyBlock = readKeyBlock(*keyText);
    if (!keyBlock) {
        return keyBlock.error();
    }
    // front() is valid because readCertificateBlocks succeeds only with at least one block.
    auto leaf = decodeCertificate(certBlocks->front());
    if (!leaf) {
        return leaf.error().wrap("failed to parse certificate");
    }
    auto key = decodePrivateKey(*keyBlock);
    if (!key) {
        return key.error();
    }
    // Runs before the rest of the chain is decoded, so a wrong key is reported ahead of a bad
    // later certificate.
    if (auto match = matchKeyToCertificate(leaf->get(), key->get()); !match) {
        return match.error();
    }

    tlsIdentity identity;
    identity.Chain.push_back(std::move(*leaf));
    // Block 0 is already in the chain. Messages count from 1, so index 1 is reported as
    // certificate 2.
    for (std::size_t i = 1; i < certBlocks->size(); ++i) {
        auto certificate = decodeCertificate((*certBlocks)[i]);
        if (!certificate) {
            return certificate.error().wrap(
                fmt::format("failed to parse certificate {} of the chain", i + 1));
        }
        identity.Chain.push_back(std::move(*certificate));
    }
    identity.Key = std::move(*key);
    return identity;
}

}  // namespace vantori
