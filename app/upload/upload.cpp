/*
 * Carries out the two HTTP exchanges of an upload: it posts the build metadata to obtain a
 * presigned URL, then puts the file's bytes to that URL. requestPresignedURL works with a client
 * handed to it, while uploadFileToS3 makes its own through makeUploadClient. uploadTimeout derives
 * a limit for the second exchange from the request timeout. Failures are returned as errors that
 * say which step went wrong.
 */
#include "upload/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "log/log.hpp"
#include "net/http_rules.hpp"
#include "platform/files.hpp"
#include "upload/progress.hpp"
#include "upload/storage_error.hpp"
#include "util/shown_text.hpp"

namespace vantori {

// Returns a shortened view of the caller's text, valid only as long as that text. Slashes alone
// give an empty view.
std::string_view withoutTrailingSlashes(std::string_view baseURL) {
    while (baseURL.ends_with('/')) {
        baseURL.remove_suffix(1);
    }
    return baseURL;
}

// `baseURL` is used as it stands, so trailing slashes must be gone already: "host/" would ask for
// "host//upload".
Result<uploadResponse> requestPresignedURL(HttpClient& client, std::string_view baseURL,
                                           const buildMetadata& metadata) {
    const std::string document = encodeUploadRequest(metadata);
    const std::string url = std::string(baseURL) + "/upload";
    logLine("Requesting presigned URL from {}", url);

    auto response = client.postJson(url, document);
    if (!response) {
        return response.error().wrap("POST to upload API");
    }
    // From here on the server has replied, so the errors carry the kind Answered, unlike the
    // transport failure above.
    if (response->Status != 200) {
        return Error(fmt::format("upload API returned {}: {}", response->Status,
                                 quotableBody(response->Body)),
                     httpErrorKind::Answered);
    }
    auto decoded = decodeUploadResponse(response->Body);
    if (!decoded) {
        return Error(escapeControls(decoded.error().message()), httpErrorKind::Answered)
            .wrap("parse upload API response");
    }
    if (decoded->PresignedURL.empty()) {
        return Error(
            fmt::format("response missing presigned_url: {}", quotableBody(response->Body)),
            httpErrorKind::Answered);
    }
    logLine("Received presigned URL");
    return decoded;
}

HttpClient makeApiClient(const tlsIdentity* identity, std::int64_t timeoutSeconds) {
    httpClientConfig config;
    config.Identity = identity;
    config.PeerName = "upload API";
    // Zero, a negative value or one above the longest limit leaves the configuration's own
    // TimeLimit in place.
    if (timeoutSeconds > 0 && timeoutSeconds <= kLongestLimitSeconds) {
        config.TimeLimit = std::chrono::seconds(timeoutSeconds);
    }
    return HttpClient(config);
}

HttpClient makeUploadClient(std::chrono::seconds timeLimit) {
    httpClientConfig config;
    config.PeerName = "storage";
    // This text repeats the factor and the minimum of uploadTimeout; change them together.
    config.TimeLimitAdvice =
        "; the upload is allowed five times -timeout seconds, at least 300: a slow link needs a "
        "larger -timeout";
    config.Proxy = proxyMode::FromEnvironment;
    config.OfferHttp2 = true;
    // A redirect followed with GET would no longer carry the file.
    config.FollowWithGet = false;
    if (timeLimit.count() > 0 && timeLimit.count() <= kLongestLimitSeconds) {
        config.TimeLimit = timeLimit;
    }
    config.ConnectLimit = std::chrono::seconds(30);
    config.HandshakeLimit = std::chrono::seconds(10);
    return HttpClient(config);
}

std::chrono::seconds uploadTimeout(std::int64_t timeoutSeconds) {
    // Beyond this, five times the value no longer fits a signed 64-bit
    // count of nanoseconds; such limits are treated alike.
    constexpr std::int64_t largest = 1'844'674'407;
    // Clamping comes before the multiplication so that the product cannot overflow. A timeout of
    // 30 gives 150 and is raised to 300; 120 gives 600; zero and negative values give 300.
    return std::chrono::seconds(
        std::max<std::int64_t>(5 * std::clamp(timeoutSeconds, -largest, largest), 300));
}

Result<void> uploadFileToS3(const std::string& path, const std::string& presignedURL,
                            std::chrono::seconds timeLimit) {
    logLine("Uploading...");
    auto content = readFileContent(path);
    if (!content) {
        return content.error().wrap("read file " + path);
    }
    HttpClient client = makeUploadClient(timeLimit);
    // Checked before the progress line and the request exist, so a malformed URL fails without
    // anything being sent.
    if (auto syntax = checkURL(presignedURL); !syntax) {
        return syntax.error().wrap("create PUT request");
    }
    // Must outlive putBytes, because the hook points into it; its destructor erases the line on
    // each way out of the function.
    uploadProgress progress(content->bytes().size());
    auto response = client.putBytes(presignedURL, content->bytes(), progress.hook());
    if (!response) {
        return response.error().wrap("PUT request");
    }
    // A 200 confirms the upload only when it came after the last byte of
    // the file went out: one given earlier (a middlebox answering at once, a
    // storage that took a cut head for a request without a body) speaks of
    // something else.
    const std::size_t size = content->bytes().size();
    // Only a 200 is held to this. A refusal may well arrive before the whole file is sent, and
    // falls through to be quoted below. With an empty file the size is 0 and the test cannot hold.
    if (response->Status == 200 && response->SentBeforeAnswer < size) {
        return Error(fmt::format(
            "PUT request: {}: the storage answered before the whole file was sent (answered 200 "
            "when {} of {} bytes were sent)",
            response->Request, response->SentBeforeAnswer, size));
    }
    if (response->Status != 200) {
        return Error(fmt::format("upload failed: {} - {}", response->Status,
                                 storageErrorText(response->Body)));
    }
    logLine("File uploaded successfully");
    return {};
}

}  // namespace vantori
