#include "net/http_client.hpp"

namespace vantori {

struct HttpClient::state {
    httpClientConfig Config;
};

HttpClient::HttpClient(httpClientConfig config) : state_(std::make_unique<state>(state{config})) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<httpResponse> HttpClient::send(const httpRequest& request) {
    return Error(request.Method + ": the HTTPS client is not built yet");
}

HttpClient makeApiClient(const tlsIdentity* identity, std::int64_t timeoutSeconds) {
    httpClientConfig config;
    config.Identity = identity;
    if (timeoutSeconds > 0) {
        config.TimeLimit = std::chrono::seconds(timeoutSeconds);
    }
    return HttpClient(config);
}

HttpClient makeUploadClient(std::chrono::seconds timeLimit) {
    httpClientConfig config;
    config.Proxy = proxyMode::FromEnvironment;
    config.OfferHttp2 = true;
    config.TimeLimit = timeLimit;
    config.ConnectLimit = std::chrono::seconds(30);
    config.HandshakeLimit = std::chrono::seconds(10);
    return HttpClient(config);
}

}  // namespace vantori
