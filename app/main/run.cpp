#include "main/run.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "credentials/temp_files.hpp"
#include "main/build_config.hpp"
#include "main/fatal.hpp"
#include "settings/config_file.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "util/log.hpp"
#include "util/platform.hpp"

namespace vantori {

namespace {

optionValues parseCommandLine(int argc, char** argv) {
    const std::string programName = argc > 0 ? argv[0] : "vantori-upload";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    parseOutcome outcome = parseOptions(programName, args);
    if (outcome.Status != parseStatus::Ok) {
        writeToStderr(outcome.Output);
        std::exit(outcome.ExitStatus);
    }
    return std::move(outcome.Values);
}

}  // namespace

int runUpload(int argc, char** argv) {
    // 1. Options.
    const optionValues options = parseCommandLine(argc, argv);

    // 2. Configuration file.
    auto config = loadConfigFile(options.JSON, options.ProjectDir);
    if (!config) {
        logFatal("ERROR: {}", config.error().message());
    }

    // 3. Settings.
    auto settings = resolveSettings(options, *config, getEnv);
    if (!settings) {
        logFatal("ERROR: {}", settings.error().message());
    }

    // 4. Clean-up armed.
    tempFileList tempFiles;
    armFatalCleanup(&tempFiles);

    // 5. Inline credentials and 6. input files and client identity: not built yet.

    // 7. Presigned-URL request and 8. file upload.
    (void)apiBaseURL;
    logFatal("ERROR: uploading is not built yet");

    // 9. Success.
    logLine("Upload completed successfully!");
    removeTempFiles(tempFiles);
    armFatalCleanup(nullptr);
    return 0;
}

}  // namespace vantori
