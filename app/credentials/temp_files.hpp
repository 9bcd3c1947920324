#pragma once

// Temporary credential files of the run: created for inline certificate and
// key text, removed on every way out of the run, interruptions included.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantori {

// The paths of the temporary credential files created in this run, in order
// of creation. It never shrinks.
struct tempFileList {
    std::vector<std::string> Paths;
};

// Writes `data`, byte for byte, to a new file in the user's temporary
// directory named "vantori-", a random unsigned 32-bit number and `suffix`,
// and returns its path. The file is created with mode 0600 and never over
// an existing name: a name that is taken is drawn anew, 10000 attempts in
// all. Errors: "create temp file: ..." and "write temp file: ..."; a file
// whose write failed is removed again.
Result<std::string> writeTempFile(std::string_view data, std::string_view suffix);

// Draws one number of a temporary file's name.
using randomNumberSource = std::function<Result<std::uint32_t>()>;

// writeTempFile in `directory`, with the names' numbers drawn from `random`.
Result<std::string> writeTempFileIn(const std::string& directory, std::string_view data,
                                    std::string_view suffix, const randomNumberSource& random);

// writeTempFile, then its path goes on `files`. Interruptions wait until
// the path is on the list, so that they never miss the file.
Result<std::string> addTempFile(tempFileList& files, std::string_view data,
                                std::string_view suffix);

// Removes every file on the list. A file that is gone already is passed over
// silently; any other failure writes one "WARNING: " log line and the
// removal goes on with the next file.
void removeTempFiles(const tempFileList& files);

// From now on the signals that end the process (SIGINT, SIGTERM, SIGHUP, a
// crash... see setInterruptHandler) remove the files that addTempFile
// creates, then end the process as the signal would have.
void removeTempFilesOnInterrupt();

}  // namespace vantori
