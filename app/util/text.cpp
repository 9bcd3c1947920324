#include "util/text.hpp"

namespace vantori {

namespace {

constexpr std::string_view kUnicodeWhiteSpaceList[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

constexpr std::string_view kLineWhiteSpaceList[] = {" ", "\t", "\r", "\n"};

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds onto k
constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F, folds onto s

// The folded ASCII letter at the start of `text` and how many bytes it
// takes; the byte itself, lower-cased when it is an ASCII letter, otherwise.
char foldedAt(std::string_view text, std::size_t* length) noexcept {
    if (text.starts_with(kKelvinSign)) {
        *length = kKelvinSign.size();
        return 'k';
    }
    if (text.starts_with(kLongS)) {
        *length = kLongS.size();
        return 's';
    }
    *length = 1;
    const char c = text.front();
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const std::span<const std::string_view> kUnicodeWhiteSpace = kUnicodeWhiteSpaceList;
const std::span<const std::string_view> kLineWhiteSpace = kLineWhiteSpaceList;

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    while (!a.empty() && !b.empty()) {
        std::size_t lengthA = 0;
        std::size_t lengthB = 0;
        if (foldedAt(a, &lengthA) != foldedAt(b, &lengthB)) {
            return false;
        }
        a.remove_prefix(lengthA);
        b.remove_prefix(lengthB);
    }
    return a.empty() && b.empty();
}

std::string_view trimmed(std::string_view text, std::span<const std::string_view> spaces) noexcept {
    for (bool trimming = true; trimming;) {
        trimming = false;
        for (const std::string_view space : spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimming = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimming = true;
            }
        }
    }
    return text;
}

}  // namespace vantori
