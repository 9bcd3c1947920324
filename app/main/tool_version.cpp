#include "main/tool_version.hpp"

#include <fmt/format.h>

#include "main/build_config.hpp"
#include "main/git_commit.hpp"

namespace vantori {

std::string toolVersionText(std::string_view version, std::string_view commit,
                            std::string_view baseURL, const libraryVersions& libraries) {
    const auto known = [](std::string_view text) { return text.empty() ? "unknown" : text; };
    std::string text = fmt::format("vantori-upload {}", version);
    if (!commit.empty()) {
        text += fmt::format(" (commit {})", commit);
    }
    text += fmt::format("\nupload API: {}\n", baseURL);
    text += fmt::format("libcurl {}, {}, nghttp2 {}\n", known(libraries.Curl), known(libraries.Tls),
                        libraries.Nghttp2.empty() ? "none" : libraries.Nghttp2);
    return text;
}

std::string toolVersionText() {
    return toolVersionText(toolVersion, gitCommit, apiBaseURL, httpLibraryVersions());
}

}  // namespace vantori
