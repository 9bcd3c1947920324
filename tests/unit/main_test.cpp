#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "credentials/temp_files.hpp"
#include "main/fatal.hpp"
#include "scratch_dir.hpp"

namespace vantori {
namespace {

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
        const scratchDir dir;
        const std::string key = dir.write("vantori-1.key", "key");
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
