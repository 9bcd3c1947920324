/*
 * Reads the JSON file that -json names into a jsonFileConfig. loadConfigFile resolves the path,
 * opens and reads the file, then passes the text to decodeConfigFile, which touches no file and
 * makes the size, syntax and required-key checks. A failure at either stage comes back as an
 * Error, and only success is logged.
 */
#include "settings/config_file.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "json/json_object.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "settings/paths.hpp"

namespace vantori {

namespace {

// Far beyond any real configuration (a few keys and two PEM texts), and a
// bound on memory when -json names something endless such as /dev/zero.
constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

}  // namespace

Result<jsonFileConfig> decodeConfigFile(std::string_view text) {
    // Exactly 16777216 bytes pass. loadConfigFile reads at most one byte more, so a larger file
    // fails here, before it is parsed.
    if (text.size() > kMaxConfigBytes) {
        return Error(fmt::format("failed to parse JSON config file: the file is larger than {} MiB",
                                 kMaxConfigBytes >> 20));
    }
    jsonFileConfig config;
    std::vector<jsonField> fields = {
        {"file", &config.File},        {"cert_path", &config.CertPath},
        {"key_path", &config.KeyPath}, {"cert_data", &config.CertData},
        {"key_data", &config.KeyData},
    };
    // These targets point into config, which must stay in place until decodeJsonObject has run.
    for (const buildField& field : kBuildFields) {
        fields.push_back({field.Name, fieldOf(config.Metadata, field)});
    }
    if (auto decoded = decodeJsonObject(text, fields); !decoded) {
        return decoded.error().wrap("failed to parse JSON config file");
    }

    // A required key given as "" or 0 is reported like one left out.
    const auto missing = missingRequired(config.Metadata, config.File);
    if (!missing.empty()) {
        return Error(
            fmt::format("JSON config file is missing required keys: {}", fmt::join(missing, ", ")));
    }
    return config;
}

Result<jsonFileConfig> loadConfigFile(std::string_view jsonOption, std::string_view projectDir) {
    if (jsonOption.empty()) {
        return jsonFileConfig{};
    }
    const auto notFound = [&] {
        return Error(fmt::format("JSON config file not found: {}", jsonOption));
    };
    int error = 0;
    const fileHandle file = openForReading(resolvePath(projectDir, jsonOption), &error);
    if (!file.isOpen()) {
        return notFound();
    }
    // One byte more than accepted tells a file that is too large.
    auto text = readUpTo(file, kMaxConfigBytes + 1);
    // A file that opens but cannot be read gets the same message as one that does not open.
    if (!text) {
        return notFound();
    }
    auto config = decodeConfigFile(*text);
    if (config) {
        logLine("Loaded config from {}", jsonOption);
    }
    return config;
}

}  // namespace vantori
