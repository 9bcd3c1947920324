#pragma once

// Every setting of the run, decided once from option, configuration file,
// environment variable and built-in value, in that order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/config_file.hpp"
#include "settings/options.hpp"
#include "util/result.hpp"

namespace vantori {

struct resolvedSettings {
    std::int64_t CustomerID = 0;
    std::int64_t ApplicationID = 0;
    std::string DeviceType;
    std::string Version;
    std::string GitHash;
    std::string Branch;
    std::string File;
    std::string CertPath;
    std::string KeyPath;
    std::int64_t TimeoutSeconds = 60;
};

// Reads one environment variable; nothing when it is not set.
using envLookup = std::function<std::optional<std::string>(const char* name)>;

inline constexpr const char* kDefaultCertPath = "certificate.pem.crt";
inline constexpr const char* kDefaultKeyPath = "private.pem.key";

// The resolved and validated settings. The error is the fatal message for
// the first missing required value, without its "ERROR: " prefix.
Result<resolvedSettings> resolveSettings(const optionValues& options, const jsonFileConfig& config,
                                         const envLookup& env);

}  // namespace vantori
