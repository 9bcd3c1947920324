#include "settings/settings.hpp"

#include <gtest/gtest.h>

namespace vantori {
namespace {

optionValues completeOptions() {
    optionValues options;
    options.CustomerID = 1;
    options.ApplicationID = 2;
    options.DeviceType = "dev";
    options.Version = "1.0";
    options.GitHash = "abc";
    options.Branch = "main";
    options.File = "app.axf";
    return options;
}

const envLookup kNoEnvironment = [](const char*) { return std::optional<std::string>(); };

TEST(ResolveSettings, ValidationOrder) {
    struct Case {
        void (*clear)(optionValues&);
        std::string missing;
    };
    const Case cases[] = {
        {[](optionValues& o) {
             o.DeviceType.clear();
             o.CustomerID = 0;
         },
         "device_type"},
        {[](optionValues& o) {
             o.Version.clear();
             o.File.clear();
         },
         "version"},
        {[](optionValues& o) {
             o.GitHash.clear();
             o.Branch.clear();
         },
         "git_hash"},
        {[](optionValues& o) {
             o.Branch.clear();
             o.ApplicationID = 0;
         },
         "branch"},
        {[](optionValues& o) {
             o.File.clear();
             o.CustomerID = 0;
         },
         "file"},
        {[](optionValues& o) {
             o.CustomerID = 0;
             o.ApplicationID = 0;
         },
         "customer_id"},
        {[](optionValues& o) { o.ApplicationID = 0; }, "application_id"},
    };
    for (const auto& c : cases) {
        optionValues options = completeOptions();
        c.clear(options);
        const auto result = resolveSettings(options, jsonFileConfig{}, kNoEnvironment);
        ASSERT_FALSE(result) << c.missing;
        EXPECT_EQ(result.error().message(),
                  c.missing + " is required but not provided (flag, --json config, or env var)");
    }
}

TEST(ResolveSettings, BuiltInValues) {
    optionValues options = completeOptions();
    options.CustomerID = -5;
    options.Timeout = -1;
    const auto result = resolveSettings(options, jsonFileConfig{}, kNoEnvironment);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->CustomerID, -5);
    EXPECT_EQ(result->CertPath, "certificate.pem.crt");
    EXPECT_EQ(result->KeyPath, "private.pem.key");
    EXPECT_EQ(result->TimeoutSeconds, -1);
}

}  // namespace
}  // namespace vantori
