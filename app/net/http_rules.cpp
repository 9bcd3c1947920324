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
