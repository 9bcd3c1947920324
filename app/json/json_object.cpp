#include "json/json_object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "json/json_string.hpp"
#include "util/shown_text.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

constexpr std::size_t kMaxDepth = 10000;

enum class token {
    BeginArray,
    EndArray,
    BeginObject,
    EndObject,
    NameSeparator,
    ValueSeparator,
    String,
    Number,
    True,
    False,
    Null,
    EndOfInput,
    Invalid,  // bytes that start no token, or a malformed string, number or literal
};

// The name of each token but Invalid in error texts, in the order above.
constexpr std::string_view kTokenNames[] = {"'['",
                                            "']'",
                                            "'{'",
                                            "'}'",
                                            "':'",
                                            "','",
                                            "string literal",
                                            "number literal",
                                            "true literal",
                                            "false literal",
                                            "null literal",
                                            "end of input"};
static_assert(std::size(kTokenNames) == static_cast<std::size_t>(token::Invalid));

// The error of a raw control character inside a string.
std::string controlCharacterError(unsigned char c) {
    static constexpr const char* kNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                             "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                             "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                             "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    static constexpr std::string_view kShortEscapes = "\bb\tt\nn\ff\rr";
    std::string text = fmt::format(
        "invalid string: control character U+{0:04X} ({1}) must be escaped to \\u{0:04X}", c,
        kNames[c]);
    if (const auto at = kShortEscapes.find(static_cast<char>(c)); at != std::string_view::npos) {
        text += fmt::format(" or \\{}", kShortEscapes[at + 1]);
    }
    return text;
}

// Reads one document into the fields. The grammar is RFC 8259's; users'
// scripts may match the error texts, their positions included.
class reader {
  public:
    reader(std::string_view text, std::span<const jsonField> fields)
        : text_(text), fields_(fields) {}

    Result<void> read() {
        // One entry per array or object that the reader is in: true for an array.
        std::vector<bool> inArray;
        token t = next();
        for (;;) {
            // `t` starts a value inside inArray.size() arrays and objects.
            const std::size_t depth = inArray.size();
            switch (t) {
                case token::BeginObject:
                case token::BeginArray: {
                    const bool isArray = t == token::BeginArray;
                    if (isArray || depth > 0) {
                        mismatch(isArray ? "an array" : "an object", depth);
                    }
                    if (depth == kMaxDepth) {
                        return Error(fmt::format(
                            "syntax error at {}: arrays and objects nested more than {} deep",
                            position(start_), kMaxDepth));
                    }
                    inArray.push_back(isArray);
                    t = next();
                    if (t == (isArray ? token::EndArray : token::EndObject)) {
                        inArray.pop_back();
                        break;
                    }
                    if (!isArray) {
                        if (auto member = memberStart(t, depth + 1); !member) {
                            return member.error();
                        }
                        t = next();
                    }
                    continue;
                }
                case token::String:
                case token::Number:
                case token::True:
                case token::False:
                case token::Null:
                    takeLiteral(t, depth);
                    break;
                case token::Invalid:
                    return syntaxError(t, "", "value");
                default:
                    return syntaxError(t, "'[', '{', or a literal", "value");
            }

            // The value is complete: what follows it, up to the next value,
            // closing the arrays and objects that end here.
            for (;;) {
                t = next();
                if (inArray.empty()) {
                    if (t != token::EndOfInput) {
                        return syntaxError(t, "end of input", "value");
                    }
                    if (typeError_) {
                        return Error(*typeError_);
                    }
                    return {};
                }
                const bool isArray = inArray.back();
                if (t == token::ValueSeparator) {
                    t = next();
                    if (!isArray) {
                        if (auto member = memberStart(t, inArray.size()); !member) {
                            return member.error();
                        }
                        t = next();
                    }
                    break;
                }
                if (t != (isArray ? token::EndArray : token::EndObject)) {
                    return syntaxError(t, isArray ? "']'" : "'}'", isArray ? "array" : "object");
                }
                inArray.pop_back();
            }
        }
    }

  private:
    // Takes the string, number, boolean or null just read, `t`, into the
    // field that the key chose, or notes a type mismatch.
    void takeLiteral(token t, std::size_t depth) {
        switch (t) {
            case token::String:
                if (std::string* field = stringField(depth)) {
                    field->clear();
                    decodeJsonString(text_.substr(start_ + 1, at_ - start_ - 2), *field);
                    field_ = nullptr;
                } else {
                    mismatch("a string", depth);
                }
                break;
            case token::Number:
                if (!takeInteger(depth)) {
                    mismatch("a number", depth);
                }
                break;
            case token::Null:
                field_ = nullptr;  // leaves the field as it was
                break;
            default:
                mismatch("a boolean", depth);
        }
    }

    // A member's key, `t`, and the colon after it, in an object `depth`
    // arrays and objects deep; at depth 1 the key chooses the field.
    Result<void> memberStart(token t, std::size_t depth) {
        if (t != token::String) {
            return syntaxError(t, "string literal", "object key");
        }
        if (depth == 1) {
            key_.clear();
            decodeJsonString(text_.substr(start_ + 1, at_ - start_ - 2), key_);
            field_ = findField(key_);
        }
        t = next();
        if (t != token::NameSeparator) {
            return syntaxError(t, "':'", "object separator");
        }
        return {};
    }

    const jsonField* findField(std::string_view key) const {
        for (const auto& field : fields_) {
            if (key == field.Key) {
                return &field;
            }
        }
        for (const auto& field : fields_) {
            if (equalsIgnoringCase(key, field.Key)) {
                return &field;
            }
        }
        return nullptr;
    }

    // The field that takes a string value at `depth`, if any.
    std::string* stringField(std::size_t depth) const {
        auto* const* target =
            depth == 1 && field_ != nullptr ? std::get_if<std::string*>(&field_->Target) : nullptr;
        return target != nullptr ? *target : nullptr;
    }

    // Sets the field from the number just read when it takes a whole number
    // and the number is one within its range.
    bool takeInteger(std::size_t depth) {
        auto* const* target =
            depth == 1 && field_ != nullptr ? std::get_if<std::int64_t*>(&field_->Target) : nullptr;
        std::int64_t value = 0;
        const char* end = text_.data() + at_;
        const auto [stop, error] = std::from_chars(text_.data() + start_, end, value);
        if (target == nullptr || error != std::errc() || stop != end) {
            return false;
        }
        **target = value;
        field_ = nullptr;
        return true;
    }

    // A value of `kind` at `depth` that no field takes: an error when the
    // top level or a field wanted another kind. The first one is reported.
    void mismatch(std::string_view kind, std::size_t depth) {
        std::string message;
        if (depth == 0) {
            message = fmt::format("the top level must be an object, not {}", kind);
        } else if (depth == 1 && field_ != nullptr) {
            const bool wantsInteger = std::holds_alternative<std::int64_t*>(field_->Target);
            message = fmt::format(
                "key {}: expected {}, got {}", quoteText(key_),
                wantsInteger ? "a whole number within the signed 64-bit range" : "a string", kind);
            field_ = nullptr;
        }
        if (!typeError_ && !message.empty()) {
            typeError_ = std::move(message);
        }
    }

    // The error for the token `t` just read where `expected` should have
    // come (empty: nothing to say), while reading `context`.
    Error syntaxError(token t, std::string_view expected, std::string_view context) const {
        std::size_t offset = invalidAt_;
        std::string what = invalidWhat_;
        if (t != token::Invalid) {
            // A token where it does not belong, placed at its last byte.
            offset = t == token::EndOfInput ? text_.size() : at_ - 1;
            what = fmt::format("unexpected {}", kTokenNames[static_cast<std::size_t>(t)]);
        }
        if (!expected.empty()) {
            what += fmt::format("; expected {}", expected);
        }
        return Error(fmt::format("syntax error at {}: {} (while parsing {})", position(offset),
                                 what, context));
    }

    // "line L, column C" of an offset, both counted from 1, columns in bytes.
    std::string position(std::size_t offset) const {
        const std::string_view before = text_.substr(0, offset);
        const std::size_t lineStart = before.rfind('\n') + 1;  // npos + 1 is 0
        return fmt::format("line {}, column {}", 1 + std::count(before.begin(), before.end(), '\n'),
                           offset - lineStart + 1);
    }

    // The byte at `offset`; NUL past the end, which no token takes either.
    char at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

    token invalid(std::size_t offset, std::string what) {
        invalidAt_ = offset;
        invalidWhat_ = std::move(what);
        return token::Invalid;
    }

    token invalidLiteral(std::size_t offset) {
        const bool isNul = offset < text_.size() && text_[offset] == '\0';
        return invalid(offset, isNul ? "unexpected NUL byte" : "invalid literal");
    }

    // Reads the next token from at_ on, white space skipped: start_ is
    // where it starts, at_ where it ends.
    token next() {
        if (at_ == 0 && text_.starts_with('\xEF')) {
            // A byte-order mark cut short (a whole one was refused before).
            return invalid(at(1) == '\xBB' ? 2 : 1, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
        }
        while (at_ < text_.size() &&
               std::string_view(" \t\n\r").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
        start_ = at_;
        if (at_ == text_.size()) {
            return token::EndOfInput;
        }
        const char c = text_[at_];
        if (c == '-' || isDecimalDigit(c)) {
            return number();
        }
        ++at_;
        switch (c) {
            case '[':
                return token::BeginArray;
            case ']':
                return token::EndArray;
            case '{':
                return token::BeginObject;
            case '}':
                return token::EndObject;
            case ':':
                return token::NameSeparator;
            case ',':
                return token::ValueSeparator;
            case '"':
                return string();
            case 't':
                return literal("true", token::True);
            case 'f':
                return literal("false", token::False);
            case 'n':
                return literal("null", token::Null);
            default:
                return invalidLiteral(start_);
        }
    }

    // The rest of `word`, whose first letter was read.
    token literal(std::string_view word, token kind) {
        for (const char letter : word.substr(1)) {
            if (at(at_) != letter) {
                return invalidLiteral(at_);
            }
            ++at_;
        }
        return kind;
    }

    token number() {
        const auto digits = [&] {
            const std::size_t first = at_;
            while (isDecimalDigit(at(at_))) {
                ++at_;
            }
            return at_ - first;
        };
        if (at(at_) == '-') {
            ++at_;
            if (!isDecimalDigit(at(at_))) {
                return invalid(at_, "invalid number; expected digit after '-'");
            }
        }
        if (at(at_) == '0') {
            ++at_;
        } else {
            digits();
        }
        if (at(at_) == '.') {
            ++at_;
            if (digits() == 0) {
                return invalid(at_, "invalid number; expected digit after '.'");
            }
        }
        if (at(at_) == 'e' || at(at_) == 'E') {
            ++at_;
            if (at(at_) == '+' || at(at_) == '-') {
                ++at_;
                if (digits() == 0) {
                    return invalid(at_, "invalid number; expected digit after exponent sign");
                }
            } else if (digits() == 0) {
                return invalid(at_, "invalid number; expected '+', '-', or digit after exponent");
            }
        }
        return token::Number;
    }

    // Checks the string whose opening quote was read; its text is decoded
    // only where a key or a field needs it. Any byte from 0x80 up is taken:
    // what is not valid UTF-8 becomes U+FFFD then.
    token string() {
        for (;;) {
            if (at_ == text_.size()) {
                return invalid(at_, "invalid string: missing closing quote");
            }
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20) {
                return invalid(at_, controlCharacterError(c));
            }
            ++at_;
            if (c == '"') {
                return token::String;
            }
            if (c != '\\') {
                continue;
            }
            const char escape = at(at_);
            if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) {
                ++at_;
            } else if (escape != 'u') {
                return invalid(at_, "invalid string: forbidden character after backslash");
            } else {
                for (int i = 0; i < 4; ++i) {
                    if (!isHexDigit(at(++at_))) {
                        return invalid(at_,
                                       "invalid string: '\\u' must be followed by 4 hex digits");
                    }
                }
                ++at_;
            }
        }
    }

    std::string_view text_;
    std::span<const jsonField> fields_;
    std::size_t at_ = 0;
    std::size_t start_ = 0;
    // What is wrong with the last token read, when it is token::Invalid.
    std::size_t invalidAt_ = 0;
    std::string invalidWhat_;
    // The last key read at depth 1, and the field it chose.
    std::string key_;
    const jsonField* field_ = nullptr;
    std::optional<std::string> typeError_;
};

}  // namespace

Result<void> decodeJsonObject(std::string_view text, std::span<const jsonField> fields) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Error("syntax error at line 1, column 1: a byte-order mark is not allowed");
    }
    return reader(text, fields).read();
}

}  // namespace vantori
