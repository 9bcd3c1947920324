#pragma once

// The optional JSON configuration file named by -json.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantori {

struct jsonFileConfig {
    std::int64_t CustomerID = 0;
    std::int64_t ApplicationID = 0;
    std::string DeviceType;
    std::string Version;
    std::string GitHash;
    std::string Branch;
    std::string File;
    std::string CertPath;
    std::string KeyPath;
    std::string CertData;
    std::string KeyData;
};

// The configuration file's text decoded and checked: the error is the
// fatal message without its "ERROR: " prefix, for a text that is not an
// acceptable JSON object or lacks a required key.
Result<jsonFileConfig> decodeConfigFile(std::string_view text);

// The empty record when `jsonOption` is empty; otherwise the accepted
// contents of the file it names, relative to `projectDir` when one is
// given, and the line "Loaded config from <jsonOption>". The error is the
// whole fatal message without its "ERROR: " prefix.
Result<jsonFileConfig> loadConfigFile(std::string_view jsonOption, std::string_view projectDir);

}  // namespace vantori
