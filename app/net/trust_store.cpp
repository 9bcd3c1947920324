/*
 * Finds where the trusted roots for TLS lie and loads them into an OpenSSL store. findTrustSource
 * turns two environment variables and the usual system paths into a trustSource, openTrustStore
 * builds a store from it, and sharedTrustStore keeps the latest such store for the process. A
 * bundle's certificates enter the store at once, while directories are only checked and registered
 * for OpenSSL to search during verification. The FromEnvironment flags travel with the paths so
 * that error texts can blame either the variable or the system's file.
 */
#include "net/trust_store.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "util/shown_text.hpp"
#include "util/text.hpp"
#include "util/tls_identity.hpp"

namespace vantori {

namespace {

// Far beyond any bundle of roots (the system's is some 200 KiB).
constexpr std::size_t kMaxBundleBytes = std::size_t{64} << 20;

#ifdef _WIN32
// Has to be the separator that OpenSSL uses in directory lists on the platform, so that addDirs
// checks the same directories that X509_STORE_load_path splits out.
constexpr char kDirListSeparator = ';';
#else
constexpr char kDirListSeparator = ':';
#endif

std::string fileSetting(const trustSource& source) {
    return source.FileFromEnvironment ? "SSL_CERT_FILE names " + quoteText(source.File)
                                      : "the system's trusted roots " + quoteText(source.File);
}

std::string dirSetting(const trustSource& source, const std::string& dir) {
    return source.DirsFromEnvironment ? "SSL_CERT_DIR names " + quoteText(dir)
                                      : "the system's trusted roots " + quoteText(dir);
}

// What to do about a setting from the environment that cannot be used.
const char* unsetAdvice(bool fromEnvironment) {
    return fromEnvironment ? "; unset it to use the system's trusted roots" : "";
}

// The bundle's text.
Result<std::string> readBundle(const trustSource& source) {
    const char* advice = unsetAdvice(source.FileFromEnvironment);
    const auto unreadable = [&](const std::string& reason) {
        return Error(
            fmt::format("{}, which cannot be read: {}{}", fileSetting(source), reason, advice));
    };
    int error = 0;
    const fileHandle file = openForReading(source.File, &error);
    if (!file.isOpen()) {
        return unreadable(systemErrorText(error));
    }
    // One byte more than accepted tells a bundle that is too large.
    auto text = readUpTo(file, kMaxBundleBytes + 1);
    if (!text) {
        return unreadable(text.error().message());
    }
    // A file of exactly 64 MiB passes; a longer one shows by the extra byte and is refused, never
    // loaded in part.
    if (text->size() > kMaxBundleBytes) {
        return Error(fmt::format("{}, which is larger than {} MiB{}", fileSetting(source),
                                 kMaxBundleBytes >> 20, advice));
    }
    return text;
}

// Adds the bundle's certificates to the store, read with OpenSSL's PEM
// reader one after the other: other blocks and the text between blocks are
// skipped, and so is a certificate block that does not decode.
Result<void> loadBundle(const trustSource& source, X509_STORE* store) {
    const auto text = readBundle(source);
    if (!text) {
        return text.error();
    }
    // The BIO reads the bytes of text in place, so text must outlive it. The cast to int cannot
    // overflow because readBundle lets at most 67,108,864 bytes through.
    const BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio) {
        return Error("out of memory");
    }
    int added = 0;
    for (;;) {
        const X509Ptr certificate(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
        // The error is taken before the queue is cleared, because it tells the end of the bundle
        // from a bad block. Clearing keeps it from being mistaken for the failure of a later
        // OpenSSL call on this thread.
        const unsigned long failure = certificate ? 0 : ERR_peek_last_error();
        ERR_clear_error();
        // PEM_R_NO_START_LINE means that no further block was found. The BIO_eof test covers a
        // last block that is cut off or does not decode: its error is a different one, but nothing
        // is left to read.
        if (!certificate && ((ERR_GET_LIB(failure) == ERR_LIB_PEM &&
                              ERR_GET_REASON(failure) == PEM_R_NO_START_LINE) ||
                             BIO_eof(bio.get()) == 1)) {
            break;  // no block left
        }
        if (!certificate) {
            // The reader has already moved past the bad block, so the next round goes on behind
            // it: of three blocks with a broken second one, the first and third are added.
            continue;
        }
        // The store takes a reference of its own, so the one that certificate holds can go at the
        // end of the round.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            ERR_clear_error();
            return Error("out of memory");
        }
        ++added;
    }
    if (added == 0) {
        return Error(fmt::format("{}, which holds no PEM certificate{}", fileSetting(source),
                                 unsetAdvice(source.FileFromEnvironment)));
    }
    return {};
}

// The directories must exist: OpenSSL would skip a missing one quietly.
Result<void> addDirs(const trustSource& source, X509_STORE* store) {
    std::string_view rest = source.Dirs;
    // With ':' as the separator, "/a::/b" gives "/a", an empty entry that is passed over, and
    // "/b". The last entry has no separator after it, which empties rest and ends the loop.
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
                                     unsetAdvice(source.DirsFromEnvironment)));
        }
    }
    // The whole list is registered at once, after its entries have passed the check. No
    // certificate is read here, so a directory without usable roots shows only when a chain is
    // verified.
    if (X509_STORE_load_path(store, source.Dirs.c_str()) != 1) {
        ERR_clear_error();
        return Error(fmt::format("{}, which cannot be used", dirSetting(source, source.Dirs)));
    }
    return {};
}

// In "9d04f354.0" eight lower-case hex digits, a dot and a decimal number follow each other. The
// size test must come first: it makes name[8] valid and refuses "9d04f354.", whose empty number
// std::all_of would accept.
bool isHashedName(std::string_view name) {
    // OpenSSL writes the hash in lower case.
    const std::string_view hash = name.substr(0, 8);
    return name.size() > 9 && std::all_of(hash.begin(), hash.end(), isHexDigit) &&
           lowerAscii(hash) == hash && name[8] == '.' &&
           std::all_of(name.begin() + 9, name.end(), isDecimalDigit);
}

}  // namespace

bool holdsHashedCertificates(const std::string& dir) {
    return directoryHolds(dir, isHashedName);
}

trustSource findTrustSource(const envLookup& env,
                            const std::function<bool(const std::string&)>& exists,
                            const std::function<bool(const std::string&)>& hashed,
                            bool nativeStore) {
    trustSource source;
    // A variable set to the empty string ends up the same as one that is not set, and the flags
    // below rest on that.
    source.File = env("SSL_CERT_FILE").value_or(std::string());
    source.Dirs = env("SSL_CERT_DIR").value_or(std::string());
    source.FileFromEnvironment = !source.File.empty();
    source.DirsFromEnvironment = !source.Dirs.empty();
    if (nativeStore) {
        source.NativeStore = !source.FileFromEnvironment && !source.DirsFromEnvironment;
        return source;
    }
    if (!source.FileFromEnvironment && !source.DirsFromEnvironment) {
        for (const std::string_view dir : kSystemCertDirs) {
            if (hashed(std::string(dir))) {
                source.Dirs = dir;
                return source;
            }
        }
    }
    // A field is filled only while it is empty, so a value from the environment stays and
    // otherwise the first existing path wins. With SSL_CERT_DIR alone set, File still comes from
    // kSystemBundles and both are used.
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

// Names the environment's part first, then the system's: SSL_CERT_FILE=/x together with a system
// directory gives "SSL_CERT_FILE=/x, with the system's trusted roots in /etc/ssl/certs".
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

// A source with neither File nor Dirs gives a store without roots, not an error.
Result<X509StorePtr> openTrustStore(const trustSource& source) {
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        return Error("out of memory");
    }
    // As libcurl sets it for its own stores: a certificate of the store ends
    // a chain even when it is no root, and the store is asked first.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    if (!source.File.empty()) {
        if (auto loaded = loadBundle(source, store.get()); !loaded) {
            return loaded.error();
        }
    }
    if (!source.Dirs.empty()) {
        if (auto added = addDirs(source, store.get()); !added) {
            return added.error();
        }
    }
    return store;
}

Result<X509StorePtr> sharedTrustStore(const trustSource& source) {
    // Both clients of a run share the store: the bundle is read once, and
    // what a directory gave the first is in the store for the second.
    static std::mutex lock;
    static trustSource sharedSource;
    static X509StorePtr shared;
    // Held while the store is opened too, so a second caller waits for the first one's store and
    // does not read the bundle again.
    const std::lock_guard<std::mutex> held(lock);
    if (!shared || sharedSource != source) {
        auto opened = openTrustStore(source);
        if (!opened) {
            return opened.error();
        }
        // Reached only on success: a failed open leaves the earlier store and its source in place,
        // and the next call tries again. Replacing the store drops only this function's reference,
        // so callers that hold the old one keep it.
        shared = std::move(*opened);
        sharedSource = source;
    }
    // The returned pointer frees one reference when it goes, so one is added for it here; without
    // that, the first caller to finish would take the store away from shared.
    if (X509_STORE_up_ref(shared.get()) != 1) {
        return Error("out of memory");
    }
    return X509StorePtr(shared.get());
}

}  // namespace vantori
