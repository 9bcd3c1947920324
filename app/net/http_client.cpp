#include "net/http_client.hpp"

#include <curl/curl.h>

#include <ctime>
#include <optional>

#include "net/curl_options.hpp"
#include "net/http_rules.hpp"
#include "net/http_transfer.hpp"
#include "net/proxy.hpp"
#include "net/tls_diagnosis.hpp"
#include "net/tls_setup.hpp"
#include "net/url.hpp"
#include "platform/environment.hpp"
#include "platform/system_error.hpp"
#include "util/shown_text.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

using std::chrono::milliseconds;

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

milliseconds sanitizeLimit(milliseconds limit) {
    if (limit < milliseconds::zero() || limit > std::chrono::seconds(kLongestLimitSeconds)) {
        return milliseconds::zero();
    }
    return limit;
}

// The URL that a redirect's Location leads to from `from` (which then
// holds it). A redirect from https to http is refused: what was sent over
// TLS never goes on in clear, nor is an answer from a server nobody
// authenticated taken for this one's.
Result<std::string> followLocation(parsedURL& from, const std::string& location) {
    CURLUcode resolved = CURLUE_MALFORMED_INPUT;
    if (location.find('\0') == std::string::npos) {
        resolved = curl_url_set(from.Handle.get(), CURLUPART_URL, location.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    }
    char* target = nullptr;
    if (resolved == CURLUE_OK) {
        resolved = curl_url_get(from.Handle.get(), CURLUPART_URL, &target, 0);
    }
    const CurlStringPtr owner(target);
    if (resolved != CURLUE_OK) {
        return Error("redirect to a Location that is not a URL \"" + describeURL(location) +
                     "\": " + curl_url_strerror(resolved));
    }
    if (from.Scheme == "https" && schemeOf(from.Handle.get()) == "http") {
        return Error("refused to follow a redirect from https to http \"" + describeURL(target) +
                     "\"");
    }
    return std::string(target);
}

// The redirect rules: the request that follows the answer to `request`,
// whose URL `from` holds, after `redirects` redirects; nothing when the
// answer is the final one.
Result<std::optional<hopRequest>> followRedirect(const hopRequest& request, parsedURL& from,
                                                 const hopState& hop, bool followWithGet,
                                                 int redirects) {
    const auto next = redirectAfter(hop.Status, request.Method, followWithGet);
    if (!next || !hop.Location || hop.Location->empty()) {
        return std::optional<hopRequest>();
    }
    auto target = followLocation(from, *hop.Location);
    if (!target) {
        return target.error();
    }
    if (redirects + 1 >= kRedirectAnswerLimit) {
        return Error("stopped after " + std::to_string(kRedirectAnswerLimit) + " redirects");
    }
    return std::optional<hopRequest>(
        hopRequest{next->Method, std::move(*target), next->KeepBody ? request.Body : ""});
}

Error notStarted(std::string_view method, const std::string& url) {
    return Error(std::string(method) + " \"" + escapeControls(describeURL(url)) +
                 "\": the HTTP library could not be started");
}

}  // namespace

Result<void> checkURL(const std::string& url) {
    if (auto parsed = parseURL(url); !parsed) {
        return Error(escapeControls("invalid URL \"" + describeURL(url) +
                                    "\": " + parsed.error().message()));
    }
    return {};
}

struct HttpClient::state {
    explicit state(const httpClientConfig& config) : Config(config), Tls(config.Identity) {}

    httpClientConfig Config;
    // Before Handle: libcurl may still report TLS messages of a connection
    // that it closes.
    tlsSetup Tls;
    CurlEasyPtr Handle;
    char ErrorText[CURL_ERROR_SIZE] = {};

    // The request and the redirects that follow it.
    Result<httpResponse> exchange(hopRequest request, std::string_view contentType,
                                  const progressHook* progress);
    // Why a transfer that libcurl ended with `code` gave no answer, in the
    // tool's words, safe to show.
    std::string failureCause(CURLcode code, const hopState& hop) const;
    // How the connection ended under the transfer, in the tool's words, when
    // it ended under it.
    std::optional<std::string> connectionCause(CURLcode code, const hopState& hop,
                                               std::uint64_t sent) const;
};

std::optional<std::string> HttpClient::state::connectionCause(CURLcode code, const hopState& hop,
                                                              std::uint64_t sent) const {
    // libcurl's codes for a connection that ended under the transfer; an
    // answer whose head never ended counts alike.
    const bool ended = code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
                       code == CURLE_GOT_NOTHING || code == CURLE_SSL_CONNECT_ERROR ||
                       (code == CURLE_OK && !hop.HeadersDone);
    if (!ended) {
        return std::nullopt;
    }
    long systemError = 0;
    if (code == CURLE_OK || code == CURLE_GOT_NOTHING ||
        curl_easy_getinfo(Handle.get(), CURLINFO_OS_ERRNO, &systemError) != CURLE_OK) {
        systemError = 0;
    }
    exchangeStage stage = exchangeStage::Answer;
    if (!hop.Connected) {
        stage = exchangeStage::TlsHandshake;
    } else if (sent < hop.Request.Body.size()) {
        stage = exchangeStage::Request;
    } else if (hop.Status > 0) {
        stage = exchangeStage::AnswerHead;
    }
    const int error = static_cast<int>(systemError);
    const connectionEnd end = error == 0                 ? connectionEnd::Closed
                              : isConnectionReset(error) ? connectionEnd::Reset
                                                         : connectionEnd::Failed;
    return describeConnectionEnd(Config.PeerName, stage, end,
                                 error == 0 ? std::string() : systemErrorText(error));
}

std::string HttpClient::state::failureCause(CURLcode code, const hopState& hop) const {
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(Handle.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK ||
        uploaded < 0) {
        uploaded = 0;
    }
    const auto sent = static_cast<std::uint64_t>(uploaded);
    auto ended = connectionCause(code, hop, sent);
    // A proxy that answers its CONNECT with anything but 2xx has said why
    // there is no tunnel; libcurl ends such a transfer as if the connection
    // had failed (CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407",
    // in 7.88 and 8.14 alike), and keeps the answer's status.
    long proxyStatus = 0;
    if (hop.Proxy.Variable.empty() || hop.Connected ||
        curl_easy_getinfo(Handle.get(), CURLINFO_HTTP_CONNECTCODE, &proxyStatus) != CURLE_OK) {
        proxyStatus = 0;
    }
    std::string cause;
    if (hop.Stopped == stopReason::ConnectLimit) {
        cause = "connect timed out after " + formatLimit(Config.ConnectLimit);
    } else if (hop.Stopped == stopReason::HandshakeLimit) {
        cause = "TLS handshake timed out after " + formatLimit(Config.HandshakeLimit);
    } else if (proxyStatus >= 300) {
        cause = describeProxyRefusal(Config.PeerName, proxyStatus, hop.Proxy.Variable,
                                     givesCredentials(hop.Proxy));
    } else if (!Tls.failure().empty()) {
        cause = Tls.failure();
    } else if (hop.Stopped == stopReason::TimeLimit ||
               (code == CURLE_OPERATION_TIMEDOUT && Config.TimeLimit > milliseconds::zero() &&
                sinceStart(hop.ChainStart) >= Config.TimeLimit)) {
        cause =
            "time limit of " + formatLimit(Config.TimeLimit) + " exceeded" + Config.TimeLimitAdvice;
    } else if (ended) {
        cause = *ended;
    } else if (ErrorText[0] != '\0') {
        cause = ErrorText;
    } else {
        cause = curl_easy_strerror(code);
    }

    // The TLS layer's own account, where it has one, in the tool's words.
    tlsFailure failure;
    failure.Peer = Config.PeerName;
    failure.Certificate = Tls.certificate();
    failure.Intermediates = Tls.intermediates();
    failure.Seen = Tls.record();
    failure.TrustedRoots = Tls.trustedRoots();
    failure.Now = std::time(nullptr);
    failure.EndedAfterHandshake = hop.Connected && ended.has_value();
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
        curl_easy_getinfo(Handle.get(), CURLINFO_SSL_VERIFYRESULT, &failure.ServerVerifyResult);
        curl_easy_getinfo(Handle.get(), CURLINFO_PROXY_SSL_VERIFYRESULT,
                          &failure.ProxyVerifyResult);
    }
    cause = explainTlsFailure(failure, shownText(trimmed(cause, kLineWhiteSpace), hop.Proxy.Value));
    if (sent > 0 && sent < hop.Request.Body.size()) {
        cause += " (" + std::to_string(sent) + " of " + std::to_string(hop.Request.Body.size()) +
                 " bytes sent)";
    }
    return cause + proxyNote(hop.Proxy);
}

Result<httpResponse> HttpClient::state::exchange(hopRequest request, std::string_view contentType,
                                                 const progressHook* progress) {
    const Clock::time_point chainStart = Clock::now();
    for (int redirects = 0;; ++redirects) {
        auto named = [&](const std::string& cause, errorKind kind = errorKind::Other) {
            // Every part may come from a server or the library: the URL, a
            // Location, the library's words.
            return Error(
                escapeControls(request.Method + " \"" + describeURL(request.URL) + "\": " + cause),
                kind);
        };
        auto parsed = parseURL(request.URL);
        if (!parsed) {
            return named("invalid URL: " + parsed.error().message());
        }
        if (parsed->Scheme != "http" && parsed->Scheme != "https") {
            return named("unsupported protocol scheme \"" + parsed->Scheme + "\"");
        }
        const auto left = timeLeft(Config.TimeLimit, sinceStart(chainStart));
        if (left && *left == milliseconds::zero()) {
            return named("time limit of " + formatLimit(Config.TimeLimit) + " exceeded");
        }

        hopState hop;
        hop.Request = request;
        hop.ContentType = contentType;
        hop.Progress = progress;
        hop.ChainStart = chainStart;
        if (Config.Proxy == proxyMode::FromEnvironment) {
            hop.Proxy = proxyFor(parsed->Scheme, hostOf(*parsed), portOf(*parsed), getEnv);
        }
        const auto code = transfer(Handle.get(), ErrorText, Tls, Config, hop);
        if (!code) {
            return named(code.error().message());
        }
        if (hop.OutOfMemory) {
            return named("out of memory while reading the answer");
        }
        // Without a whole head there is no answer, whatever libcurl made of
        // it; a failure once the head has ended leaves the answer standing.
        if (!hop.HeadersDone) {
            return named(failureCause(*code, hop), *code == CURLE_COULDNT_RESOLVE_HOST
                                                       ? httpErrorKind::HostNotResolved
                                                       : errorKind::Other);
        }
        auto redirect = followRedirect(request, *parsed, hop, Config.FollowWithGet, redirects);
        if (!redirect) {
            return named(redirect.error().message());
        }
        std::optional<hopRequest>& next = *redirect;
        if (!next) {
            return httpResponse{
                hop.Status, std::move(hop.Received), hop.SentAtAnswer,
                escapeControls(request.Method + " \"" + describeURL(request.URL) + "\"")};
        }
        request = std::move(*next);
    }
}

HttpClient::HttpClient(httpClientConfig config) {
    config.TimeLimit = sanitizeLimit(config.TimeLimit);
    config.ConnectLimit = sanitizeLimit(config.ConnectLimit);
    config.HandshakeLimit = sanitizeLimit(config.HandshakeLimit);
    state_ = std::make_unique<state>(config);
    if (curlReady()) {
        state_->Handle.reset(curl_easy_init());
    }
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<httpResponse> HttpClient::postJson(const std::string& url, std::string_view document) {
    if (!state_ || !state_->Handle) {
        return notStarted("POST", url);
    }
    return state_->exchange({"POST", url, document}, "application/json", nullptr);
}

Result<httpResponse> HttpClient::putBytes(const std::string& url, std::string_view bytes,
                                          const progressHook& progress) {
    if (!state_ || !state_->Handle) {
        return notStarted("PUT", url);
    }
    return state_->exchange({"PUT", url, bytes}, "application/octet-stream", &progress);
}

}  // namespace vantori
