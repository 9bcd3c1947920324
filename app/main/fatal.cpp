#include "main/fatal.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "log/log.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace vantori {

namespace {

// The fatal path must reach the run's list from wherever it is called.
const tempFileList* gArmedTempFiles = nullptr;

}  // namespace

void armFatalCleanup(const tempFileList* files) noexcept {
    gArmedTempFiles = files;
}

void fatalExit(std::string_view message) {
    // Memory may be short here (this is how an out-of-memory run ends too):
    // when the log line or a removal warning cannot be made, the message
    // goes out bare and the files are still removed.
    try {
        writeLogLine(message);
    } catch (...) {
        writeToStderr(message);
        writeToStderr("\n");
    }
    if (gArmedTempFiles != nullptr) {
        try {
            removeTempFiles(*gArmedTempFiles);
        } catch (...) {
            for (const auto& path : gArmedTempFiles->Paths) {
                removeFile(path.c_str());
            }
        }
    }
    std::exit(1);
}

int runOrFatal(const std::function<int()>& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        fatalExit("ERROR: out of memory");
    } catch (const std::exception& error) {
        fatalExit(std::string("ERROR: ") + error.what());
    } catch (...) {
        fatalExit("ERROR: unknown exception");
    }
}

}  // namespace vantori
