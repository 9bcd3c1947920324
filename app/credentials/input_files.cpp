/*
 * Looks up the three input paths in turn and turns the first missing one into an error.
 */
#include "credentials/input_files.hpp"

#include <fmt/format.h>

#include "platform/file_system.hpp"

namespace vantori {

Result<void> checkInputFiles(const std::string& certPath, const std::string& keyPath,
                             const std::string& axfPath) {
    // The pairs refer to the caller's strings, so no path is copied; array order decides which
    // missing file is reported.
    const std::pair<const char*, const std::string&> inputs[] = {
        {"certificate", certPath},
        {"private key", keyPath},
        {"AXF", axfPath},
    };
    for (const auto& [name, path] : inputs) {
        if (lookUpPath(path) == pathPresence::Missing) {
            return Error(fmt::format("{} file not found: {}", name, path));
        }
    }
    return {};
}

}  // namespace vantori
