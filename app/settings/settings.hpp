#pragma once

// Every setting of the run, decided once from option, configuration file,
// environment variable and built-in value, in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "settings/build_metadata.hpp"
#include "settings/config_file.hpp"
#include "settings/options.hpp"
#include "util/result.hpp"

namespace vantori {

struct resolvedSettings {
    buildMetadata Metadata;
    std::string File;
    std::string CertPath;
    std::string KeyPath;
    std::int64_t TimeoutSeconds = kDefaultTimeoutSeconds;
};

inline constexpr const char* kDefaultCertPath = "certificate.pem.crt";
inline constexpr const char* kDefaultKeyPath = "private.pem.key";

// `first` unless it is empty, else `second`: the precedence of settings,
// where an empty value counts as not given.
inline const std::string& firstNonEmpty(const std::string& first,
                                        const std::string& second) noexcept {
    return first.empty() ? second : first;
}

// An integer environment variable: white space trimmed (every Unicode
// White_Space character), then an optional sign and decimal digits only,
// within the signed 64-bit range. Unset, empty or anything else: nothing.
std::optional<std::int64_t> envInt(const envLookup& env, const char* name);

// The option when not zero, else the configuration file's value when not
// zero, else the environment variable (even when it holds 0) when there is
// one, else 0.
std::int64_t pickInt(std::int64_t option, std::int64_t config, const envLookup& env,
                     const char* name);

// The resolved and validated settings: each from the option, else the
// configuration file, else its environment variable (the build fields that
// have one), else its built-in value; the file, certificate and key paths
// then resolved against the project directory. The error is the fatal
// message for the first missing required value, without its "ERROR: "
// prefix.
Result<resolvedSettings> resolveSettings(const optionValues& options, const jsonFileConfig& config,
                                         const envLookup& env);

}  // namespace vantori
