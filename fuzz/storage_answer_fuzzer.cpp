// The storage's answer to a refused upload is outside input: whatever its
// bytes, the text that the error quotes holds no control character that
// could steer a terminal, and no value of a signing parameter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "upload/storage_error.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string shown = vantori::storageErrorText(body);
    for (const char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) {
            std::abort();
        }
    }
    const std::string lower = vantori::lowerAscii(shown);
    for (const std::string_view name :
         {"x-amz-signature=", "x-amz-credential=", "x-amz-security-token="}) {
        for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            const std::string_view value = std::string_view(shown).substr(at + name.size());
            if (!value.empty() && !value.starts_with("(hidden)") &&
                std::string_view("&;,\"'<>\\`{|} \n\t").find(value.front()) ==
                    std::string_view::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
