#include "main/tool_version.hpp"

#include <fmt/format.h>

#include "main/build_config.hpp"
#include "main/git_commit.hpp"

namespace vantori {

namespace {

// The system and processor this binary was built for, named as the release
// archives name them.
constexpr std::string_view builtForPlatform =
#if defined(_WIN32)
    "windows-"
#elif defined(__linux__)
    "linux-"
#else
    "unknown-"
#endif
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

std::string toolVersionText(std::string_view version, std::string_view commit,
                            std::string_view baseURL, const libraryVersions& libraries,
                            std::string_view platform) {
    const auto known = [](std::string_view text) { return text.empty() ? "unknown" : text; };
    std::string text = fmt::format("vantori-upload {}", version);
    if (!commit.empty()) {
        text += fmt::format(" (commit {})", commit);
    }
    text += fmt::format("\nupload API: {}\n", baseURL);
    text += fmt::format("libcurl {}, {}, nghttp2 {}\n", known(libraries.Curl), known(libraries.Tls),
                        libraries.Nghttp2.empty() ? "none" : libraries.Nghttp2);
    text += fmt::format("platform: {}\n", platform);
    return text;
}

std::string toolVersionText() {
    return toolVersionText(toolVersion, gitCommit, apiBaseURL, httpLibraryVersions(),
                           builtForPlatform);
}

}  // namespace vantori
