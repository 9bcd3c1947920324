#include "credentials/pem_hints.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

namespace vantori {

namespace {

constexpr std::string_view kBeginLine = "-----BEGIN ";

// A DER SEQUENCE at the start of `bytes`: the tag, then a length in long
// form (a byte 0x81 to 0x84, which never follows '0' in UTF-8 text), or in
// short form covering exactly the rest of the input (when `complete`
// says that `bytes` is all of it).
bool looksLikeDer(std::string_view bytes, bool complete) {
    if (bytes.size() < 2 || bytes[0] != '\x30') {
        return false;
    }
    const auto length = static_cast<unsigned char>(bytes[1]);
    if (length >= 0x81 && length <= 0x84) {
        return true;
    }
    return complete && length < 0x80 && bytes.size() == 2 + std::size_t{length};
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// What base64 text encodes: the bytes, or only the first of them for long
// input (`Complete` tells).
struct decodedBase64 {
    std::string Bytes;
    bool Complete = false;
};

// Nothing unless all of `text` is base64: line breaks and spaces aside,
// "=" padding only at the end.
std::optional<decodedBase64> base64Content(std::string_view text) {
    constexpr std::size_t kDecodedChars = 4096;
    std::string compact;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            compact += c;
        }
    }
    const std::size_t data = compact.find_last_not_of('=') + 1;
    const std::size_t padding = compact.size() - data;
    if (compact.size() < 4 || compact.size() % 4 != 0 || padding > 2 ||
        !std::all_of(compact.begin(), compact.begin() + static_cast<std::ptrdiff_t>(data),
                     isBase64Character)) {
        return std::nullopt;
    }
    decodedBase64 decoded;
    decoded.Complete = compact.size() <= kDecodedChars;
    const std::size_t chars = std::min(compact.size(), kDecodedChars);
    decoded.Bytes.resize(chars / 4 * 3);
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.Bytes.data()),
                                       reinterpret_cast<const unsigned char*>(compact.data()),
                                       static_cast<int>(chars));
    if (length < 0) {
        return std::nullopt;
    }
    // A zero byte stands for each "=" of the padding, which only the
    // complete text reaches.
    decoded.Bytes.resize(static_cast<std::size_t>(length) - (decoded.Complete ? padding : 0));
    return decoded;
}

}  // namespace

std::string mangledPemHint(std::string_view text, pemRole input) {
    if (looksLikeDer(text, true)) {
        return input == pemRole::Certificate
                   ? "it looks like DER, the binary form, not PEM text: convert it with openssl "
                     "x509 -inform DER -in cert.der -out cert.pem"
                   : "it looks like DER, the binary form, not PEM text: convert it with openssl "
                     "pkey -inform DER -in key.der -out key.pem";
    }
    if (text.find(kBeginLine) != std::string_view::npos &&
        text.find("\\n") != std::string_view::npos) {
        return "it holds the two characters \\n where line breaks belong: replace each \\n with "
               "a line break (a shell does it with \"$(printf '%b' \"$VALUE\")\")";
    }
    const auto decoded = base64Content(text);
    if (!decoded) {
        return {};
    }
    const std::string_view bytes = decoded->Bytes;
    const auto start = bytes.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && bytes.substr(start).starts_with(kBeginLine)) {
        return "it looks like a PEM file encoded in base64: decode it first (base64 -d) and hand "
               "over the PEM text";
    }
    if (looksLikeDer(bytes, decoded->Complete)) {
        return "it looks like the base64 content of a PEM block without its BEGIN and END lines: "
               "hand over the whole block, from its -----BEGIN line to its -----END line";
    }
    return {};
}

}  // namespace vantori
