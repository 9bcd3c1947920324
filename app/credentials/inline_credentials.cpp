#include "credentials/inline_credentials.hpp"

#include "util/platform.hpp"
#include "util/secret.hpp"
#include "util/text.hpp"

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
    return firstNonEmpty(envCert_, configCert_);
}

const std::string& inlineCredentials::key() const noexcept {
    return firstNonEmpty(envKey_, configKey_);
}

void inlineCredentials::wipe() noexcept {
    vantori::wipe(envCert_);
    vantori::wipe(envKey_);
    vantori::wipe(configCert_);
    vantori::wipe(configKey_);
}

}  // namespace vantori
