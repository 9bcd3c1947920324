#pragma once

// Paths and folders: what exists, what a folder holds, and the folder for
// temporary files.

#include <functional>
#include <string>
#include <string_view>

namespace vantori {

// The separator written when paths are joined, and the test for one: "/"
// on POSIX systems; "\" on Windows, where "/" separates as well.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
constexpr bool isPathSeparator(char c) noexcept {
    return c == '/' || (kPathSeparator == '\\' && c == '\\');
}

// What the file system says about a path, symbolic links followed.
enum class pathPresence {
    Present,
    Missing,  // the path, or a directory on it, does not exist
    Unknown,  // the query failed for another reason (access denied, name too long...)
};
pathPresence lookUpPath(const std::string& path);

// 0 when `path` is a directory whose entries can be looked up; otherwise
// the system's error code, for a path that is no directory the code that
// says so (ENOTDIR, ERROR_DIRECTORY).
int directoryError(const std::string& path);

// Whether a directory holds an entry whose name `matches`: its entries are
// read until one does. False when it cannot be read.
bool directoryHolds(const std::string& path,
                    const std::function<bool(std::string_view name)>& matches);

// The user's directory for temporary files. POSIX: TMPDIR when it is set and
// not empty, else "/tmp". Windows: what GetTempPath2W (GetTempPathW before
// Windows 11) reports, with its final backslash.
std::string tempDirectory();

}  // namespace vantori
