#pragma once

// The certificate and key texts handed over inline: from VANTORI_CERT_DATA
// and VANTORI_KEY_DATA, else from the configuration file's cert_data and
// key_data. Every copy is freed once the client identity is loaded,
// which wipes it (secret/secret.hpp).

#include <string>

namespace vantori {

class inlineCredentials {
  public:
    // Takes both variables out of the process environment: their values are
    // overwritten there and the variables removed. `configCert` and
    // `configKey` are the configuration file's texts, used when a variable
    // is unset or empty; borrowed, and wiped with the rest.
    inlineCredentials(std::string& configCert, std::string& configKey);
    inlineCredentials(const inlineCredentials&) = delete;
    inlineCredentials& operator=(const inlineCredentials&) = delete;

    // The texts; empty when neither source gives one.
    const std::string& cert() const noexcept;
    const std::string& key() const noexcept;

    // Frees the memory of every copy, the configuration file's included,
    // which wipes it; both texts are empty afterwards.
    void wipe() noexcept;

  private:
    std::string envCert_;
    std::string envKey_;
    std::string& configCert_;
    std::string& configKey_;
};

}  // namespace vantori
