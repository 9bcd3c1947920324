#include "net/http_rules.hpp"

#include <algorithm>
#include <cstring>

#include "util/text.hpp"

namespace vantori {

namespace {

constexpr std::string_view kLineWhiteSpaceList[] = {" ", "\t", "\r", "\n"};

}  // namespace

const std::span<const std::string_view> kLineWhiteSpace = kLineWhiteSpaceList;

std::optional<redirectStep> redirectAfter(long status, std::string_view method,
                                          bool followWithGet) {
    switch (status) {
        case 301:
        case 302:
        case 303:
            if (!followWithGet) {
                return std::nullopt;
            }
            return redirectStep{"GET", false};
        case 307:
        case 308:
            return redirectStep{std::string(method), true};
        default:
            return std::nullopt;
    }
}

std::optional<std::chrono::milliseconds> timeLeft(std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds elapsed) {
    if (limit <= std::chrono::milliseconds::zero()) {
        return std::nullopt;
    }
    return std::max(limit - elapsed, std::chrono::milliseconds::zero());
}

std::string formatLimit(std::chrono::milliseconds limit) {
    std::string text = std::to_string(limit.count() / 1000);
    if (const auto rest = limit.count() % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    text += 's';
    return text;
}

namespace {

// The reason phrases of HTTP's status codes that a proxy may give a CONNECT
// request (RFC 9110, section 15).
struct reasonPhrase {
    long Status;
    std::string_view Phrase;
};
constexpr reasonPhrase kReasonPhrases[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

}  // namespace

std::string describeProxyRefusal(std::string_view peer, long status, std::string_view variable,
                                 bool credentials) {
    std::string text = "the proxy answered the request for a tunnel to the " + std::string(peer) +
                       " with " + std::to_string(status);
    const auto* reason = std::find_if(std::begin(kReasonPhrases), std::end(kReasonPhrases),
                                      [&](const reasonPhrase& r) { return r.Status == status; });
    if (reason != std::end(kReasonPhrases)) {
        text += ' ';
        text += reason->Phrase;
    }
    if (status == 407 && credentials) {
        text += ": check the user name and password in " + std::string(variable);
    } else if (status == 407) {
        text +=
            ": it asks for a user name and password, and " + std::string(variable) + " gives none";
    } else if (status == 403) {
        text += ": the proxy's rules do not allow a tunnel to this host or port";
    }
    return text;
}

std::string describeConnectionEnd(std::string_view peer, exchangeStage stage, connectionEnd end,
                                  std::string_view systemText) {
    std::string when;
    switch (stage) {
        case exchangeStage::TlsHandshake:
            when = "during the TLS handshake";
            break;
        case exchangeStage::Request:
            when = "while the request was sent";
            break;
        case exchangeStage::Answer:
            when = end == connectionEnd::Closed ? "without answering"
                                                : "before the " + std::string(peer) + " answered";
            break;
        case exchangeStage::AnswerHead:
            when = "before the answer's head was complete";
            break;
    }
    std::string text;
    if (end == connectionEnd::Closed) {
        // Through a proxy, the connection being set up may be the proxy's.
        text = stage == exchangeStage::TlsHandshake
                   ? "the connection was closed " + when
                   : "the " + std::string(peer) + " closed the connection " + when;
    } else {
        text = std::string(end == connectionEnd::Reset ? "the connection was reset "
                                                       : "the connection failed ") +
               when + " (" + std::string(systemText) + ")";
    }
    if (stage == exchangeStage::TlsHandshake) {
        text += "; ";
        text += kPathAdvice;
    }
    return text;
}

}  // namespace vantori
