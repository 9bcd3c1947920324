#pragma once

// Windows-only helpers of the platform layer: text conversion between the
// program's UTF-8 and the system's UTF-16, the command line, and the writes
// to standard error.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace vantori {

// UTF-8 to UTF-16; each invalid byte sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The arguments that wmain received, in UTF-8, argv[0] included.
std::vector<std::string> utf8Arguments(int argc, const wchar_t* const* argv);

// Writes `bytes` to `target` in one write where the system allows: as UTF-16
// through WriteConsoleW when it is a console, else byte for byte with no
// line-end translation. Failures are ignored.
void writeToHandle(nativeFile target, std::string_view bytes) noexcept;

// Sets the process up before anything else runs: OpenSSL never reads a
// configuration file, since its built-in directory is a path that any user
// of the machine may be able to create.
void prepareWindowsProcess();

}  // namespace vantori
