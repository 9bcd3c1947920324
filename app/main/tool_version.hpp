#pragma once

// What `vantori-upload --version` prints.

#include <string>
#include <string_view>

#include "net/library_versions.hpp"

namespace vantori {

// Lines naming the tool's version (with the commit it was built from, when
// known), the compiled-in upload API base URL, the HTTP and TLS libraries in
// use, and the platform (system and processor, "linux-aarch64") it was
// built for.
std::string toolVersionText(std::string_view version, std::string_view commit,
                            std::string_view baseURL, const libraryVersions& libraries,
                            std::string_view platform);

// The same for this build and the libraries loaded now.
std::string toolVersionText();

}  // namespace vantori
