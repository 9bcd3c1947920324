#include "util/json_object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "util/quote.hpp"
#include "util/secret.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

constexpr std::size_t kMaxDepth = 10000;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Outside strings, a byte that the reader refuses as it does any character
// that starts no token.
constexpr char kRefusedByte = '\x01';
// The one-character escapes, each followed by what it stands for.
constexpr char kSimpleEscapes[] = "\"\"\\\\//b\bf\fn\nr\rt\t";

void appendUtf8(wipedString& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
// The reader's words for a byte that starts no token.
constexpr std::string_view kInvalidLiteral = "invalid literal";

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexValue(std::string_view four) {
    unsigned value = 0;
    for (const char c : four) {
        value = value * 16 + static_cast<unsigned>(c <= '9'   ? c - '0'
                                                   : c <= 'F' ? c - 'A' + 10
                                                              : c - 'a' + 10);
    }
    return value;
}

// Length of the JSON number at the start of text, 0 when there is none.
std::size_t numberLength(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && isDecimalDigit(text[i])) {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return 0;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) {
            return 0;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return 0;
        }
    }
    return i;
}

// The document as the JSON reader will see it. The reader never sees the
// text of a well-formed string: strings may be private keys, and the reader
// keeps copies of its tokens that nobody can wipe. Each is decoded here
// (bytes that are not valid UTF-8 and \u escapes of unpaired surrogates
// become U+FFFD) into memory that is wiped when released, and the reader
// gets its number in its place, "0", "1"... A malformed string goes to the
// reader as it is, for it to report, with these rewritten first since the
// reader refuses them although we accept them:
// - bytes inside strings that are not valid UTF-8 become U+FFFD;
// - \u escapes of unpaired surrogates become \uFFFD.
// Outside strings:
// - numbers with a fraction or an exponent, and integers too long for any
//   64-bit type, become 0.5: none of them fits a field, and the reader
//   would refuse those beyond the range of a double.
// Offsets into the rewritten text map back to the original through the
// anchors, so that error positions name the user's own line and column.
class preparedText {
  public:
    explicit preparedText(std::string_view original) : original_(original) {
        text_.reserve(original.size());
        std::size_t i = 0;
        std::size_t depth = 0;
        while (i < original.size()) {
            const char c = original[i];
            if (c == '"') {
                if (const auto end = decodeString(i)) {
                    // The reader sees the string's number among the values.
                    replace(i, *end - i, fmt::format("\"{}\"", values_.size() - 1));
                    i = *end;
                } else {
                    i = copyString(i);  // for the reader to refuse
                }
                continue;
            }
            if (c == '[' || c == '{') {
                if (++depth > kMaxDepth && !tooDeepAt_) {
                    tooDeepAt_ = i;
                }
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            } else if (c == '-' || isDecimalDigit(c)) {
                const std::size_t length = numberLength(original.substr(i));
                if (length > 0) {
                    const std::string_view number = original.substr(i, length);
                    const bool isInteger = number.find_first_of(".eE") == std::string_view::npos;
                    if (!isInteger || number.size() > 21) {
                        replace(i, length, "0.5");
                    } else {
                        text_.append(number);
                    }
                    i += length;
                    continue;
                }
            } else if (c == '\0') {
                // The reader takes a NUL byte for the end of its input and
                // would accept whatever came before it; any other byte that
                // no token starts with is refused right there.
                text_ += kRefusedByte;
                ++i;
                continue;
            }
            text_ += c;
            ++i;
        }
    }

    const std::string& text() const { return text_; }
    // The decoded text of a string that the reader saw as its number.
    const wipedString* value(std::string_view number) const {
        std::size_t index = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), index);
        if (error != std::errc() || end != number.data() + number.size() ||
            index >= values_.size()) {
            return nullptr;
        }
        return &values_[index];
    }
    bool isNulAt(std::size_t offset) const {
        return offset < original_.size() && original_[offset] == '\0';
    }
    std::optional<std::size_t> tooDeepAt() const { return tooDeepAt_; }

    // The original offset of a rewritten one.
    std::size_t originalOffset(std::size_t offset) const {
        const auto next = std::upper_bound(
            anchors_.begin(), anchors_.end(), offset,
            [](std::size_t value, const anchor& a) { return value < a.Rewritten; });
        if (next == anchors_.begin()) {
            return std::min(offset, original_.size());
        }
        const anchor& a = *std::prev(next);
        return std::min(a.Original + std::min(offset - a.Rewritten, a.OriginalLength),
                        original_.size());
    }

    // "line L, column C" of an original offset, both counted from 1,
    // columns in bytes.
    std::string describePosition(std::size_t offset) const {
        const std::string_view before = original_.substr(0, std::min(offset, original_.size()));
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n');
        const std::size_t column =
            offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        return fmt::format("line {}, column {}", line, column);
    }

  private:
    struct anchor {
        std::size_t Rewritten;  // where the replacement starts in text_
        std::size_t Original;   // where the replaced bytes start in original_
        std::size_t OriginalLength;
    };

    void replace(std::size_t originalStart, std::size_t originalLength,
                 std::string_view replacement) {
        anchors_.push_back({text_.size(), originalStart, originalLength});
        text_.append(replacement);
        // Past the replacement, offsets run in step again.
        anchors_.push_back({text_.size(), originalStart + originalLength,
                            std::numeric_limits<std::size_t>::max()});
    }

    // Decodes the string that starts at the quote at `start` onto values_
    // and gives the offset after it; nothing when it is malformed (a raw
    // control character, an unknown escape, no closing quote), which the
    // reader is left to report.
    std::optional<std::size_t> decodeString(std::size_t start) {
        wipedString value;
        std::size_t i = start + 1;
        while (i < original_.size()) {
            const auto c = static_cast<unsigned char>(original_[i]);
            if (c == '"') {
                values_.push_back(std::move(value));
                return i + 1;
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c >= 0x80) {
                char32_t codePoint = 0;
                const std::size_t length = decodeUtf8(original_.substr(i), &codePoint);
                value.append(length == 0 ? kReplacement : original_.substr(i, length));
                i += length == 0 ? 1 : length;
                continue;
            }
            if (c != '\\') {
                value += static_cast<char>(c);
                ++i;
                continue;
            }
            if (i + 1 >= original_.size()) {
                return std::nullopt;
            }
            const char escape = original_[i + 1];
            if (const auto simple = std::string_view(kSimpleEscapes).find(escape);
                simple != std::string_view::npos && simple % 2 == 0) {
                value += kSimpleEscapes[simple + 1];
                i += 2;
                continue;
            }
            const auto unit = [&](std::size_t at) -> std::optional<unsigned> {
                if (at + 6 > original_.size() || original_[at] != '\\' ||
                    original_[at + 1] != 'u') {
                    return std::nullopt;
                }
                const std::string_view hex = original_.substr(at + 2, 4);
                if (!std::all_of(hex.begin(), hex.end(), isHex)) {
                    return std::nullopt;
                }
                return hexValue(hex);
            };
            const auto first = unit(i);
            if (!first) {
                return std::nullopt;
            }
            char32_t codePoint = *first;
            i += 6;
            if (*first >= 0xD800 && *first <= 0xDBFF) {
                const auto second = unit(i);
                if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
                    codePoint = 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
                    i += 6;
                } else {
                    codePoint = 0xFFFD;
                }
            } else if (*first >= 0xDC00 && *first <= 0xDFFF) {
                codePoint = 0xFFFD;
            }
            appendUtf8(value, codePoint);
        }
        return std::nullopt;
    }

    // Copies the string that starts at the quote at `start`; returns the
    // offset after it (or the end of the text when it is not closed).
    std::size_t copyString(std::size_t start) {
        text_ += '"';
        std::size_t i = start + 1;
        while (i < original_.size()) {
            const char c = original_[i];
            if (c == '"') {
                text_ += '"';
                return i + 1;
            }
            if (c == '\\') {
                i = copyEscape(i);
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x80) {
                text_ += c;
                ++i;
                continue;
            }
            char32_t codePoint = 0;
            const std::size_t length = decodeUtf8(original_.substr(i), &codePoint);
            if (length == 0) {
                replace(i, 1, kReplacement);
                ++i;
            } else {
                text_.append(original_.substr(i, length));
                i += length;
            }
        }
        return i;
    }

    std::size_t copyEscape(std::size_t start) {
        const auto surrogateAt = [&](std::size_t at, unsigned low, unsigned high) {
            if (at + 6 > original_.size() || original_[at] != '\\' || original_[at + 1] != 'u') {
                return false;
            }
            const std::string_view hex = original_.substr(at + 2, 4);
            if (!std::all_of(hex.begin(), hex.end(), isHex)) {
                return false;
            }
            const unsigned value = hexValue(hex);
            return value >= low && value <= high;
        };
        if (surrogateAt(start, 0xD800, 0xDBFF)) {
            if (surrogateAt(start + 6, 0xDC00, 0xDFFF)) {
                text_.append(original_.substr(start, 12));
                return start + 12;
            }
            replace(start, 6, "\\uFFFD");
            return start + 6;
        }
        if (surrogateAt(start, 0xDC00, 0xDFFF)) {
            replace(start, 6, "\\uFFFD");
            return start + 6;
        }
        // Any other escape is the reader's to judge; copy the backslash and
        // the character after it so that an escaped quote stays inside.
        const std::size_t length = std::min<std::size_t>(2, original_.size() - start);
        text_.append(original_.substr(start, length));
        return start + length;
    }

    std::string_view original_;
    // The reader sees no string of the document, only their numbers: the
    // strings may be private keys, and the reader keeps copies of its
    // tokens that nobody can wipe.
    std::string text_;
    std::vector<wipedString, wipingAllocator<wipedString>> values_;
    std::vector<anchor> anchors_;
    std::optional<std::size_t> tooDeepAt_;
};

using json = nlohmann::json;

class fieldFiller final : public nlohmann::json_sax<json> {
  public:
    fieldFiller(std::span<const jsonField> fields, const preparedText& prepared)
        : fields_(fields), prepared_(prepared) {}

    std::optional<std::string> SyntaxError;
    std::optional<std::string> TypeError;

    // Null leaves a field as it was; a top-level null fills nothing.
    bool null() override {
        current_ = nullptr;
        return true;
    }
    bool boolean(bool) override { return value("a boolean"); }
    bool number_integer(number_integer_t value) override {
        if (const auto target = integerTarget()) {
            **target = value;
            current_ = nullptr;
            return true;
        }
        return this->value("a number");
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (const auto target = integerTarget();
            target && value <= static_cast<number_unsigned_t>(INT64_MAX)) {
            **target = static_cast<std::int64_t>(value);
            current_ = nullptr;
            return true;
        }
        return this->value("a number");
    }
    bool number_float(number_float_t, const string_t&) override { return value("a number"); }
    bool string(string_t& number) override {
        if (depth_ == 1 && current_ != nullptr) {
            if (auto* const* target = std::get_if<std::string*>(&current_->Target)) {
                const wipedString& text = decoded(number);
                std::string& field = **target;
                // A field set once more must not leave its old value behind.
                wipe(field);
                field.assign(text.data(), text.size());
                current_ = nullptr;
                return true;
            }
        }
        return value("a string");
    }
    bool binary(binary_t&) override { return value("binary data"); }

    bool start_object(std::size_t) override {
        if (depth_ > 0) {
            value("an object");
        }
        return enter();
    }
    bool key(string_t& number) override {
        if (depth_ == 1) {
            const wipedString& name = decoded(number);
            current_ = findField(std::string_view(name.data(), name.size()));
            currentKey_.assign(name.data(), name.size());
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value("an array");
        return enter();
    }
    bool end_array() override {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        // The reader counts the offending byte as read.
        const std::size_t offset = prepared_.originalOffset(position > 0 ? position - 1 : 0);
        std::string description = describeReaderError(error.what(), lastToken);
        if (prepared_.isNulAt(offset) && description.starts_with(kInvalidLiteral)) {
            description.replace(0, kInvalidLiteral.size(), "unexpected NUL byte");
        }
        SyntaxError =
            fmt::format("syntax error at {}: {}", prepared_.describePosition(offset), description);
        return false;
    }

  private:
    // The text of a string that the reader saw as its number.
    const wipedString& decoded(std::string_view number) const {
        static const wipedString none;
        const wipedString* text = prepared_.value(number);
        return text != nullptr ? *text : none;
    }

    bool enter() {
        if (++depth_ > kMaxDepth) {
            const std::size_t offset = prepared_.tooDeepAt().value_or(0);
            SyntaxError =
                fmt::format("syntax error at {}: arrays and objects nested more than {} deep",
                            prepared_.describePosition(offset), kMaxDepth);
            return false;
        }
        return true;
    }

    const jsonField* findField(std::string_view name) const {
        for (const auto& field : fields_) {
            if (name == field.Key) {
                return &field;
            }
        }
        for (const auto& field : fields_) {
            if (equalsIgnoringCase(name, field.Key)) {
                return &field;
            }
        }
        return nullptr;
    }

    std::optional<std::int64_t*> integerTarget() const {
        if (depth_ == 1 && current_ != nullptr) {
            if (auto* const* target = std::get_if<std::int64_t*>(&current_->Target)) {
                return *target;
            }
        }
        return std::nullopt;
    }

    // A value that no field takes: a mismatch when a field expected it.
    bool value(std::string_view kind) {
        if (depth_ == 0) {
            noteTypeError(fmt::format("the top level must be an object, not {}", kind));
        } else if (depth_ == 1 && current_ != nullptr) {
            const bool wantsInteger = std::holds_alternative<std::int64_t*>(current_->Target);
            noteTypeError(fmt::format(
                "key {}: expected {}, got {}", quoteText(currentKey_),
                wantsInteger ? "a whole number within the signed 64-bit range" : "a string", kind));
            current_ = nullptr;
        }
        return true;
    }

    void noteTypeError(std::string message) {
        if (!TypeError) {
            TypeError = std::move(message);
        }
    }

    static std::string describeReaderError(std::string_view what, const std::string& lastToken) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2:
        //  syntax error while parsing value - invalid literal; last read: 'x'"
        // The position is ours and the token may quote the file's content
        // (a private key, say), so keep only the reader's explanation.
        if (const auto at = what.find("syntax error "); at != std::string_view::npos) {
            what.remove_prefix(at + 13);
        } else if (const auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        std::string text(what);
        const std::string lastRead = "; last read: '" + lastToken + "'";
        if (const auto at = text.find(lastRead); at != std::string::npos) {
            text.erase(at, lastRead.size());
        }
        // "while parsing value - unexpected ','" reads better the other way round.
        if (text.starts_with("while parsing ")) {
            if (const auto dash = text.find(" - "); dash != std::string::npos) {
                text = text.substr(dash + 3) + " (" + text.substr(0, dash) + ")";
            }
        }
        return text;
    }

    std::span<const jsonField> fields_;
    const preparedText& prepared_;
    std::size_t depth_ = 0;
    const jsonField* current_ = nullptr;
    std::string currentKey_;
};

}  // namespace

Result<void> decodeJsonObject(std::string_view text, std::span<const jsonField> fields) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Error("syntax error at line 1, column 1: a byte-order mark is not allowed");
    }
    const preparedText prepared(text);
    fieldFiller filler(fields, prepared);
    const bool parsed = json::sax_parse(prepared.text(), &filler, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (filler.SyntaxError) {
        return Error(*filler.SyntaxError);
    }
    if (!parsed) {
        return Error("syntax error");
    }
    if (filler.TypeError) {
        return Error(*filler.TypeError);
    }
    return {};
}

}  // namespace vantori
