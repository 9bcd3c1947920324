// The command line, then the settings and both path rule sets on what it
// gives. The input is the arguments after the program name, each ended by
// a NUL byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/options.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }

    const vantori::parseOutcome outcome = vantori::parseOptions("vantori-upload", args);
    if (outcome.Status != vantori::parseStatus::Ok) {
        return 0;
    }
    const vantori::optionValues& options = outcome.Values;
    // The environment gives back the option texts, so that envInt sees them.
    const vantori::envLookup env = [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "VANTORI_DEVICE_TYPE") {
            return options.Metadata.DeviceType;
        }
        return options.Metadata.Version;
    };
    (void)vantori::resolveSettings(options, vantori::jsonFileConfig{}, env);
    (void)vantori::resolveWindowsPath(options.ProjectDir, options.File);
    (void)vantori::resolvePosixPath(options.ProjectDir, options.File);
    return 0;
}
