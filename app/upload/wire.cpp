#include "upload/wire.hpp"

#include <array>
#include <string>
#include <variant>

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

std::string encodeUploadRequest(const buildMetadata& metadata) {
    std::string out = "{";
    for (const buildField& field : kBuildFields) {
        const auto* text = std::get_if<textMember>(&field.Member);
        if (text != nullptr && field.OmittedWhenEmpty && (metadata.**text).empty()) {
            continue;
        }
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
    if (auto decoded = decodeJsonObject(body, fields); !decoded) {
        return decoded.error();
    }
    return response;
}

}  // namespace vantori
