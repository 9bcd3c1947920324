#include "main/fatal.hpp"

#include <cstdlib>

#include "util/log.hpp"

namespace vantori {

namespace {

// The fatal path must reach the run's list from wherever it is called.
const tempFileList* gArmedTempFiles = nullptr;

}  // namespace

void armFatalCleanup(const tempFileList* files) noexcept {
    gArmedTempFiles = files;
}

void fatalExit(std::string_view message) {
    writeLogLine(message);
    if (gArmedTempFiles != nullptr) {
        removeTempFiles(*gArmedTempFiles);
    }
    std::exit(1);
}

}  // namespace vantori
