#include "net/trust_store.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "util/quote.hpp"
#include "util/text.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

namespace {

// Far beyond any bundle of roots (the system's is some 200 KiB).
constexpr std::size_t kMaxBundleBytes = std::size_t{64} << 20;

#ifdef _WIN32
constexpr char kDirListSeparator = ';';
#else
constexpr char kDirListSeparator = ':';
#endif

struct x509NameDeleter {
    void operator()(X509_NAME* name) const noexcept { X509_NAME_free(name); }
};
using X509NamePtr = std::unique_ptr<X509_NAME, x509NameDeleter>;

// One certificate of a bundle, decoded when a chain asks for its subject.
struct bundleRoot {
    // Where the block's base64 text lies within the bundle's file.
    std::uint64_t BodyAt = 0;
    std::size_t BodySize = 0;
    // A "TRUSTED CERTIFICATE" block: the certificate and OpenSSL's trust
    // settings for it.
    bool WithTrustSettings = false;
    // The DER encoding of the subject name, from the block's first bytes.
    std::string Subject;
    // The attribute types of the subject, in order: names of another shape
    // can never be equal, so a search by decoded names skips them.
    std::string Shape;
    // The subject decoded, for names that are encoded otherwise than the
    // issuer names that ask for them; made only for such a search.
    X509NamePtr Name;
    bool NameTried = false;
    // Decoded and added to the store; the store holds a reference too.
    X509Ptr Certificate;
};

// The bundle stays open: a root's text is read again when it is decoded, so
// that the whole file never has to be kept in memory.
struct bundleIndex {
    fileHandle File;
    std::vector<bundleRoot> Roots;
};

// One DER element: its tag and where its content begins and the element ends.
struct derElement {
    unsigned char Tag = 0;
    std::size_t Begin = 0;
    std::size_t Content = 0;
    std::size_t End = 0;
};

// The element at `at`; with `headerOnly`, its content may go on beyond the
// end of `der`.
std::optional<derElement> readElement(std::string_view der, std::size_t at,
                                      bool headerOnly = false) {
    if (at + 2 > der.size()) {
        return std::nullopt;
    }
    derElement element;
    element.Begin = at;
    element.Tag = static_cast<unsigned char>(der[at]);
    if ((element.Tag & 0x1f) == 0x1f) {
        return std::nullopt;  // tag numbers above 30 have no place here
    }
    std::size_t next = at + 1;
    const auto first = static_cast<unsigned char>(der[next++]);
    std::size_t length = first;
    if (first >= 0x80) {
        const std::size_t bytes = first & 0x7fU;
        if (bytes == 0 || bytes > 4 || next + bytes > der.size()) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            length = (length << 8) | static_cast<unsigned char>(der[next++]);
        }
    }
    if (!headerOnly && length > der.size() - next) {
        return std::nullopt;
    }
    element.Content = next;
    element.End = next + length;
    return element;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersionTag = 0xa0;

constexpr unsigned char kSet = 0x31;
constexpr unsigned char kObjectIdentifier = 0x06;

// The attribute types of a DER name, each relative name ended by '|'; empty
// for bytes that are not shaped like a name.
std::string nameShape(std::string_view der) {
    const auto name = readElement(der, 0);
    if (!name || name->Tag != kSequence) {
        return {};
    }
    std::string shape;
    for (auto relative = readElement(der, name->Content); relative && relative->End <= name->End;
         relative = readElement(der, relative->End)) {
        if (relative->Tag != kSet) {
            return {};
        }
        for (auto attribute = readElement(der, relative->Content);
             attribute && attribute->End <= relative->End;
             attribute = readElement(der, attribute->End)) {
            const auto type = readElement(der, attribute->Content);
            if (attribute->Tag != kSequence || !type || type->Tag != kObjectIdentifier) {
                return {};
            }
            shape += der.substr(type->Begin, type->End - type->Begin);
            if (attribute->End == relative->End) {
                break;
            }
        }
        shape += '|';
        if (relative->End == name->End) {
            break;
        }
    }
    return shape;
}

std::string_view bytesOf(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    if (X509_NAME_get0_der(name, &der, &length) != 1) {
        return {};
    }
    return {reinterpret_cast<const char*>(der), length};
}

// The block's base64 text, read again from the bundle; nothing when the file
// no longer holds it.
std::optional<std::string> readBody(const bundleRoot& root, const fileHandle& file) {
    std::string body(root.BodySize, '\0');
    std::size_t used = 0;
    while (used < body.size()) {
        const auto got =
            readSomeAt(file, root.BodyAt + used, body.data() + used, body.size() - used);
        if (!got || *got == 0) {
            return std::nullopt;
        }
        used += *got;
    }
    return body;
}

// Decodes a root and adds it to the store, once.
X509* decodeRoot(bundleRoot& root, const fileHandle& file, X509_STORE* store) {
    if (!root.Certificate) {
        const auto body = readBody(root, file);
        const auto der = body ? decodeBase64(*body, SIZE_MAX) : std::nullopt;
        if (!der) {
            return nullptr;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
        const long length = static_cast<long>(der->size());
        X509* certificate = root.WithTrustSettings ? d2i_X509_AUX(nullptr, &bytes, length)
                                                   : d2i_X509(nullptr, &bytes, length);
        if (certificate == nullptr) {
            ERR_clear_error();
            return nullptr;
        }
        root.Certificate.reset(certificate);
        if (X509_STORE_add_cert(store, certificate) != 1) {
            ERR_clear_error();
        }
    }
    return root.Certificate.get();
}

// The store's search by subject name: every root of the bundle with that
// subject goes into the store, where OpenSSL picks the one that issued the
// certificate at hand. Names are compared as encoded first; only when none
// matches are the subjects decoded and compared as OpenSSL compares names.
int findRoots(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
              X509_OBJECT* found) {
    auto* index = static_cast<bundleIndex*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (type != X509_LU_X509 || name == nullptr || index == nullptr || store == nullptr) {
        return 0;
    }
    const std::string_view wanted = bytesOf(name);
    std::vector<bundleRoot*> matches;
    for (bundleRoot& root : index->Roots) {
        if (root.Subject == wanted) {
            matches.push_back(&root);
        }
    }
    if (matches.empty()) {
        const std::string shape = nameShape(wanted);
        for (bundleRoot& root : index->Roots) {
            if (root.Shape != shape) {
                continue;
            }
            if (!root.NameTried) {
                root.NameTried = true;
                const auto* bytes = reinterpret_cast<const unsigned char*>(root.Subject.data());
                root.Name.reset(
                    d2i_X509_NAME(nullptr, &bytes, static_cast<long>(root.Subject.size())));
                ERR_clear_error();
            }
            if (root.Name && X509_NAME_cmp(root.Name.get(), name) == 0) {
                matches.push_back(&root);
            }
        }
    }
    X509* first = nullptr;
    for (bundleRoot* root : matches) {
        if (X509* certificate = decodeRoot(*root, index->File, store); first == nullptr) {
            first = certificate;
        }
    }
    if (first == nullptr || X509_OBJECT_set1_X509(found, first) != 1) {
        return 0;
    }
    // The caller takes its own reference to what it finds; the store and the
    // index keep theirs.
    X509_free(first);
    return 1;
}

void freeIndex(X509_LOOKUP* lookup) {
    delete static_cast<bundleIndex*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

// The lookup method of indexed bundles: a table of functions, made once and
// kept for the life of the process as OpenSSL keeps its own.
X509_LOOKUP_METHOD* bundleLookup() {
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("indexed bundle of trusted roots");
        if (made != nullptr) {
            X509_LOOKUP_meth_set_get_by_subject(made, findRoots);
            X509_LOOKUP_meth_set_free(made, freeIndex);
        }
        return made;
    }();
    return method;
}

std::string fileSetting(const trustSource& source) {
    return source.FileFromEnvironment ? "SSL_CERT_FILE names " + quoteText(source.File)
                                      : "the system's trusted roots " + quoteText(source.File);
}

std::string dirSetting(const trustSource& source, const std::string& dir) {
    return source.DirsFromEnvironment ? "SSL_CERT_DIR names " + quoteText(dir)
                                      : "the system's trusted roots " + quoteText(dir);
}

const char* kUnsetAdvice = "; unset it to use the system's trusted roots";

// Indexes the certificate blocks of `text`, which starts at `offset` in the
// bundle: gives where in `text` the first block that `text` does not hold
// whole begins (more of the file is needed from there), or nothing once a
// malformed block, which ends the bundle as in OpenSSL's loader, or the end
// of the file (`atEnd`) is reached.
std::optional<std::size_t> indexBlocks(std::string_view text, std::uint64_t offset, bool atEnd,
                                       std::vector<bundleRoot>& roots) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kEnd = "-----END ";
    constexpr std::string_view kDashes = "-----";
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(kBegin, from);
        if (at == std::string_view::npos) {
            if (atEnd) {
                return std::nullopt;
            }
            // The next block's first line may begin in the last few bytes.
            return std::max(from, text.size() - std::min(text.size(), kBegin.size() - 1));
        }
        const std::size_t labelAt = at + kBegin.size();
        const std::size_t lineEnd = text.find('\n', labelAt);
        if (lineEnd == std::string_view::npos) {
            return atEnd ? std::nullopt : std::optional<std::size_t>(at);
        }
        const std::size_t labelEnd = text.find(kDashes, labelAt);
        if (labelEnd == std::string_view::npos || labelEnd > lineEnd) {
            return std::nullopt;
        }
        const std::string_view label = text.substr(labelAt, labelEnd - labelAt);
        // "-----END " + label + "-----", looked for without making it.
        std::size_t bodyEnd = lineEnd;
        for (;;) {
            bodyEnd = text.find(kEnd, bodyEnd);
            if (bodyEnd == std::string_view::npos) {
                break;
            }
            const std::string_view rest = text.substr(bodyEnd + kEnd.size());
            if (rest.size() < label.size() + kDashes.size() && !atEnd &&
                label.starts_with(rest.substr(0, label.size()))) {
                bodyEnd = std::string_view::npos;  // it may go on in the file
                break;
            }
            if (rest.starts_with(label) && rest.substr(label.size()).starts_with(kDashes)) {
                break;
            }
            bodyEnd += kEnd.size();
        }
        if (bodyEnd == std::string_view::npos) {
            return atEnd ? std::nullopt : std::optional<std::size_t>(at);
        }
        from = bodyEnd + kEnd.size() + label.size() + kDashes.size();
        if (label != "CERTIFICATE" && label != "X509 CERTIFICATE" &&
            label != "TRUSTED CERTIFICATE") {
            continue;
        }
        bundleRoot root;
        root.BodyAt = offset + lineEnd + 1;
        root.BodySize = bodyEnd - (lineEnd + 1);
        root.WithTrustSettings = label == "TRUSTED CERTIFICATE";
        // The subject lies within the first few hundred bytes: only they
        // are decoded now, more when a long name needs it.
        const std::string_view body = text.substr(lineEnd + 1, root.BodySize);
        for (std::size_t limit = 384;; limit *= 2) {
            const auto prefix = decodeBase64(body, limit);
            const auto subject = prefix ? certificateSubject(*prefix) : std::nullopt;
            if (subject) {
                root.Subject = *subject;
                break;
            }
            if (!prefix || prefix->size() < limit) {
                break;  // not a certificate, whatever its label
            }
        }
        if (root.Subject.empty()) {
            continue;
        }
        root.Shape = nameShape(root.Subject);
        roots.push_back(std::move(root));
    }
}

// Reads the bundle a piece at a time and indexes its certificates by
// subject. Only a piece is in memory at once (more for a longer block), so
// the bundle costs a few pages however large it is.
Result<bundleIndex> readBundle(const trustSource& source) {
    const char* advice = source.FileFromEnvironment ? kUnsetAdvice : "";
    int error = 0;
    bundleIndex index;
    index.File = openForReading(source.File, &error);
    if (!index.File.isOpen()) {
        return Error(fmt::format("{}, which cannot be read: {}{}", fileSetting(source),
                                 systemErrorText(error), advice));
    }
    std::string piece(std::size_t{32} * 1024, '\0');
    std::size_t kept = 0;      // bytes at the start of `piece` still to index
    std::uint64_t keptAt = 0;  // where they are in the file
    std::uint64_t total = 0;
    for (bool atEnd = false; !atEnd;) {
        if (kept == piece.size()) {
            piece.resize(piece.size() * 2);  // a block longer than the piece
        }
        auto got = readSome(index.File, piece.data() + kept, piece.size() - kept);
        if (!got) {
            return Error(fmt::format("{}, which cannot be read: {}{}", fileSetting(source),
                                     got.error().message(), advice));
        }
        total += *got;
        if (total > kMaxBundleBytes) {
            return Error(fmt::format("{}, which is larger than {} MiB{}", fileSetting(source),
                                     kMaxBundleBytes >> 20, advice));
        }
        atEnd = *got == 0;
        const std::string_view text(piece.data(), kept + *got);
        const auto next = indexBlocks(text, keptAt, atEnd, index.Roots);
        if (!next) {
            break;
        }
        kept = text.size() - *next;
        std::memmove(piece.data(), piece.data() + *next, kept);
        keptAt += *next;
    }
    if (index.Roots.empty()) {
        return Error(
            fmt::format("{}, which holds no PEM certificate{}", fileSetting(source), advice));
    }
    return index;
}

}  // namespace

std::optional<std::string_view> certificateSubject(std::string_view der) {
    // The certificate and its to-be-signed part may go on beyond `der`.
    const auto certificate = readElement(der, 0, true);
    if (!certificate || certificate->Tag != kSequence) {
        return std::nullopt;
    }
    const auto tbs = readElement(der, certificate->Content, true);
    if (!tbs || tbs->Tag != kSequence || tbs->End > certificate->End) {
        return std::nullopt;
    }
    // [0] version (optional), serial number, signature algorithm, issuer and
    // validity come before the subject.
    const unsigned char expected[] = {kInteger, kSequence, kSequence, kSequence};
    auto element = readElement(der, tbs->Content);
    if (element && element->Tag == kVersionTag) {
        element = readElement(der, element->End);
    }
    for (const unsigned char tag : expected) {
        if (!element || element->Tag != tag || element->End > tbs->End) {
            return std::nullopt;
        }
        element = readElement(der, element->End);
    }
    if (!element || element->Tag != kSequence || element->End > tbs->End) {
        return std::nullopt;
    }
    return der.substr(element->Begin, element->End - element->Begin);
}

trustSource findTrustSource(const envLookup& env,
                            const std::function<bool(const std::string&)>& exists,
                            bool nativeStore) {
    trustSource source;
    source.File = env("SSL_CERT_FILE").value_or(std::string());
    source.Dirs = env("SSL_CERT_DIR").value_or(std::string());
    source.FileFromEnvironment = !source.File.empty();
    source.DirsFromEnvironment = !source.Dirs.empty();
    if (nativeStore) {
        source.NativeStore = !source.FileFromEnvironment && !source.DirsFromEnvironment;
        return source;
    }
    for (const std::string_view bundle : kSystemBundles) {
        if (source.File.empty() && exists(std::string(bundle))) {
            source.File = bundle;
        }
    }
    for (const std::string_view dir : kSystemCertDirs) {
        if (source.Dirs.empty() && exists(std::string(dir))) {
            source.Dirs = dir;
        }
    }
    return source;
}

std::string describeTrustSource(const trustSource& source) {
    if (source.NativeStore) {
        return "the system's trusted roots in its certificate store";
    }
    std::string text;
    if (source.FileFromEnvironment) {
        text = "SSL_CERT_FILE=" + source.File;
    }
    if (source.DirsFromEnvironment) {
        text += (text.empty() ? "" : " and ") + ("SSL_CERT_DIR=" + source.Dirs);
    }
    std::string system;
    if (!source.File.empty() && !source.FileFromEnvironment) {
        system = source.File;
    }
    if (!source.Dirs.empty() && !source.DirsFromEnvironment) {
        system += (system.empty() ? "" : " and ") + source.Dirs;
    }
    if (!system.empty()) {
        text += (text.empty() ? "" : ", with ") + ("the system's trusted roots in " + system);
    }
    if (text.empty()) {
        return "no trusted roots: none of the system's usual places holds them (" +
               std::string(kSystemBundles.front()) + ", ...)";
    }
    return text;
}

Result<X509StorePtr> openTrustStore(const trustSource& source) {
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        return Error("out of memory");
    }
    // As libcurl sets it for its own stores: a certificate of the store ends
    // a chain even when it is no root, and the store is asked first.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    if (!source.File.empty()) {
        auto index = readBundle(source);
        if (!index) {
            return index.error();
        }
        X509_LOOKUP_METHOD* method = bundleLookup();
        X509_LOOKUP* lookup =
            method != nullptr ? X509_STORE_add_lookup(store.get(), method) : nullptr;
        if (lookup == nullptr) {
            return Error("out of memory");
        }
        auto owned = std::make_unique<bundleIndex>(std::move(*index));
        if (X509_LOOKUP_set_method_data(lookup, owned.get()) != 1) {
            return Error("out of memory");
        }
        (void)owned.release();  // the lookup owns it now: freeIndex
    }
    if (!source.Dirs.empty()) {
        std::string_view rest = source.Dirs;
        while (!rest.empty()) {
            const auto end = rest.find(kDirListSeparator);
            const std::string dir(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (dir.empty()) {
                continue;
            }
            if (const int error = directoryError(dir); error != 0) {
                return Error(fmt::format("{}, which cannot be used: {}{}", dirSetting(source, dir),
                                         systemErrorText(error),
                                         source.DirsFromEnvironment ? kUnsetAdvice : ""));
            }
        }
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
        if (lookup == nullptr ||
            X509_LOOKUP_add_dir(lookup, source.Dirs.c_str(), X509_FILETYPE_PEM) != 1) {
            ERR_clear_error();
            return Error(fmt::format("{}, which cannot be used", dirSetting(source, source.Dirs)));
        }
    }
    return store;
}

}  // namespace vantori
