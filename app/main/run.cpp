#include "main/run.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "credentials/client_identity.hpp"
#include "credentials/inline_credentials.hpp"
#include "credentials/input_files.hpp"
#include "credentials/temp_files.hpp"
#include "log/log.hpp"
#include "main/api_address.hpp"
#include "main/build_config.hpp"
#include "main/fatal.hpp"
#include "main/tool_version.hpp"
#include "net/http_client.hpp"
#include "net/http_rules.hpp"
#include "net/tls_diagnosis.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "settings/config_file.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "upload/upload.hpp"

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

// Stages 6 and 7: the input files, the client identity and the upload
// API's client, then the presigned URL. The identity and the client, with
// its connection, end here, before the upload starts; the inline texts are
// released as soon as the identity is loaded.
std::string requestUploadURL(const resolvedSettings& settings, inlineCredentials& inlineTexts) {
    // 6. Input files and client identity.
    if (auto inputs = checkInputFiles(settings.CertPath, settings.KeyPath, settings.File);
        !inputs) {
        logFatal("ERROR: {}", inputs.error().message());
    }
    auto identity = loadClientIdentity(
        pemInput{settings.CertPath, inlineTexts.cert().empty() ? nullptr : &inlineTexts.cert()},
        pemInput{settings.KeyPath, inlineTexts.key().empty() ? nullptr : &inlineTexts.key()});
    inlineTexts.wipe();
    if (!identity) {
        logFatal("ERROR: load cert/key pair: {}", identity.error().message());
    }
    HttpClient apiClient = makeApiClient(&*identity, settings.TimeoutSeconds);

    // 7. Presigned-URL request.
    auto presigned =
        requestPresignedURL(apiClient, withoutTrailingSlashes(apiBaseURL), settings.Metadata);
    if (!presigned) {
        // The server may have refused the certificate for its dates without
        // saying so. A failure without an answer carries them in its cause
        // (explainTlsFailure); an answer's text is the server's own, and they go
        // on a line of their own before it.
        const auto dates = validityProblem(identity->Chain.front().get(), std::time(nullptr));
        if (dates && presigned.error().kind() == httpErrorKind::Answered) {
            logLine("WARNING: {}", *dates);
        }
        logFatal("ERROR: request presigned URL: {}",
                 presignFailureText(presigned.error(), apiBaseURL));
    }
    return std::move(presigned->PresignedURL);
}

// `tempFiles` belongs to the caller, so that it outlives an exception that
// ends the stages: the fatal path still removes the files on it.
int runStages(int argc, char** argv, tempFileList& tempFiles) {
    // 1. Options.
    const optionValues options = parseCommandLine(argc, argv);

    // 2. Configuration file.
    auto config = loadConfigFile(options.JSONPath, options.ProjectDir);
    if (!config) {
        logFatal("ERROR: {}", config.error().message());
    }

    // 3. Settings.
    auto settings = resolveSettings(options, *config, getEnv);
    if (!settings) {
        logFatal("ERROR: {}", settings.error().message());
    }

    // 4. Clean-up armed.
    armFatalCleanup(&tempFiles);
    removeTempFilesOnInterrupt();

    // 5. Inline credentials.
    inlineCredentials inlineTexts(config->CertData, config->KeyData);
    if (!inlineTexts.cert().empty()) {
        settings->CertPath = writeInlineCredential(tempFiles, inlineTexts.cert(), ".crt");
        logLine("Using certificate data from env var / JSON config");
    }
    if (!inlineTexts.key().empty()) {
        settings->KeyPath = writeInlineCredential(tempFiles, inlineTexts.key(), ".key");
        logLine("Using key data from env var / JSON config");
    }

    // 6 and 7.
    const std::string presignedURL = requestUploadURL(*settings, inlineTexts);

    // 8. File upload.
    if (auto uploaded =
            uploadFileToS3(settings->File, presignedURL, uploadTimeout(settings->TimeoutSeconds));
        !uploaded) {
        logFatal("ERROR: upload file to S3: {}", uploaded.error().message());
    }

    // 9. Success.
    logLine("Upload completed successfully!");
    removeTempFiles(tempFiles);
    armFatalCleanup(nullptr);
    return 0;
}

}  // namespace

int runUpload(int argc, char** argv) {
    // No image of the process's memory, which holds the private key, may
    // be left behind.
    disableCoreDumps();
    // A reader of standard error that goes away must not end the run
    // before the temporary files are removed: writes to it just fail.
    ignoreBrokenPipes();
    tempFileList tempFiles;
    return runOrFatal([&] { return runStages(argc, argv, tempFiles); });
}

}  // namespace vantori
