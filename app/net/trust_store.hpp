#pragma once

// Where the HTTPS clients' trusted roots come from, and the OpenSSL store
// that finds them there. OpenSSL looks a root up in a hashed directory by
// the hash of its subject name when a chain asks for it, reading one or two
// files; a bundle is read whole, once a run. Where the system has a hashed
// directory, it is used alone.

#include <openssl/x509_vfy.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "util/owned.hpp"
#include "util/result.hpp"

namespace vantori {

// The usual bundles of the system's trusted roots, in the order they are
// tried: Debian and Ubuntu, Fedora and RHEL, openSUSE, OpenELEC, CentOS and
// RHEL 7, Alpine.
inline constexpr std::array<std::string_view, 6> kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// The usual directories, in the order they are tried: Debian, Ubuntu,
// Alpine and openSUSE hash theirs, Fedora and RHEL only the last.
inline constexpr std::array<std::string_view, 3> kSystemCertDirs = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/etc/pki/ca-trust/extracted/pem/directory-hash",
};

// Windows keeps its trusted roots in the system's certificate store, which
// libcurl reads itself.
#ifdef _WIN32
inline constexpr bool kNativeTrustStore = true;
#else
inline constexpr bool kNativeTrustStore = false;
#endif

struct trustSource {
    std::string File;  // a bundle of PEM certificates; empty for none
    std::string Dirs;  // hashed directories in OpenSSL's list form; empty for none
    // File is the value of SSL_CERT_FILE, Dirs that of SSL_CERT_DIR.
    bool FileFromEnvironment = false;
    bool DirsFromEnvironment = false;
    // The system's certificate store (Windows); File and Dirs are empty.
    bool NativeStore = false;

    bool operator==(const trustSource&) const = default;
};

// Whether a directory holds roots under OpenSSL's names, the hash of their
// subject name and a number ("9d04f354.0"), as c_rehash and the systems'
// tools make them.
bool holdsHashedCertificates(const std::string& dir);

// As OpenSSL's default paths: the bundle is SSL_CERT_FILE when it is set
// and not empty, else the first of kSystemBundles that `exists`; the
// directories are SSL_CERT_DIR, else the first of kSystemCertDirs that
// `exists`. When neither variable is set and one of kSystemCertDirs is
// `hashed`, the first such directory is used alone: it holds the system's
// bundle's roots, and OpenSSL reads only those that a chain asks for.
// Where the system has a certificate store (`nativeStore`), it takes the
// place of both when neither variable is set, and the usual places of
// other systems are not looked at.
trustSource findTrustSource(const envLookup& env,
                            const std::function<bool(const std::string&)>& exists,
                            const std::function<bool(const std::string&)>& hashed,
                            bool nativeStore = kNativeTrustStore);

// Where the roots came from, for error texts: "SSL_CERT_FILE=/x",
// "the system's trusted roots in /etc/ssl/certs", ...
std::string describeTrustSource(const trustSource& source);

using X509StorePtr = owned<X509_STORE, X509_STORE_free>;

// A new store of the source's roots: the bundle read, the directories
// checked. An error names the variable or the system's file, the path and
// the system's reason. Nothing for the native store.
Result<X509StorePtr> openTrustStore(const trustSource& source);

// The store of the source's roots that every HTTPS client of the process
// shares: opened by the first call, another reference to it on each later
// call with the same source (a call with another source opens a store that
// later calls share in its place). Process-wide state: ARCHITECTURE.md.
Result<X509StorePtr> sharedTrustStore(const trustSource& source);

}  // namespace vantori
