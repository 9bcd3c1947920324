#include "credentials/inline_credentials.hpp"

#include "platform/environment.hpp"

namespace vantori {

namespace {

// The variable's value, moved out of getEnv's result without a copy; the
// variable is gone from the environment afterwards.
std::string takeEnv(const char* name) {
    std::string value = getEnv(name).value_or(std::string());
    eraseEnv(name);
    return value;
}

}  // namespace

inlineCredentials::inlineCredentials(std::string& configCert, std::string& configKey)
    : envCert_(takeEnv("VANTORI_CERT_DATA")),
      envKey_(takeEnv("VANTORI_KEY_DATA")),
      configCert_(configCert),
      configKey_(configKey) {}

const std::string& inlineCredentials::cert() const noexcept {
    return envCert_.empty() ? configCert_ : envCert_;
}

const std::string& inlineCredentials::key() const noexcept {
    return envKey_.empty() ? configKey_ : envKey_;
}

void inlineCredentials::wipe() noexcept {
    // Emptying a string keeps its buffer; swapping it with an empty one
    // hands the buffer to the temporary, which frees it.
    for (std::string* text : {&envCert_, &envKey_, &configCert_, &configKey_}) {
        std::string().swap(*text);
    }
}

}  // namespace vantori
