#pragma once

// The test that the run's three input files exist before anything reads them.

#include <string>

#include "util/result.hpp"

namespace vantori {

// Looks at the certificate, the private key and the AXF file, in that order.
// Only a path that does not exist (it, or a directory on it, is not found)
// fails: "<certificate|private key|AXF> file not found: <path>". Anything
// else passes here and fails later, when the file is read.
Result<void> checkInputFiles(const std::string& certPath, const std::string& keyPath,
                             const std::string& axfPath);

}  // namespace vantori
