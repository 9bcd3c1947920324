/*
 * Turns a storage server's answer into text for an error message, holding back what may repeat the
 * signed request. storageErrorText steps over an XML declaration and hands a body that does not
 * start with "<Error" straight to quotableBody. An error document of elements goes through
 * simpleElements, whose strict parse decides the outcome: on success the elements are filtered by
 * name, on failure the document is withheld whole.
 */
#include "upload/storage_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "util/shown_text.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

// The elements of an S3 error document that hold no part of the request.
constexpr std::string_view kQuotedElements[] = {"Code", "Message", "RequestId", "HostId"};

// Both views point into the body given to storageErrorText, so an element must not outlive it. The
// text is kept as sent, with no entities decoded.
struct element {
    std::string_view Name;
    std::string_view Text;
};

// Text of white space alone gives an empty view, which is what ends the loop in simpleElements;
// substr with npos would throw.
std::string_view skipWhiteSpace(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// Besides odd names this rejects attributes, by their space, and a stray closing tag, by its "/".
bool isElementName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return isDecimalDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The elements of `content` when it is nothing but <Name>text</Name>
// elements, with white space between them, whose names are letters and
// digits and whose texts hold no '<'; nothing otherwise (an attribute, a
// nested element, a comment, CDATA, anything else).
std::optional<std::vector<element>> simpleElements(std::string_view content) {
    std::vector<element> elements;
    for (content = skipWhiteSpace(content); !content.empty(); content = skipWhiteSpace(content)) {
        const auto close = content.find('>');
        if (!content.starts_with('<') || close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = content.substr(1, close - 1);
        content.remove_prefix(close + 1);
        // The next "<" has to open the matching closing tag, so a nested element fails the
        // comparison below. For "<Code>AccessDenied</Code>" the name is "Code" and `end` is 12,
        // the length of the text.
        const auto end = content.find('<');
        if (!isElementName(name) || end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view text = content.substr(0, end);
        content.remove_prefix(end);
        const std::string closing = "</" + std::string(name) + ">";
        if (!content.starts_with(closing)) {
            return std::nullopt;
        }
        content.remove_prefix(closing.size());
        elements.push_back({name, text});
    }
    return elements;
}

}  // namespace

std::string storageErrorText(std::string_view body) {
    std::string_view document = skipWhiteSpace(body);
    if (document.starts_with("<?xml")) {
        const auto end = document.find("?>");
        if (end == std::string_view::npos) {
            return quotableBody(body);
        }
        document = skipWhiteSpace(document.substr(end + 2));
    }
    // The ">" is left off on purpose of the match: an <Error> tag with attributes must also come
    // this way and be withheld, not quoted in full.
    if (!document.starts_with("<Error")) {
        return quotableBody(body);
    }
    constexpr std::string_view open = "<Error>";
    constexpr std::string_view close = "</Error>";
    // Trailing white space would otherwise defeat the ends_with test and withhold a document of
    // the simple form.
    document = document.substr(0, document.find_last_not_of(" \t\r\n") + 1);
    std::optional<std::vector<element>> elements;
    if (document.starts_with(open) && document.ends_with(close) &&
        document.size() >= open.size() + close.size()) {
        const std::string_view content =
            document.substr(open.size(), document.size() - open.size() - close.size());
        if (content.find('<') == std::string_view::npos) {
            return quotableBody(body);  // text alone, no element
        }
        elements = simpleElements(content);
    }
    // Empty in two cases: the outer tags did not match exactly, or simpleElements refused the
    // content.
    if (!elements) {
        return "(an XML error document that is not a flat list of elements, left out: it can "
               "repeat the signed request)";
    }
    std::string quoted(open);
    std::string leftOut;
    for (const element& e : *elements) {
        // An allow list, compared with case: a name not on it, even "code", is reported by name
        // only, so new elements are withheld by default.
        if (std::find(std::begin(kQuotedElements), std::end(kQuotedElements), e.Name) !=
            std::end(kQuotedElements)) {
            quoted += fmt::format("<{0}>{1}</{0}>", e.Name, quotableBody(e.Text));
        } else {
            leftOut += leftOut.empty() ? "" : ", ";
            leftOut += e.Name;
        }
    }
    // With nothing withheld the body is quoted as a whole instead of being rebuilt, which keeps
    // its declaration and spacing in what quotableBody receives.
    if (leftOut.empty()) {
        return quotableBody(body);
    }
    return quoted + std::string(close) + " (left out: " + leftOut +
           ", which can repeat the signed request)";
}

}  // namespace vantori
