#pragma once

// The documents exchanged with the upload API: the metadata sent in the
// POST, and the answer that carries the presigned URL.

#include <string>
#include <string_view>

#include "settings/build_metadata.hpp"
#include "util/result.hpp"

namespace vantori {

struct uploadResponse {
    std::string PresignedURL;
    std::string S3Key;
};

// The request document, byte for byte: the build's metadata as the members
// that kBuildFields names, in its order, without the empty ones that it
// leaves out; no white space, texts escaped so that the document is valid
// UTF-8 and safe to embed in HTML ('<', '>', '&', U+2028 and U+2029 as \u
// escapes; every byte that does not start valid UTF-8 as \ufffd).
std::string encodeUploadRequest(const buildMetadata& metadata);

// The API's answer. Keys match exactly, else without regard to letter case;
// the last occurrence wins; null leaves a field empty; any other non-string
// value under either key is an error, as is anything but white space around
// the one JSON value. A top-level null gives the empty record.
Result<uploadResponse> decodeUploadResponse(std::string_view body);

}  // namespace vantori
