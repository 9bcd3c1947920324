#pragma once

// The system's error codes: errno values on POSIX systems, the codes of
// GetLastError on Windows.

#include <string>

namespace vantori {

// The system's text for an error code ("No such file or directory", "The
// system cannot find the file specified").
std::string systemErrorText(int errnum);

// The code of a name that is taken already (EEXIST, ERROR_FILE_EXISTS).
extern const int kErrorNameTaken;

// Whether an error code says that a path, or a directory on it, does not
// exist.
bool isNotFoundError(int errnum) noexcept;

// Whether a socket error code says that the peer, or something on the path,
// reset or aborted the connection (ECONNRESET, WSAECONNRESET, ...).
bool isConnectionReset(int errnum) noexcept;

}  // namespace vantori
