#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "credentials/temp_files.hpp"
#include "main/api_address.hpp"
#include "main/fatal.hpp"
#include "main/tool_version.hpp"
#include "net/http_client.hpp"
#include "net/http_rules.hpp"
#include "upload/upload.hpp"

namespace vantori {
namespace {

TEST(PresignFailureText, BuildWithoutItsAddress) {
    const Error unresolved(
        "POST to upload API: POST \"https://upload.vantori.example/upload\": Could not resolve "
        "host: upload.vantori.example",
        httpErrorKind::HostNotResolved);
    const std::string hint =
        "POST to upload API: this binary was built without its upload API address: its base URL "
        "is the placeholder https://upload.vantori.example, whose host does not resolve; build "
        "it with the address, as in cmake --preset release "
        "-DVANTORI_API_BASE_URL=https://<your upload API host>";
    EXPECT_EQ(presignFailureText(unresolved, "https://upload.vantori.example"), hint);
    EXPECT_EQ(presignFailureText(unresolved, "https://upload.vantori.example//"), hint);

    // Another address that does not resolve, or another failure, keeps its text.
    EXPECT_EQ(presignFailureText(unresolved, "https://upload.example.com"), unresolved.message());
    const Error refused(
        "POST to upload API: POST \"https://upload.vantori.example/upload\": "
        "Failed to connect");
    EXPECT_EQ(presignFailureText(refused, "https://upload.vantori.example"), refused.message());
}

TEST(PresignFailureText, KindSurvivesContext) {
    const Error cause("Could not resolve host: x", httpErrorKind::HostNotResolved);
    EXPECT_EQ(cause.wrap("POST to upload API").kind(), httpErrorKind::HostNotResolved);
    EXPECT_EQ(Error("x").wrap("y").kind(), errorKind::Other);
}

#ifndef _WIN32
TEST(PresignFailureText, TheHttpClientMarksAHostThatDoesNotResolve) {
    // glibc refuses a label longer than 63 bytes before any query is sent:
    // the name fails to resolve without touching the network.
    const std::string host = std::string(64, 'a') + ".example";
    HttpClient client = makeApiClient(nullptr, 10);
    const auto response = client.postJson("https://" + host + "/upload", "{}");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), httpErrorKind::HostNotResolved)
        << response.error().message();

    HttpClient refused = makeApiClient(nullptr, 10);
    const auto closed = refused.postJson("https://127.0.0.1:1/upload", "{}");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), errorKind::Other) << closed.error().message();
}
#endif

TEST(ToolVersionText, Lines) {
    EXPECT_EQ(toolVersionText("0.1.0", "1a2b3c4d5e6f", "https://upload.example.com",
                              {"7.88.1", "OpenSSL/3.0.15", "1.52.0"}, "linux-aarch64"),
              "vantori-upload 0.1.0 (commit 1a2b3c4d5e6f)\n"
              "upload API: https://upload.example.com\n"
              "libcurl 7.88.1, OpenSSL/3.0.15, nghttp2 1.52.0\n"
              "platform: linux-aarch64\n");
    EXPECT_EQ(toolVersionText("0.1.0", "", "https://127.0.0.1:18443", {"8.5.0", "", ""},
                              "windows-x86_64"),
              "vantori-upload 0.1.0\n"
              "upload API: https://127.0.0.1:18443\n"
              "libcurl 8.5.0, unknown, nghttp2 none\n"
              "platform: windows-x86_64\n");
}

TEST(ToolVersionText, NamesTheLibrariesInUse) {
    const libraryVersions libraries = httpLibraryVersions();
    EXPECT_FALSE(libraries.Curl.empty());
    EXPECT_TRUE(libraries.Tls.starts_with("OpenSSL/")) << libraries.Tls;
    EXPECT_FALSE(libraries.Nghttp2.empty());
}

TEST(RunOrFatal, GivesTheRunsResult) {
    EXPECT_EQ(runOrFatal([] { return 0; }), 0);
    EXPECT_EQ(runOrFatal([] { return 7; }), 7);
}

TEST(RunOrFatal, AnEscapingExceptionEndsThroughTheFatalPath) {
    struct Case {
        const char* name;
        void (*raise)();
        const char* line;  // a regular expression
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, " ERROR: out of memory\n$"},
        {"standard exception", [] { throw std::length_error("basic_string::_M_create"); },
         " ERROR: basic_string::_M_create\n$"},
        {"anything else", [] { throw 42; }, " ERROR: unknown exception\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed name: on Windows the death test's statement runs in a new
        // process, which makes a scratch directory of its own.
        const std::string key =
            (std::filesystem::temp_directory_path() / "vantori-fatal-test.key").string();
        std::ofstream(key) << "key";
        EXPECT_EXIT(
            {
                tempFileList files;
                files.Paths.push_back(key);
                armFatalCleanup(&files);
                runOrFatal([&] {
                    c.raise();
                    return 0;
                });
            },
            ::testing::ExitedWithCode(1), c.line);
        EXPECT_FALSE(std::ifstream(key).good()) << "the key file is left";
    }
}

}  // namespace
}  // namespace vantori
