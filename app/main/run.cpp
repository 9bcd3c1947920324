#include "main/run.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "credentials/client_identity.hpp"
#include "credentials/input_files.hpp"
#include "credentials/temp_files.hpp"
#include "main/api_address.hpp"
#include "main/build_config.hpp"
#include "main/fatal.hpp"
#include "main/tool_version.hpp"
#include "net/http_client.hpp"
#include "settings/config_file.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "upload/upload.hpp"
#include "util/log.hpp"
#include "util/platform.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

optionValues parseCommandLine(int argc, char** argv) {
    const std::string programName = argc > 0 ? argv[0] : "vantori-upload";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    parseOutcome outcome = parseOptions(programName, args);
    if (outcome.Status == parseStatus::ToolVersion) {
        writeToStdout(toolVersionText());
        std::exit(outcome.ExitStatus);
    }
    if (outcome.Status != parseStatus::Ok) {
        writeToStderr(outcome.Output);
        std::exit(outcome.ExitStatus);
    }
    for (const std::string& warning : outcome.Warnings) {
        logLine("{}", warning);
    }
    return std::move(outcome.Values);
}

// The path of a new temporary file holding `text`, already on `tempFiles`.
std::string writeInlineCredential(tempFileList& tempFiles, const std::string& text,
                                  const char* suffix) {
    auto path = addTempFile(tempFiles, text, suffix);
    if (!path) {
        logFatal("ERROR: {}", path.error().message());
    }
    return std::move(*path);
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
    removeTempFilesOnInterrupt();

    // 5. Inline credentials.
    const std::string certText =
        firstNonEmpty(getEnv("VANTORI_CERT_DATA").value_or(""), config->CertData);
    const std::string keyText =
        firstNonEmpty(getEnv("VANTORI_KEY_DATA").value_or(""), config->KeyData);
    if (!certText.empty()) {
        settings->CertPath = writeInlineCredential(tempFiles, certText, ".crt");
        logLine("Using certificate data from env var / JSON config");
    }
    if (!keyText.empty()) {
        settings->KeyPath = writeInlineCredential(tempFiles, keyText, ".key");
        logLine("Using key data from env var / JSON config");
    }

    // 6. Input files and client identity.
    if (auto inputs = checkInputFiles(settings->CertPath, settings->KeyPath, settings->File);
        !inputs) {
        logFatal("ERROR: {}", inputs.error().message());
    }
    auto identity = loadClientIdentity(settings->CertPath, settings->KeyPath);
    if (!identity) {
        logFatal("ERROR: load cert/key pair: {}", identity.error().message());
    }
    HttpClient apiClient = makeApiClient(&*identity, settings->TimeoutSeconds);

    // 7. Presigned-URL request.
    auto presigned = requestPresignedURL(apiClient, withoutTrailingSlashes(apiBaseURL),
                                         uploadRequest{
                                             .CustomerID = settings->CustomerID,
                                             .ApplicationID = settings->ApplicationID,
                                             .DeviceType = settings->DeviceType,
                                             .GitHash = settings->GitHash,
                                             .VersionNumber = settings->Version,
                                             .Branch = settings->Branch,
                                         });
    if (!presigned) {
        logFatal("ERROR: request presigned URL: {}",
                 presignFailureText(presigned.error(), apiBaseURL));
    }

    // 8. File upload.
    if (auto uploaded = uploadFileToS3(settings->File, presigned->PresignedURL,
                                       uploadTimeout(settings->TimeoutSeconds));
        !uploaded) {
        logFatal("ERROR: upload file to S3: {}", uploaded.error().message());
    }

    // 9. Success.
    logLine("Upload completed successfully!");
    removeTempFiles(tempFiles);
    armFatalCleanup(nullptr);
    return 0;
}

}  // namespace vantori
