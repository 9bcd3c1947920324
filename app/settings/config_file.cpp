#include "settings/config_file.hpp"

namespace vantori {

Result<jsonFileConfig> loadConfigFile(std::string_view jsonOption, std::string_view projectDir) {
    (void)projectDir;
    if (jsonOption.empty()) {
        return jsonFileConfig{};
    }
    return Error("reading a JSON config file is not built yet");
}

}  // namespace vantori
