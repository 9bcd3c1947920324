#pragma once

// The optional JSON configuration file named by -json.

#include <string>
#include <string_view>

#include "settings/build_metadata.hpp"
#include "util/result.hpp"

namespace vantori {

struct jsonFileConfig {
    // The keys named after the build's fields (kBuildFields).
    buildMetadata Metadata;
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
