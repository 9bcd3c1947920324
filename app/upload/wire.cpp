/*
 * Builds the upload request's JSON by walking the metadata field table, and fills a response
 * record from the API's answer through the shared JSON decoder.
 */
#include "upload/wire.hpp"

#include <array>
#include <string>
#include <variant>

#include "json/json_object.hpp"
#include "json/json_string.hpp"

namespace vantori {

std::string encodeUploadRequest(const buildMetadata& metadata) {
    std::string out = "{";
    for (const buildField& field : kBuildFields) {
        const auto* text = std::get_if<textMember>(&field.Member);
        // Only texts can be left out; an integer is written even when it is 0.
        if (text != nullptr && field.OmittedWhenEmpty && (metadata.**text).empty()) {
            continue;
        }
        // Size 1 means only the brace is there, which holds even after leading fields were
        // skipped.
        if (out.size() > 1) {
            out += ',';
        }
        appendJsonString(out, field.RequestKey);
        out += ':';
        if (text != nullptr) {
            appendJsonString(out, metadata.**text);
        } else {
            out += std::to_string(metadata.*std::get<integerMember>(field.Member));
        }
    }
    out += '}';
    return out;
}

Result<uploadResponse> decodeUploadResponse(std::string_view body) {
    uploadResponse response;
    const std::array<jsonField, 2> fields{{
        {"presigned_url", &response.PresignedURL},
        {"s3_key", &response.S3Key},
    }};
    // A failed decode may already have filled one field, so the partial response is dropped.
    if (auto decoded = decodeJsonObject(body, fields); !decoded) {
        return decoded.error();
    }
    return response;
}

}  // namespace vantori
