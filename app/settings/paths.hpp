#pragma once

// Relative paths are taken from the project directory. Two rule sets exist,
// both pure text operations that never consult the file system; the tool
// uses the one of the platform it is built for.

#include <string>
#include <string_view>

namespace vantori {

// Windows rules: "\" and "/" both separate, "\" is written. Absolute are
// paths that start with two separators (\\server\share, \\?\, \\.\) and
// paths that start with a volume name and a separator (C:\, \??\C:\).
// Relative ones, \x and C:x included, are joined to the project directory
// and cleaned: "." and empty elements go, ".." removes the element before
// it, "/" becomes "\", and the result never turns into a drive or device
// path by accident.
std::string resolveWindowsPath(std::string_view projectDir, std::string_view path);

// POSIX rules: "/" is the only separator, a backslash is an ordinary
// character, and a path is absolute when it starts with "/". Relative ones
// are joined to the project directory with "/" and cleaned: runs of "/"
// fold, "." goes, ".." removes the element before it (and goes right after
// the root), no "/" is left at the end, and nothing left gives "." or "/".
std::string resolvePosixPath(std::string_view projectDir, std::string_view path);

// The path resolved against the project directory by the platform's rules.
// An empty project directory, an empty path or an absolute path is
// returned unchanged, byte for byte.
std::string resolvePath(std::string_view projectDir, std::string_view path);

}  // namespace vantori
