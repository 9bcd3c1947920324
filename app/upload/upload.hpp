#pragma once

// The two exchanges of an upload: the presigned-URL request to the upload
// API, and the PUT of the file to the presigned URL.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "upload/wire.hpp"
#include "util/result.hpp"

namespace vantori {

// The client of the upload API: its own connection, no proxy, HTTP/1.1,
// the client identity (borrowed: it must outlive the client), a time limit
// of `timeoutSeconds` when above zero.
HttpClient makeApiClient(const tlsIdentity* identity, std::int64_t timeoutSeconds);

// The client of the presigned upload: proxy from the environment, HTTP/2 or
// HTTP/1.1, 30 seconds to connect and 10 for the TLS handshake, all within
// `timeLimit`; only 307 and 308 answers are followed.
HttpClient makeUploadClient(std::chrono::seconds timeLimit);

// The base URL with every trailing "/" removed, so that the request URL has
// exactly one "/" before "upload".
std::string_view withoutTrailingSlashes(std::string_view baseURL);

// POSTs the request document to `baseURL` + "/upload" and decodes the
// answer. Succeeds only with status 200 and a non-empty presigned URL.
Result<uploadResponse> requestPresignedURL(HttpClient& client, std::string_view baseURL,
                                           const buildMetadata& metadata);

// The time limit of the file upload: five times the request timeout, at
// least 300 seconds.
std::chrono::seconds uploadTimeout(std::int64_t timeoutSeconds);

// PUTs the whole file, read into memory first, to the presigned URL with a
// client of its own. Succeeds only with status 200. The presigned URL is
// never logged and its query never appears in an error.
Result<void> uploadFileToS3(const std::string& path, const std::string& presignedURL,
                            std::chrono::seconds timeLimit);

}  // namespace vantori
