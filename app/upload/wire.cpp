#include "upload/wire.hpp"

#include <array>

#include "util/json_object.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

void appendJsonString(std::string& out, std::string_view text) {
    const auto appendUnicodeEscape = [&](char32_t code) { appendHexEscape(out, "\\u", code, 4); };
    out += '"';
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte >= 0x80) {
            char32_t code = 0;
            const std::size_t length = decodeUtf8(text, &code);
            if (length == 0) {
                out += "\\ufffd";
                text.remove_prefix(1);
            } else {
                if (code == 0x2028 || code == 0x2029) {
                    appendUnicodeEscape(code);
                } else {
                    out.append(text.data(), length);
                }
                text.remove_prefix(length);
            }
            continue;
        }
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
            case '>':
            case '&':
                appendUnicodeEscape(byte);
                break;
            default:
                if (byte < 0x20) {
                    appendUnicodeEscape(byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
        text.remove_prefix(1);
    }
    out += '"';
}

}  // namespace

std::string encodeUploadRequest(const uploadRequest& request) {
    std::string out;
    out.reserve(128 + request.DeviceType.size() + request.GitHash.size() +
                request.VersionNumber.size() + request.Branch.size());
    out += "{\"customer_id\":";
    out += std::to_string(request.CustomerID);
    out += ",\"application_id\":";
    out += std::to_string(request.ApplicationID);
    out += ",\"device_type\":";
    appendJsonString(out, request.DeviceType);
    out += ",\"git_hash\":";
    appendJsonString(out, request.GitHash);
    out += ",\"version_number\":";
    appendJsonString(out, request.VersionNumber);
    if (!request.Branch.empty()) {
        out += ",\"branch\":";
        appendJsonString(out, request.Branch);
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
    if (auto decoded = decodeJsonObject(body, fields); !decoded) {
        return decoded.error();
    }
    return response;
}

}  // namespace vantori
