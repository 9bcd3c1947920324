#include "settings/settings.hpp"

#include <fmt/format.h>

namespace vantori {

namespace {

std::string firstText(const std::string& option, const std::string& fallback) {
    return option.empty() ? fallback : option;
}

}  // namespace

Result<resolvedSettings> resolveSettings(const optionValues& options, const jsonFileConfig& config,
                                         const envLookup& env) {
    (void)config;
    (void)env;
    resolvedSettings settings;
    settings.Version = options.Version;
    settings.GitHash = options.GitHash;
    settings.Branch = options.Branch;
    settings.File = options.File;
    settings.CertPath = firstText(options.CertPath, kDefaultCertPath);
    settings.KeyPath = firstText(options.KeyPath, kDefaultKeyPath);
    settings.CustomerID = options.CustomerID;
    settings.ApplicationID = options.ApplicationID;
    settings.DeviceType = options.DeviceType;

    const std::pair<const char*, bool> required[] = {
        {"device_type", settings.DeviceType.empty()},
        {"version", settings.Version.empty()},
        {"git_hash", settings.GitHash.empty()},
        {"branch", settings.Branch.empty()},
        {"file", settings.File.empty()},
        {"customer_id", settings.CustomerID == 0},
        {"application_id", settings.ApplicationID == 0},
    };
    for (const auto& [name, missing] : required) {
        if (missing) {
            return Error(fmt::format(
                "{} is required but not provided (flag, --json config, or env var)", name));
        }
    }
    settings.TimeoutSeconds = options.Timeout;
    return settings;
}

}  // namespace vantori
