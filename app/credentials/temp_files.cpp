#include "credentials/temp_files.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/log.hpp"
#include "util/platform.hpp"

namespace vantori {

void removeTempFiles(const tempFileList& files) {
    for (const auto& path : files.Paths) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            logLine("WARNING: failed to remove temp file {}: remove {}: {}", path, path,
                    systemErrorText(error));
        }
    }
}

}  // namespace vantori
