#pragma once

// Temporary credential files of the run: created for inline certificate and
// key text, removed on every way out of the run.

#include <string>
#include <vector>

namespace vantori {

// The paths of the temporary credential files created in this run, in order
// of creation. It never shrinks.
struct tempFileList {
    std::vector<std::string> Paths;
};

// Removes every file on the list. A file that is gone already is passed over
// silently; any other failure writes one "WARNING: " log line and the
// removal goes on with the next file.
void removeTempFiles(const tempFileList& files);

}  // namespace vantori
