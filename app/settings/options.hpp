#pragma once

// The command line: named options, parsed left to right.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/build_metadata.hpp"
#include "util/result.hpp"

namespace vantori {

// The request timeout in seconds when -timeout is not given.
inline constexpr std::int64_t kDefaultTimeoutSeconds = 60;

struct optionValues {
    // The options named after the build's fields (kBuildFields).
    buildMetadata Metadata;
    std::string CertPath;
    std::string File;
    std::string JSONPath;
    std::string KeyPath;
    std::string ProjectDir;
    std::int64_t Timeout = kDefaultTimeoutSeconds;
    // Arguments after the options; no part of the tool uses them.
    std::vector<std::string> Positional;
};

// ToolVersion: "--version" was the only argument, a request for the tool's
// own version (anywhere else it names the -version option).
enum class parseStatus { Ok, Help, Malformed, ToolVersion };

struct parseOutcome {
    parseStatus Status = parseStatus::Ok;
    optionValues Values;
    // What to write to standard error before ending (help and malformed
    // command lines): the message, if any, then the usage listing.
    std::string Output;
    // The exit status for Help (0), ToolVersion (0) and Malformed (2).
    int ExitStatus = 0;
    // For Ok: whole "WARNING: " messages about a command line that drops
    // options without an error. Arguments left over come first, then each
    // option whose value, taken from the next argument, is itself one of the
    // options (an empty value in a script: "-version $TAG -git_hash ...").
    std::vector<std::string> Warnings;
};

// Parses the arguments after the program name. `programName` is the first
// element of the command line, shown in the usage listing.
parseOutcome parseOptions(std::string_view programName, std::span<const std::string> args);

// The usage listing, one entry per option in byte order of the names.
std::string usageText(std::string_view programName);

// A signed 64-bit integer: optional sign, base prefix 0x/0o/0b or a leading
// 0 for octal, underscores between digits or after a prefix. The error is
// "parse error" or "value out of range".
Result<std::int64_t> parseIntegerOption(std::string_view text);

}  // namespace vantori
