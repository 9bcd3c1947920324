// Wrong answers, not only crashes: both JSON readers (the configuration
// file's and the upload API answer's) must agree on every input's syntax
// with an independent strict RFC 8259 checker written here, sharing no code
// with them. The readers have rules beyond syntax, which count as follows:
// - arrays and objects nested more than 10000 deep (the top level being the
//   first) are a syntax error: the checker says so too;
// - bytes that are not valid UTF-8 inside a string are accepted (they
//   become U+FFFD), as are \u escapes of unpaired surrogates, which the
//   grammar allows anyway: the checker accepts any byte from 0x80 up inside
//   strings, and none outside;
// - a top level that is not an object or null, a value of the wrong kind and
//   missing keys are refusals, but not syntax errors: they count as accepted
//   syntax;
// - a configuration file larger than 16 MiB is refused before it is read:
//   such inputs are not compared (libFuzzer's inputs are far smaller).
// A disagreement aborts with both verdicts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/config_file.hpp"
#include "upload/wire.hpp"

namespace {

constexpr std::size_t kMaxDepth = 10000;
constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

// A recursive-descent recogniser of RFC 8259's grammar: `valid` tells
// whether the whole text is one JSON text.
class checker {
  public:
    explicit checker(std::string_view text) : text_(text) {}

    bool valid() {
        skipSpace();
        if (!value(1)) {
            return false;
        }
        skipSpace();
        return at_ == text_.size();
    }

  private:
    bool more() const { return at_ < text_.size(); }
    char peek() const { return text_[at_]; }

    void skipSpace() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    // `depth` counts the arrays and objects that the value would be in
    // when it is one itself.
    bool value(std::size_t depth) {
        if (!more()) {
            return false;
        }
        switch (peek()) {
            case '{':
                return depth <= kMaxDepth && object(depth);
            case '[':
                return depth <= kMaxDepth && array(depth);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    // The items of an object or an array, from its opening bracket to its
    // `close`ing one, separated by commas.
    template <typename Item>
    bool items(char close, const Item& item) {
        ++at_;  // { or [
        skipSpace();
        if (more() && peek() == close) {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!item()) {
                return false;
            }
            skipSpace();
            if (!more()) {
                return false;
            }
            if (peek() == close) {
                ++at_;
                return true;
            }
            if (peek() != ',') {
                return false;
            }
            ++at_;
        }
    }

    bool object(std::size_t depth) {
        return items('}', [&] {
            if (!more() || peek() != '"' || !string()) {
                return false;
            }
            skipSpace();
            if (!more() || peek() != ':') {
                return false;
            }
            ++at_;
            skipSpace();
            return value(depth + 1);
        });
    }

    bool array(std::size_t depth) {
        return items(']', [&] { return value(depth + 1); });
    }

    static bool isHexDigit(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool string() {
        ++at_;  // "
        while (more()) {
            const auto c = static_cast<unsigned char>(peek());
            ++at_;
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                continue;
            }
            if (!more()) {
                return false;
            }
            const char escape = peek();
            ++at_;
            if (escape == 'u') {
                for (int i = 0; i < 4; ++i, ++at_) {
                    if (!more() || !isHexDigit(peek())) {
                        return false;
                    }
                }
            } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    std::size_t digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') {
            ++at_;
        }
        return at_ - start;
    }

    bool number() {
        if (more() && peek() == '-') {
            ++at_;
        }
        if (more() && peek() == '0') {
            ++at_;
        } else if (!more() || peek() < '1' || peek() > '9') {
            return false;
        } else {
            digits();
        }
        if (more() && peek() == '.') {
            ++at_;
            if (digits() == 0) {
                return false;
            }
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (more() && (peek() == '+' || peek() == '-')) {
                ++at_;
            }
            if (digits() == 0) {
                return false;
            }
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

void disagree(std::string_view reader, bool checkerValid, const std::string& verdict) {
    std::fprintf(stderr, "%.*s says \"%s\"; the RFC 8259 checker says %s\n",
                 static_cast<int>(reader.size()), reader.data(), verdict.c_str(),
                 checkerValid ? "valid" : "invalid");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = checker(text).valid();

    const auto answer = vantori::decodeUploadResponse(text);
    const bool answerSyntaxError = !answer && answer.error().message().starts_with("syntax error");
    if (answerSyntaxError == valid) {
        disagree("the upload API answer's reader", valid,
                 answer ? "accepted" : answer.error().message());
    }

    if (size <= kMaxConfigBytes) {
        const auto config = vantori::decodeConfigFile(text);
        const bool configSyntaxError =
            !config &&
            config.error().message().starts_with("failed to parse JSON config file: syntax error");
        if (configSyntaxError == valid) {
            disagree("the configuration file's reader", valid,
                     config ? "accepted" : config.error().message());
        }
    }
    return 0;
}
