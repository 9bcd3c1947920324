#pragma once

// Every setting of the run, decided once from option, configuration file,
// environment variable and built-in value, in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/config_file.hpp"
#include "settings/options.hpp"
#include "util/platform.hpp"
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
    std::int64_t TimeoutSeconds = kDefaultTimeoutSeconds;
};

inline constexpr const char* kDefaultCertPath = "certificate.pem.crt";
inline constexpr const char* kDefaultKeyPath = "private.pem.key";

// An integer environment variable: white space trimmed (every Unicode
// White_Space character), then an optional sign and decimal digits only,
// within the signed 64-bit range. Unset, empty or anything else: nothing.
std::optional<std::int64_t> envInt(const envLookup& env, const char* name);

// The option when not zero, else the configuration file's value when not
// zero, else the environment variable (even when it holds 0), else 0.
std::int64_t pickInt(std::int64_t option, std::int64_t config, const envLookup& env,
                     const char* name);

// The names of the required values that a record (resolvedSettings or
// jsonFileConfig) lacks, in the order in which they are checked: an empty
// text or a zero identifier is missing.
template <typename Record>
std::vector<std::string_view> missingRequired(const Record& record) {
    const std::pair<std::string_view, bool> required[] = {
        {"device_type", record.DeviceType.empty()},
        {"version", record.Version.empty()},
        {"git_hash", record.GitHash.empty()},
        {"branch", record.Branch.empty()},
        {"file", record.File.empty()},
        {"customer_id", record.CustomerID == 0},
        {"application_id", record.ApplicationID == 0},
    };
    std::vector<std::string_view> missing;
    for (const auto& [name, absent] : required) {
        if (absent) {
            missing.push_back(name);
        }
    }
    return missing;
}

// The resolved and validated settings: each from the option, else the
// configuration file, else its environment variable (customer_id,
// application_id, device_type only), else its built-in value; the file,
// certificate and key paths then resolved against the project directory.
// The error is the fatal message for the first missing required value,
// without its "ERROR: " prefix.
Result<resolvedSettings> resolveSettings(const optionValues& options, const jsonFileConfig& config,
                                         const envLookup& env);

}  // namespace vantori
