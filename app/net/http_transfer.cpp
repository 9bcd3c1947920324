#include "net/http_transfer.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/curl_options.hpp"
#include "net/http_rules.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

using std::chrono::milliseconds;

// libcurl keeps its time-outs as 32-bit counts of milliseconds; longer
// limits are watched by the progress callback alone.
constexpr milliseconds kLongestCurlTimeout{INT_MAX};
// libcurl calls the progress callback at least once a second.
constexpr milliseconds kCallbackSlack{2000};
// Larger upload buffers send much faster on fast links; libcurl's maximum.
constexpr long kUploadBufferSize = 2L * 1024 * 1024;

bool append(CurlSlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    (void)list.release();
    list.reset(grown);
    return true;
}

// What a callback of libcurl's that stores what it is given returns: what
// `store` returns, or 0 when memory runs out, which stops the transfer and
// tells the hop why.
template <typename Store>
std::size_t storing(hopState& hop, Store store) {
    try {
        return store();
    } catch (const std::bad_alloc&) {
        hop.OutOfMemory = true;
        return 0;
    }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<hopState*>(user);
    const std::size_t length = size * count;
    return storing(hop, [&]() -> std::size_t {
        const std::size_t room = kAnswerBodyLimit - hop.Received.size();
        if (length > room) {
            // Stop reading: whatever the server goes on sending is dropped.
            hop.Received.append(data, room);
            return 0;
        }
        hop.Received.append(data, length);
        return length;
    });
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<hopState*>(user);
    const std::size_t length = size * count;
    if (hop.HeadersDone) {
        return length;  // trailers
    }
    const std::string_view line(data, length);
    return storing(hop, [&] {
        if (line.starts_with("HTTP/")) {
            hop.Status = 0;
            hop.Location.reset();
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                const std::string_view code = line.substr(space + 1);
                std::from_chars(code.data(), code.data() + code.size(), hop.Status);
            }
            curl_off_t sent = 0;
            if (hop.Status >= 200 &&
                curl_easy_getinfo(hop.Handle, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) {
                hop.SentAtAnswer = static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0));
            }
        } else if (trimmed(line, kLineWhiteSpace).empty()) {
            hop.HeadersDone = hop.Status >= 200;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (lowerAscii(line.substr(0, colon)) == "location" && !hop.Location) {
                hop.Location = std::string(trimmed(line.substr(colon + 1), kLineWhiteSpace));
            }
        }
        return length;
    });
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<hopState*>(user);
    const std::size_t n = std::min(size * count, hop->Request.Body.size() - hop->Sent);
    if (n == 0) {
        return 0;
    }
    std::memcpy(buffer, hop->Request.Body.data() + hop->Sent, n);
    hop->Sent += n;
    return n;
}

int onSeek(void* user, curl_off_t offset, int origin) {
    auto* hop = static_cast<hopState*>(user);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::uint64_t>(offset) > hop->Request.Body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    hop->Sent = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// The connection is ready: the request goes now.
int onConnected(void* user, char*, char*, int, int) {
    static_cast<hopState*>(user)->Connected = true;
    return CURL_PREREQFUNC_OK;
}

// Tells the caller's progress hook how much of the body went out, and
// watches what libcurl's own time-outs cannot: the connect and TLS
// handshake limits apart, and time limits beyond libcurl's range.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* hop = static_cast<hopState*>(user);
    if (hop->Progress != nullptr && *hop->Progress) {
        (*hop->Progress)(static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0)),
                         hop->Request.Body.size());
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
void setTransferOptions(optionSetter& set, hopState& hop, char* errorText) {
    set(CURLOPT_URL, hop.Request.URL.c_str());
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

// The method, and the body from the caller's buffer with its length; a GET
// (after a redirect) has none.
void setMethodAndBody(optionSetter& set, hopState& hop) {
    const std::string& method = hop.Request.Method;
    if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
        return;
    }
    const auto size = static_cast<curl_off_t>(hop.Request.Body.size());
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
    }
    if (size > 0) {
        set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    }
}

// The body's type, and an empty Expect that keeps libcurl from adding
// "Expect: 100-continue". The body's length is libcurl's to send. False
// when the list could not be made.
bool setHeaders(optionSetter& set, std::string_view contentType, CurlSlistPtr& headers) {
    headers.reset();
    if (!append(headers, "Content-Type: " + std::string(contentType)) ||
        !append(headers, "Expect:")) {
        return false;
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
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

Result<CURLcode> transfer(CURL* handle, char* errorText, tlsSetup& tls,
                          const httpClientConfig& config, hopState& hop) {
    hop.Handle = handle;
    hop.TimeLimit = config.TimeLimit;
    hop.ConnectLimit = config.ConnectLimit;
    hop.HandshakeLimit = config.HandshakeLimit;
    curl_easy_reset(handle);
    errorText[0] = '\0';
    optionSetter set(handle);
    setTransferOptions(set, hop, errorText);
    setMethodAndBody(set, hop);
    CurlSlistPtr headers;
    if (!setHeaders(set, hop.ContentType, headers)) {
        return Error("out of memory");
    }
    tls.apply(set);
    // The proxy as decided, or none: libcurl reads no variable of its own
    // when both are set, and an empty list of hosts that bypass the proxy
    // leaves the decision whole.
    set(CURLOPT_PROXY, hop.Proxy.Value.c_str());
    set(CURLOPT_NOPROXY, "");
    if (config.OfferHttp2) {
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    } else {
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    }
    setTimeLimits(set, hop);
    if (set.code() != CURLE_OK) {
        return Error(std::string("cannot set up the request: ") + curl_easy_strerror(set.code()));
    }
    hop.Start = Clock::now();
    return curl_easy_perform(handle);
}

}  // namespace vantori
