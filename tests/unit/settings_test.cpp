#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "settings/config_file.hpp"
#include "settings/paths.hpp"

namespace vantori {
namespace {

using namespace std::string_literals;

struct PathCase {
    std::string projectDir;
    std::string path;
    std::string expected;
};

TEST(ResolveWindowsPath, Examples) {
    const PathCase cases[] = {
        {R"(D:\work)", R"(build\app.axf)", R"(D:\work\build\app.axf)"},
        {R"(D:\work\)", "app.axf", R"(D:\work\app.axf)"},
        {"D:/work", "app.axf", R"(D:\work\app.axf)"},
        {R"(D:\work)", R"(..\out\app.axf)", R"(D:\out\app.axf)"},
        {R"(D:\work)", R"(..\..\..\app.axf)", R"(D:\app.axf)"},
        {R"(D:\work)", "a/b//c.axf", R"(D:\work\a\b\c.axf)"},
        {R"(D:\work)", R"(\tmp\app.axf)", R"(D:\work\tmp\app.axf)"},
        {R"(D:\work)", "C:app.axf", R"(D:\work\C:app.axf)"},
        {"D:", "app.axf", "D:app.axf"},
        {"proj", R"(..\..\app.axf)", R"(..\app.axf)"},
        {"//server/share/dir", "app.axf", R"(\\server\share\dir\app.axf)"},
        {R"(D:\work)", "C:/x/app.axf", "C:/x/app.axf"},
        {R"(D:\work)", R"(\\server\share\app.axf)", R"(\\server\share\app.axf)"},
        {"", R"(.\a\..\app.axf)", R"(.\a\..\app.axf)"},
        {R"(D:\work)", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveWindowsPath(c.projectDir, c.path), c.expected)
            << c.projectDir << " + " << c.path;
    }
}

TEST(ResolveWindowsPath, AbsolutePathsAreUnchanged) {
    const std::string paths[] = {
        R"(C:\x\..\y)",
        "c:/a//b/",
        R"(\\?\C:\x\..\.)",
        R"(\\.\pipe\x\..)",
        R"(\??\C:\x\..)",
        R"(/??/C:/x/./)",
        "//server/x/..",
        R"(\\)",
        R"(\\.)",
        R"(\??\foo\..\x)",
        "//",
    };
    for (const auto& path : paths) {
        EXPECT_EQ(resolveWindowsPath(R"(D:\work)", path), path);
    }
}

TEST(ResolveWindowsPath, JoiningAndCleaning) {
    const PathCase cases[] = {
        // Relative although they hold a volume name: no separator after it.
        {R"(D:\w)", "C:", R"(D:\w\C:)"},
        {R"(D:\w)", R"(\??\C:)", R"(D:\w\??\C:)"},
        {R"(D:\w)", "/x", R"(D:\w\x)"},
        // Joining: separators at the start of the path go after a separator.
        {R"(D:\w\\\)", R"(\x)", R"(D:\w\x)"},
        {R"(D:\w/)", "/x//y/", R"(D:\w\x\y)"},
        {"D:", R"(..\x)", R"(D:..\x)"},
        {"D:", R"(\x)", R"(D:\x)"},
        // "\" and "??": never the device prefix \??\.
        {R"(\)", R"(??\C:\x)", R"(\.\??\C:\x)"},
        {"/", "??", R"(\.\??)"},
        {R"(\)", "??x", R"(\??x)"},
        // Cleaning: "." and empty elements go; ".." removes the element
        // before it, goes right after a root, and stays at the front of a
        // relative path.
        {"proj", ".", "proj"},
        {"proj", R"(.\.\)", "proj"},
        {"proj", "..", "."},
        {"proj", R"(..\..)", ".."},
        {R"(..\proj)", R"(..\..\x)", R"(..\..\x)"},
        {"a/b", "../../../c/./d/", R"(..\c\d)"},
        {R"(D:\)", "..", R"(D:\)"},
        {"D:", ".", "D:."},
        {"D:", "..", "D:.."},
        {R"(\a)", R"(..\..\x)", R"(\x)"},
        // Volume names stay at the front; "/" in them becomes "\".
        {R"(\\server\share)", R"(..\..\x)", R"(\\server\share\x)"},
        {R"(\\server\share)", ".", R"(\\server\share\)"},
        {"//server", "x", R"(\\server\x)"},
        {R"(\\server\)", "/", R"(\\server\)"},
        {R"(\\?\C:\)", R"(..\x)", R"(\\?\C:\x)"},
        {"//?/C:/a/", "b/./c", R"(\\?\C:\a\b\c)"},
        {R"(\\.\pipe)", R"(a\..\..\b)", R"(\\.\pipe\b)"},
        {R"(\??\C:\a)", R"(..\..\b)", R"(\??\C:\b)"},
        {R"(\??\)", "/", R"(\??\.)"},
        // Cleaning never makes a relative path a drive or device path.
        {"a", R"(..\C:x)", R"(.\C:x)"},
        {"a", R"(..\C:\x)", R"(.\C:\x)"},
        {"ab:c", R"(.\x)", R"(.\ab:c\x)"},
        {"ab:c", "x", R"(ab:c\x)"},
        {R"(\a)", R"(..\??\C:\x)", R"(\.\??\C:\x)"},
        {R"(\a)", R"(..\b:c)", R"(\b:c)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveWindowsPath(c.projectDir, c.path), c.expected)
            << c.projectDir << " + " << c.path;
    }
}

TEST(ResolvePosixPath, Rules) {
    const PathCase cases[] = {
        // Unchanged, byte for byte.
        {"", "a/./../b//", "a/./../b//"},
        {"/p", "", ""},
        {"/p", "/abs/./x/../", "/abs/./x/../"},
        {"/p", "//x", "//x"},
        // Joined and cleaned.
        {"proj", "../../app.axf", "../app.axf"},
        {"/home/ci/fw", "a//b/./c.axf", "/home/ci/fw/a/b/c.axf"},
        {"/home/ci/fw/", "./app.axf", "/home/ci/fw/app.axf"},
        {"//p//", "x/", "/p/x"},
        {"/", "..", "/"},
        {"/p", "../../../x", "/x"},
        {"p", "..", "."},
        {"p", "../..", ".."},
        {"../p", "../x", "../x"},
        {".", "x", "x"},
        {"p", ".", "p"},
        // A backslash is an ordinary character; C: is no drive.
        {"p", R"(a\..\b)", R"(p/a\..\b)"},
        {"p", R"(C:\x)", R"(p/C:\x)"},
        {"p", R"(\\server\share)", R"(p/\\server\share)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolvePosixPath(c.projectDir, c.path), c.expected)
            << c.projectDir << " + " << c.path;
    }
}

TEST(ResolvePath, UsesThePlatformsRules) {
#ifdef _WIN32
    EXPECT_EQ(resolvePath("proj", "a/b"), R"(proj\a\b)");
#else
    EXPECT_EQ(resolvePath("proj", "a/b"), "proj/a/b");
#endif
}

// An environment that holds exactly `variables`.
envLookup environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(FirstNonEmpty, EmptyCountsAsNotGiven) {
    const std::string a = "a";
    const std::string b = "b";
    const std::string none;
    EXPECT_EQ(&firstNonEmpty(a, b), &a);
    EXPECT_EQ(&firstNonEmpty(none, b), &b);
    EXPECT_EQ(&firstNonEmpty(none, none), &none);
    EXPECT_EQ(firstNonEmpty(" ", b), " ");
}

TEST(EnvInt, Values) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::int64_t> expected;
    };
    const std::optional<std::int64_t> absent;
    const Case cases[] = {
        {std::nullopt, absent},
        {"", absent},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"00009223372036854775807", INT64_MAX},
        // White space around the number: ASCII and every other Unicode kind.
        {" \t42\n", 42},
        {"\v\f\r42\r\n", 42},
        {"\xC2\xA0"
         "42\xE3\x80\x80",
         42},
        {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
         "42\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
         42},
        // Anything else is absent, out of range included.
        {" ", absent},
        {"\xE2\x80\x80", absent},
        {"42abc", absent},
        {"4_2", absent},
        {"0x2A", absent},
        {"4.2", absent},
        {"4e2", absent},
        {"4 2", absent},
        {"+", absent},
        {"-", absent},
        {"+-4", absent},
        {"-+4", absent},
        {"++4", absent},
        {"--4", absent},
        {"+ 4", absent},
        {"9223372036854775808", absent},
        {"-9223372036854775809", absent},
        {"99999999999999999999999", absent},
        {"\xE2\x80\x8B"
         "42",
         absent},                              // U+200B ZERO WIDTH SPACE is not white space
        {"\xEF\xBC\x94\xEF\xBC\x92", absent},  // FULLWIDTH DIGIT FOUR, TWO
        {"\xD9\xA4\xD9\xA2", absent},          // ARABIC-INDIC DIGIT FOUR, TWO
        {std::string("42\0", 3), absent},
    };
    for (const auto& c : cases) {
        const envLookup env = [&](const char*) { return c.value; };
        EXPECT_EQ(envInt(env, "VANTORI_CUSTOMER_ID"), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(PickInt, Precedence) {
    struct Case {
        std::int64_t option;
        std::int64_t config;
        std::optional<std::string> env;
        std::int64_t expected;
        bool envRead;
    };
    const Case cases[] = {
        {5, 7, "9", 5, false},   {-5, 7, "9", -5, false},       {0, 7, "9", 7, false},
        {0, -7, "9", -7, false}, {0, 0, "9", 9, true},          {0, 0, "0", 0, true},
        {0, 0, "x", 0, true},    {0, 0, std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> read;
        const envLookup env = [&](const char* name) {
            read.emplace_back(name);
            return c.env;
        };
        EXPECT_EQ(pickInt(c.option, c.config, env, "VANTORI_APPLICATION_ID"), c.expected)
            << c.option << " " << c.config << " " << c.env.value_or("(unset)");
        EXPECT_EQ(read, c.envRead ? std::vector<std::string>{"VANTORI_APPLICATION_ID"}
                                  : std::vector<std::string>{});
    }
}

optionValues completeOptions() {
    optionValues options;
    options.Metadata.CustomerID = 1;
    options.Metadata.ApplicationID = 2;
    options.Metadata.DeviceType = "dev";
    options.Metadata.Version = "1.0";
    options.Metadata.GitHash = "abc";
    options.Metadata.Branch = "main";
    options.File = "app.axf";
    return options;
}

std::string requiredMessage(const std::string& name) {
    return name + " is required but not provided (flag, --json config, or env var)";
}

const envLookup kNoEnvironment = environment({});

// Every environment variable that a setting could read, so that a setting
// without one shows that it ignores them.
const std::map<std::string, std::string> kFullEnvironment = {
    {"VANTORI_CUSTOMER_ID", "33"}, {"VANTORI_APPLICATION_ID", "33"}, {"VANTORI_DEVICE_TYPE", "env"},
    {"VANTORI_VERSION", "env"},    {"VANTORI_GIT_HASH", "env"},      {"VANTORI_BRANCH", "env"},
    {"VANTORI_FILE", "env"},       {"VANTORI_CERT_PATH", "env"},     {"VANTORI_KEY_PATH", "env"},
};

// A text setting and the same member of each record that holds it.
struct TextSetting {
    const char* name;
    std::function<std::string&(optionValues&)> option;
    std::function<std::string&(jsonFileConfig&)> config;
    std::function<const std::string&(const resolvedSettings&)> result;
    // What is left when neither option nor file gives a value and the
    // environment has every variable; nullptr when that is a failure.
    const char* fallback;
};

TextSetting textSetting(const char* name, const char* fallback, const auto& member) {
    return {name, member, member, member, fallback};
}

TEST(ResolveSettings, TextPrecedence) {
    const TextSetting settings[] = {
        textSetting("device_type", "env", [](auto& r) -> auto& { return r.Metadata.DeviceType; }),
        textSetting("version", nullptr, [](auto& r) -> auto& { return r.Metadata.Version; }),
        textSetting("git_hash", nullptr, [](auto& r) -> auto& { return r.Metadata.GitHash; }),
        textSetting("branch", nullptr, [](auto& r) -> auto& { return r.Metadata.Branch; }),
        textSetting("file", nullptr, [](auto& r) -> auto& { return r.File; }),
        textSetting("cert_path", "certificate.pem.crt",
                    [](auto& r) -> auto& { return r.CertPath; }),
        textSetting("key_path", "private.pem.key", [](auto& r) -> auto& { return r.KeyPath; }),
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        optionValues options = completeOptions();
        jsonFileConfig config;
        s.option(options) = "opt";
        s.config(config) = "cfg";
        auto result = resolveSettings(options, config, environment(kFullEnvironment));
        ASSERT_TRUE(result);
        EXPECT_EQ(s.result(*result), "opt");

        s.option(options) = "";
        result = resolveSettings(options, config, environment(kFullEnvironment));
        ASSERT_TRUE(result);
        EXPECT_EQ(s.result(*result), "cfg");

        s.config(config) = "";
        result = resolveSettings(options, config, environment(kFullEnvironment));
        if (s.fallback != nullptr) {
            ASSERT_TRUE(result);
            EXPECT_EQ(s.result(*result), s.fallback);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), requiredMessage(s.name));
        }
    }
}

TEST(ResolveSettings, IntegerPrecedence) {
    struct Setting {
        const char* name;
        std::int64_t buildMetadata::*member;
        const char* variable;
    };
    const Setting settings[] = {
        {"customer_id", &buildMetadata::CustomerID, "VANTORI_CUSTOMER_ID"},
        {"application_id", &buildMetadata::ApplicationID, "VANTORI_APPLICATION_ID"},
    };
    struct Case {
        std::int64_t option;
        std::int64_t config;
        std::optional<std::string> env;
        std::int64_t expected;  // 0: the run ends
    };
    const Case cases[] = {
        {11, 22, "33", 11},  {-11, 22, "33", -11}, {0, 22, "33", 22}, {0, -22, "33", -22},
        {0, 0, " 33\n", 33}, {0, 0, "0", 0},       {0, 0, "3x", 0},   {0, 0, std::nullopt, 0},
    };
    for (const auto& s : settings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(c.option) + " " +
                         std::to_string(c.config) + " " + c.env.value_or("(unset)"));
            optionValues options = completeOptions();
            jsonFileConfig config;
            options.Metadata.*s.member = c.option;
            config.Metadata.*s.member = c.config;
            std::map<std::string, std::string> variables;
            if (c.env) {
                variables[s.variable] = *c.env;
            }
            const auto result = resolveSettings(options, config, environment(variables));
            if (c.expected != 0) {
                ASSERT_TRUE(result);
                EXPECT_EQ(result->Metadata.*s.member, c.expected);
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().message(), requiredMessage(s.name));
            }
        }
    }
}

TEST(ResolveSettings, DeviceTypeFromTheEnvironmentIsRaw) {
    optionValues options = completeOptions();
    options.Metadata.DeviceType = "";
    auto result =
        resolveSettings(options, jsonFileConfig{}, environment({{"VANTORI_DEVICE_TYPE", " d\t"}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Metadata.DeviceType, " d\t");

    result = resolveSettings(options, jsonFileConfig{}, environment({{"VANTORI_DEVICE_TYPE", ""}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), requiredMessage("device_type"));
}

TEST(ResolveSettings, PathsFollowTheProjectDirectory) {
    struct Case {
        std::string projectDir;
        std::string optionFile;
        std::string configFile;
        std::string configCert;
        std::string file;
        std::string cert;
        std::string key;
    };
    const Case cases[] = {
        // Without a project directory nothing is cleaned.
        {"", "", "./fw/../a.axf", "", "./fw/../a.axf", "certificate.pem.crt", "private.pem.key"},
#ifdef _WIN32
        // The Windows rules (the build's own platform).
        {"C:\\w", "", "fw/./a.axf", "..\\c.crt", "C:\\w\\fw\\a.axf", "C:\\c.crt",
         "C:\\w\\private.pem.key"},
        {"proj/", "b.axf", "fw/a.axf", "", "proj\\b.axf", "proj\\certificate.pem.crt",
         "proj\\private.pem.key"},
        {"C:\\w", "D:/abs/./x/../a.axf", "", "\\\\srv\\share\\d.crt", "D:/abs/./x/../a.axf",
         "\\\\srv\\share\\d.crt", "C:\\w\\private.pem.key"},
#else
        // Relative values, built-in names included, join the project
        // directory, whichever source gave them.
        {"/w", "", "fw/./a.axf", "../c.crt", "/w/fw/a.axf", "/c.crt", "/w/private.pem.key"},
        {"proj/", "b.axf", "fw/a.axf", "", "proj/b.axf", "proj/certificate.pem.crt",
         "proj/private.pem.key"},
        // Absolute ones stay as they are.
        {"/w", "/abs/./x/../a.axf", "", "/c//d.crt", "/abs/./x/../a.axf", "/c//d.crt",
         "/w/private.pem.key"},
#endif
    };
    for (const auto& c : cases) {
        optionValues options = completeOptions();
        options.ProjectDir = c.projectDir;
        options.File = c.optionFile;
        jsonFileConfig config;
        config.File = c.configFile;
        config.CertPath = c.configCert;
        const auto result = resolveSettings(options, config, kNoEnvironment);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->File, c.file);
        EXPECT_EQ(result->CertPath, c.cert);
        EXPECT_EQ(result->KeyPath, c.key);
    }
}

TEST(ResolveSettings, ValidationOrder) {
    struct Case {
        void (*clear)(optionValues&);
        std::string missing;
    };
    const Case cases[] = {
        {[](optionValues& o) {
             o.Metadata.DeviceType.clear();
             o.Metadata.CustomerID = 0;
         },
         "device_type"},
        {[](optionValues& o) {
             o.Metadata.Version.clear();
             o.File.clear();
         },
         "version"},
        {[](optionValues& o) {
             o.Metadata.GitHash.clear();
             o.Metadata.Branch.clear();
         },
         "git_hash"},
        {[](optionValues& o) {
             o.Metadata.Branch.clear();
             o.Metadata.ApplicationID = 0;
         },
         "branch"},
        {[](optionValues& o) {
             o.File.clear();
             o.Metadata.CustomerID = 0;
         },
         "file"},
        {[](optionValues& o) {
             o.Metadata.CustomerID = 0;
             o.Metadata.ApplicationID = 0;
         },
         "customer_id"},
        {[](optionValues& o) { o.Metadata.ApplicationID = 0; }, "application_id"},
        {[](optionValues& o) { o = optionValues{}; }, "device_type"},
    };
    for (const auto& c : cases) {
        optionValues options = completeOptions();
        c.clear(options);
        // A project directory does not make an empty file path a path.
        options.ProjectDir = "/w";
        const auto result = resolveSettings(options, jsonFileConfig{}, kNoEnvironment);
        ASSERT_FALSE(result) << c.missing;
        EXPECT_EQ(result.error().message(), requiredMessage(c.missing));
    }
}

TEST(ResolveSettings, TimeoutAndBuiltInValues) {
    for (const std::int64_t timeout :
         {std::int64_t{60}, std::int64_t{0}, std::int64_t{-1}, INT64_MAX}) {
        optionValues options = completeOptions();
        options.Timeout = timeout;
        const auto result = resolveSettings(options, jsonFileConfig{}, kNoEnvironment);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->TimeoutSeconds, timeout);
        EXPECT_EQ(result->CertPath, "certificate.pem.crt");
        EXPECT_EQ(result->KeyPath, "private.pem.key");
    }
}

const char* const kAllRequired =
    "JSON config file is missing required keys: device_type, version, git_hash, branch, file, "
    "customer_id, application_id";

TEST(DecodeConfigFile, EveryKey) {
    const auto config = decodeConfigFile(R"({
        "customer_id": 1, "application_id": -2, "device_type": "dev", "version": "1.0",
        "git_hash": "abc", "branch": " ", "file": "fw/a.axf", "cert_path": "c.crt",
        "key_path": "k.key", "cert_data": "-----BEGIN X-----\nAA==\n-----END X-----\n",
        "key_data": "key", "timeout": 5, "project_dir": "/p", "json": "x.json"
    })");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->Metadata.CustomerID, 1);
    EXPECT_EQ(config->Metadata.ApplicationID, -2);
    EXPECT_EQ(config->Metadata.DeviceType, "dev");
    EXPECT_EQ(config->Metadata.Version, "1.0");
    EXPECT_EQ(config->Metadata.GitHash, "abc");
    EXPECT_EQ(config->Metadata.Branch, " ");
    EXPECT_EQ(config->File, "fw/a.axf");
    EXPECT_EQ(config->CertPath, "c.crt");
    EXPECT_EQ(config->KeyPath, "k.key");
    EXPECT_EQ(config->CertData, "-----BEGIN X-----\nAA==\n-----END X-----\n");
    EXPECT_EQ(config->KeyData, "key");
}

TEST(DecodeConfigFile, Refused) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string required =
        R"("device_type":"d","version":"v","git_hash":"g","branch":"b","file":"f")";
    const Case cases[] = {
        {"{}", kAllRequired},
        {"null", kAllRequired},
        {R"({"cert_data":"c","key_data":"k"})", kAllRequired},
        {R"({"device_type":"d","version":"","git_hash":"g","branch":"b","file":null,
             "customer_id":0,"application_id":2})",
         "JSON config file is missing required keys: version, file, customer_id"},
        {"{" + required + R"(,"customer_id":1})",
         "JSON config file is missing required keys: application_id"},
        {"{" + required + R"(,"customer_id":"1","application_id":2})",
         "failed to parse JSON config file: key \"customer_id\": expected a whole number within "
         "the signed 64-bit range, got a string"},
        {"", "failed to parse JSON config file: syntax error at line 1, column 1: "},
        {"{" + required + R"(,"customer_id":1,"application_id":2,})",
         "failed to parse JSON config file: syntax error at line 1, column 108: "},
        {"{" + required + R"(,"customer_id":1,"application_id":2})" + "\0x"s,
         "failed to parse JSON config file: syntax error at line 1, column 108: unexpected NUL "
         "byte"},
        {std::string((16 << 20) + 1, ' '),
         "failed to parse JSON config file: the file is larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        const auto config = decodeConfigFile(c.text);
        ASSERT_FALSE(config) << c.text.substr(0, 80);
        EXPECT_TRUE(config.error().message().starts_with(c.error))
            << c.text.substr(0, 80) << " -> " << config.error().message();
    }
}

}  // namespace
}  // namespace vantori
