// The configuration file's text: decoded and checked as the tool does after
// reading it, then its paths resolved by both rule sets.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/config_file.hpp"
#include "settings/paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = vantori::decodeConfigFile(text);
    if (config) {
        (void)vantori::resolveWindowsPath(config->CertPath, config->File);
        (void)vantori::resolvePosixPath(config->CertPath, config->File);
    }
    return 0;
}
