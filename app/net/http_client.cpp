#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "net/curl_options.hpp"
#include "net/http_rules.hpp"
#include "net/proxy.hpp"
#include "net/tls_diagnosis.hpp"
#include "net/tls_setup.hpp"
#include "util/owned.hpp"
#include "util/platform.hpp"
#include "util/shown_text.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// libcurl keeps its time-outs as 32-bit counts of milliseconds; longer
// limits are watched by the progress callback alone.
constexpr milliseconds kLongestCurlTimeout{INT_MAX};
// libcurl calls the progress callback at least once a second.
constexpr milliseconds kCallbackSlack{2000};
// Larger upload buffers send much faster on fast links; libcurl's maximum.
constexpr long kUploadBufferSize = 2L * 1024 * 1024;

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

milliseconds sinceStart(Clock::time_point start) {
    return duration_cast<milliseconds>(Clock::now() - start);
}

bool isToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

bool hasHeader(const std::vector<httpHeader>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const httpHeader& h) { return equalsIgnoringCase(h.Name, name); });
}

bool append(CurlSlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    (void)list.release();
    list.reset(grown);
    return true;
}

// The scheme of a parsed URL in lower case; empty when it has none.
std::string schemeOf(CURLU* url) {
    char* scheme = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return {};
    }
    const CurlStringPtr owner(scheme);
    return lowerAscii(scheme);
}

// A URL parsed by libcurl's URL API, with its scheme in lower case.
struct parsedURL {
    CurlUrlPtr Handle;
    std::string Scheme;
};

// The URL's host, as libcurl reads it; empty when there is none.
std::string hostOf(const parsedURL& url) {
    char* host = nullptr;
    if (curl_url_get(url.Handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return {};
    }
    const CurlStringPtr owner(host);
    return host;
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

Result<parsedURL> parseURL(const std::string& url) {
    if (url.find('\0') != std::string::npos) {
        return Error("it holds a NUL byte");
    }
    parsedURL parsed{CurlUrlPtr(curl_url()), {}};
    if (!parsed.Handle) {
        return Error("out of memory");
    }
    const CURLUcode code = curl_url_set(parsed.Handle.get(), CURLUPART_URL, url.c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (code != CURLUE_OK) {
        return Error(curl_url_strerror(code));
    }
    parsed.Scheme = schemeOf(parsed.Handle.get());
    if (parsed.Scheme.empty()) {
        return Error("no scheme");
    }
    return parsed;
}

enum class stopReason { None, TimeLimit, ConnectLimit, HandshakeLimit };

// What one request of a redirect chain sees, shared with libcurl's callbacks.
struct hopState {
    CURL* Handle = nullptr;
    std::string_view Body;
    std::size_t Sent = 0;

    std::string Received;
    long Status = 0;
    // Bytes of Body that had gone out when the final answer's status line
    // arrived.
    std::uint64_t SentAtAnswer = 0;
    std::optional<std::string> Location;
    // The header block of an answer that is not informational has ended:
    // from here on the answer stands, whatever happens to its body.
    bool HeadersDone = false;
    bool OutOfMemory = false;

    // Watches the TLS handshake; waits for a verdict on the client
    // certificate before the request goes.
    tlsDiagnosis* Tls = nullptr;

    Clock::time_point ChainStart;
    Clock::time_point Start;
    milliseconds TimeLimit{0};
    milliseconds ConnectLimit{0};
    milliseconds HandshakeLimit{0};
    // When the TCP connection stood, and when the connection was ready for
    // the request (TLS and any proxy tunnel done).
    std::optional<Clock::time_point> TcpConnected;
    bool Connected = false;
    // Why the progress callback stopped the transfer.
    stopReason Stopped = stopReason::None;
    // The proxy value handed to libcurl; its messages may quote it.
    std::string Proxy;
    // The caller's progress hook, when it has one.
    const httpRequest* Request = nullptr;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<hopState*>(user);
    const std::size_t length = size * count;
    const std::size_t room = kAnswerBodyLimit - hop->Received.size();
    try {
        if (length > room) {
            // Stop reading: whatever the server goes on sending is dropped.
            hop->Received.append(data, room);
            return 0;
        }
        hop->Received.append(data, length);
    } catch (const std::bad_alloc&) {
        hop->OutOfMemory = true;
        return 0;
    }
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<hopState*>(user);
    const std::size_t length = size * count;
    if (hop->HeadersDone) {
        return length;  // trailers
    }
    const std::string_view line(data, length);
    try {
        if (line.starts_with("HTTP/")) {
            hop->Status = 0;
            hop->Location.reset();
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                const std::string_view code = line.substr(space + 1);
                std::from_chars(code.data(), code.data() + code.size(), hop->Status);
            }
            curl_off_t sent = 0;
            if (hop->Status >= 200 &&
                curl_easy_getinfo(hop->Handle, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) {
                hop->SentAtAnswer = static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0));
            }
        } else if (trimmed(line, kLineWhiteSpace).empty()) {
            hop->HeadersDone = hop->Status >= 200;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (equalsIgnoringCase(line.substr(0, colon), "Location") && !hop->Location) {
                hop->Location = std::string(trimmed(line.substr(colon + 1), kLineWhiteSpace));
            }
        }
    } catch (const std::bad_alloc&) {
        hop->OutOfMemory = true;
        return 0;
    }
    return length;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<hopState*>(user);
    const std::size_t n = std::min(size * count, hop->Body.size() - hop->Sent);
    if (n == 0) {
        return 0;
    }
    std::memcpy(buffer, hop->Body.data() + hop->Sent, n);
    hop->Sent += n;
    return n;
}

int onSeek(void* user, curl_off_t offset, int origin) {
    auto* hop = static_cast<hopState*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > hop->Body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    hop->Sent = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int onConnected(void* user, char*, char*, int, int) {
    auto* hop = static_cast<hopState*>(user);
    hop->Connected = true;
    hop->Tls->awaitVerdict(hop->Handle, timeLeft(hop->TimeLimit, sinceStart(hop->ChainStart)));
    return CURL_PREREQFUNC_OK;
}

// Tells the caller's progress hook how much of the body went out, and
// watches what libcurl's own time-outs cannot: the connect and TLS
// handshake limits apart, and time limits beyond libcurl's range.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* hop = static_cast<hopState*>(user);
    if (hop->Request != nullptr && hop->Request->Progress) {
        hop->Request->Progress(static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0)),
                               hop->Body.size());
    }
    if (hop->TimeLimit > milliseconds::zero() && sinceStart(hop->ChainStart) >= hop->TimeLimit) {
        hop->Stopped = stopReason::TimeLimit;
        return 1;
    }
    if (hop->Connected) {
        return 0;
    }
    // libcurl tells the peer's port once the TCP connection stands; its
    // connect time only after the TLS handshake.
    long port = 0;
    curl_easy_getinfo(hop->Handle, CURLINFO_PRIMARY_PORT, &port);
    const Clock::time_point now = Clock::now();
    if (port == 0) {
        if (hop->ConnectLimit > milliseconds::zero() && now - hop->Start > hop->ConnectLimit) {
            hop->Stopped = stopReason::ConnectLimit;
            return 1;
        }
        return 0;
    }
    if (!hop->TcpConnected) {
        hop->TcpConnected = now;
    }
    if (hop->HandshakeLimit > milliseconds::zero() &&
        now - *hop->TcpConnected > hop->HandshakeLimit) {
        hop->Stopped = stopReason::HandshakeLimit;
        return 1;
    }
    return 0;
}

// The transfer's own options: the URL, what libcurl may do by itself, and
// the callbacks that see it through `hop`.
void setTransferOptions(optionSetter& set, const std::string& url, hopState& hop, char* errorText) {
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_WRITEFUNCTION, onBody);
    set(CURLOPT_WRITEDATA, &hop);
    set(CURLOPT_HEADERFUNCTION, onHeader);
    set(CURLOPT_HEADERDATA, &hop);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_PREREQFUNCTION, onConnected);
    set(CURLOPT_PREREQDATA, &hop);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, onProgress);
    set(CURLOPT_XFERINFODATA, &hop);
}

// The method, and the body from the caller's buffer with its length.
void setMethodAndBody(optionSetter& set, hopState& hop, const std::string& method, bool sendBody) {
    const auto size = static_cast<curl_off_t>(hop.Body.size());
    if (!sendBody) {
        set(CURLOPT_HTTPGET, 1L);
        if (method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else {
        set(CURLOPT_READFUNCTION, onRead);
        set(CURLOPT_READDATA, &hop);
        set(CURLOPT_SEEKFUNCTION, onSeek);
        set(CURLOPT_SEEKDATA, &hop);
        if (method == "POST") {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, size);
        } else {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_INFILESIZE_LARGE, size);
            if (method != "PUT") {
                set(CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        }
        if (size > 0) {
            set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        }
    }
}

// The caller's headers, and empty ones that keep libcurl from adding
// "Expect: 100-continue" or a form Content-Type. The body's length is
// libcurl's to send: a GET after a redirect has none. False when the list
// could not be made.
bool setHeaders(optionSetter& set, const httpRequest& request, const std::string& method,
                bool sendBody, CurlSlistPtr& headers) {
    headers.reset();
    bool listed = true;
    for (const httpHeader& header : request.Headers) {
        if (equalsIgnoringCase(header.Name, "Content-Length")) {
            continue;
        }
        listed =
            listed && append(headers, header.Value.empty() ? header.Name + ";"
                                                           : header.Name + ": " + header.Value);
    }
    listed = listed && append(headers, "Expect:");
    if (sendBody && method == "POST" && !hasHeader(request.Headers, "Content-Type")) {
        listed = listed && append(headers, "Content-Type:");
    }
    if (!listed) {
        return false;
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    if (!hasHeader(request.Headers, "Accept-Encoding")) {
        set(CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    return true;
}

// What is left of the chain's time limit; connecting within it, with
// libcurl's own default connect limit out of the way.
void setTimeLimits(optionSetter& set, const hopState& hop) {
    milliseconds curlLimit = kLongestCurlTimeout;
    if (const auto left = timeLeft(hop.TimeLimit, sinceStart(hop.ChainStart))) {
        curlLimit = std::min(curlLimit, std::max(*left, milliseconds(1)));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(curlLimit.count()));
    }
    // The progress callback keeps the connect and handshake limits apart;
    // libcurl's connect limit covers both phases and only stands behind it.
    milliseconds connectLimit = curlLimit;
    if (hop.ConnectLimit > milliseconds::zero() && hop.HandshakeLimit > milliseconds::zero()) {
        connectLimit =
            std::min(connectLimit, hop.ConnectLimit + hop.HandshakeLimit + kCallbackSlack);
    }
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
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
    httpClientConfig Config;
    // Before Handle: libcurl may still read from a connection it closes.
    std::unique_ptr<tlsDiagnosis> Tls;
    CurlEasyPtr Handle;
    tlsSetup TlsSetup;
    char ErrorText[CURL_ERROR_SIZE] = {};

    // One request of the chain: no redirect is followed here.
    Result<void> configure(hopState& hop, const std::string& url, std::string_view scheme,
                           const std::string& method, bool sendBody, const httpRequest& request,
                           CurlSlistPtr& headers);
    Result<httpResponse> send(const httpRequest& request);
    // Why a transfer that libcurl ended with `code` failed, safe to show.
    std::string failureCause(CURLcode code, const hopState& hop, std::uint64_t sent,
                             Clock::time_point chainStart) const;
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
    } else if (const auto& seen = Tls->endSeenAfterHandshake()) {
        // It ended while the client waited for the server's first word.
        stage = exchangeStage::AfterHandshake;
        systemError = seen->SystemError;
    } else if (sent < hop.Body.size()) {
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

std::string HttpClient::state::failureCause(CURLcode code, const hopState& hop, std::uint64_t sent,
                                            Clock::time_point chainStart) const {
    std::string cause;
    if (hop.Stopped == stopReason::ConnectLimit) {
        cause = "connect timed out after " + formatLimit(Config.ConnectLimit);
    } else if (hop.Stopped == stopReason::HandshakeLimit) {
        cause = "TLS handshake timed out after " + formatLimit(Config.HandshakeLimit);
    } else if (!Tls->setupFailure().empty()) {
        cause = Tls->setupFailure();
    } else if (TlsSetup.Failure != nullptr) {
        cause = TlsSetup.Failure;
    } else if (hop.Stopped == stopReason::TimeLimit ||
               (code == CURLE_OPERATION_TIMEDOUT && Config.TimeLimit > milliseconds::zero() &&
                sinceStart(chainStart) >= Config.TimeLimit)) {
        cause =
            "time limit of " + formatLimit(Config.TimeLimit) + " exceeded" + Config.TimeLimitAdvice;
    } else if (auto ended = connectionCause(code, hop, sent)) {
        cause = std::move(*ended);
    } else if (ErrorText[0] != '\0') {
        cause = ErrorText;
    } else {
        cause = curl_easy_strerror(code);
    }
    // The TLS layer's own account, where it has one, in the tool's words.
    return Tls->explain(
        Handle.get(), code,
        scrubURLs(hideProxyUserInformation(trimmed(cause, kLineWhiteSpace), hop.Proxy)));
}

Result<void> HttpClient::state::configure(hopState& hop, const std::string& url,
                                          std::string_view scheme, const std::string& method,
                                          bool sendBody, const httpRequest& request,
                                          CurlSlistPtr& headers) {
    curl_easy_reset(Handle.get());
    ErrorText[0] = '\0';
    optionSetter set(Handle.get());
    setTransferOptions(set, url, hop, ErrorText);
    setMethodAndBody(set, hop, method, sendBody);
    if (!setHeaders(set, request, method, sendBody, headers)) {
        return Error("out of memory");
    }
    setTlsOptions(set, TlsSetup);
    // Proxy: set explicitly, so that libcurl reads no variable of its own.
    std::string proxy;
    std::string noProxy;
    if (Config.Proxy == proxyMode::FromEnvironment) {
        proxy = proxyFor(scheme, getEnv);
        noProxy = noProxyHosts(getEnv);
    }
    hop.Proxy = proxy;
    set(CURLOPT_PROXY, hop.Proxy.c_str());
    if (!noProxy.empty()) {
        set(CURLOPT_NOPROXY, noProxy.c_str());
    }

    if (Config.OfferHttp2) {
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    } else {
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    }

    setTimeLimits(set, hop);
    if (set.code() != CURLE_OK) {
        return Error(std::string("cannot set up the request: ") + curl_easy_strerror(set.code()));
    }
    return {};
}

Result<httpResponse> HttpClient::state::send(const httpRequest& request) {
    const Clock::time_point chainStart = Clock::now();
    std::string method = request.Method.empty() ? std::string("GET") : request.Method;
    std::string url = request.URL;
    bool sendBody =
        !request.Body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    std::string_view body = request.Body;
    auto named = [&](const std::string& cause) {
        // Every part may come from a server or the library: the URL, a
        // Location, the library's words.
        return Error(escapeControls(method + " \"" + describeURL(url) + "\": " + cause));
    };

    if (!isToken(method)) {
        return Error(escapeControls("invalid method \"" + scrubURLs(method) + "\""));
    }
    for (const httpHeader& header : request.Headers) {
        if (!isToken(header.Name) || header.Value.find_first_of("\r\n") != std::string::npos ||
            header.Value.find('\0') != std::string::npos) {
            return named("invalid header field \"" + scrubURLs(header.Name) + "\"");
        }
    }

    for (int redirects = 0;;) {
        auto parsed = parseURL(url);
        if (!parsed) {
            return named("invalid URL: " + parsed.error().message());
        }
        if (parsed->Scheme != "http" && parsed->Scheme != "https") {
            return named("unsupported protocol scheme \"" + scrubURLs(parsed->Scheme) + "\"");
        }
        const auto left = timeLeft(Config.TimeLimit, sinceStart(chainStart));
        if (left && *left == milliseconds::zero()) {
            return named("time limit of " + formatLimit(Config.TimeLimit) + " exceeded");
        }

        hopState hop;
        hop.Handle = Handle.get();
        hop.Tls = Tls.get();
        hop.Body = sendBody ? body : std::string_view();
        hop.ChainStart = chainStart;
        hop.TimeLimit = Config.TimeLimit;
        hop.ConnectLimit = Config.ConnectLimit;
        hop.HandshakeLimit = Config.HandshakeLimit;
        hop.Request = &request;
        CurlSlistPtr headers;
        if (auto ready = configure(hop, url, parsed->Scheme, method, sendBody, request, headers);
            !ready) {
            return named(ready.error().message());
        }
        TlsSetup.Failure = nullptr;
        Tls->startRequest();
        hop.Start = Clock::now();
        const CURLcode code = curl_easy_perform(Handle.get());
        if (hop.OutOfMemory) {
            return named("out of memory while reading the answer");
        }
        curl_off_t uploaded = 0;
        if (curl_easy_getinfo(Handle.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK ||
            uploaded < 0) {
            uploaded = 0;
        }
        const auto sent = static_cast<std::uint64_t>(uploaded);
        // Without a whole head there is no answer, whatever libcurl made of
        // it; a failure once the head has ended leaves the answer standing.
        if (!hop.HeadersDone) {
            std::string cause = failureCause(code, hop, sent, chainStart);
            if (sent > 0 && sent < hop.Body.size()) {
                cause += " (" + std::to_string(sent) + " of " + std::to_string(hop.Body.size()) +
                         " bytes sent)";
            }
            if (Config.Proxy == proxyMode::FromEnvironment) {
                cause += proxyNote(proxyInUse(parsed->Scheme, hostOf(*parsed), getEnv));
            }
            return Error(named(cause).message(), code == CURLE_COULDNT_RESOLVE_HOST
                                                     ? errorKind::HostNotResolved
                                                     : errorKind::Other);
        }

        const auto next = redirectAfter(hop.Status, method, Config.FollowWithGet);
        if (!next || !hop.Location || hop.Location->empty()) {
            return httpResponse{hop.Status, std::move(hop.Received), hop.SentAtAnswer,
                                escapeControls(method + " \"" + describeURL(url) + "\"")};
        }
        auto target = followLocation(*parsed, *hop.Location);
        if (!target) {
            return named(target.error().message());
        }
        if (++redirects >= kRedirectAnswerLimit) {
            return named("stopped after " + std::to_string(kRedirectAnswerLimit) + " redirects");
        }
        url = std::move(*target);
        method = next->Method;
        if (!next->KeepBody) {
            sendBody = false;
            body = {};
        }
    }
}

HttpClient::HttpClient(httpClientConfig config) : state_(std::make_unique<state>()) {
    config.TimeLimit = sanitizeLimit(config.TimeLimit);
    config.ConnectLimit = sanitizeLimit(config.ConnectLimit);
    config.HandshakeLimit = sanitizeLimit(config.HandshakeLimit);
    state_->Config = config;
    state_->Tls = std::make_unique<tlsDiagnosis>(config.PeerName, config.Identity);
    state_->TlsSetup.Identity = config.Identity;
    state_->TlsSetup.Tls = state_->Tls.get();
    if (curlReady()) {
        state_->Handle.reset(curl_easy_init());
    }
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<httpResponse> HttpClient::send(const httpRequest& request) {
    if (!state_ || !state_->Handle) {
        return Error(escapeControls(request.Method) + " \"" +
                     escapeControls(describeURL(request.URL)) +
                     "\": the HTTP library could not be started");
    }
    return state_->send(request);
}

}  // namespace vantori
