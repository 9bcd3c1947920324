/*
 * Pins down the command line contract of the upload tool: the exact usage text, how options are
 * read, which errors and warnings come out, and how integers are converted. The option tests go
 * through parse, whose fixed program name matches the first line of kUsage, so whole outputs can
 * be compared as strings. Most tests walk a table of cases in a loop and attach the arguments or
 * the text to a failure. The integer tests call parseIntegerOption directly; its two error texts
 * appear again after the last colon of the messages expected for malformed command lines.
 */
#include "settings/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantori {
namespace {

// The usage text also ends the output of a malformed command line and is the whole output of help,
// so a changed description has to be changed here before those tests pass again. Options are in
// alphabetical order, and each description line starts with four spaces and a tab.
const std::string kUsage =
    "Usage of ./vantori-upload:\n"
    "  -application_id int\n"
    "    \tApplication identifier (or VANTORI_APPLICATION_ID)\n"
    "  -branch string\n"
    "    \tBranch name\n"
    "  -cert_path string\n"
    "    \tPath to certificate file (default: certificate.pem.crt)\n"
    "  -customer_id int\n"
    "    \tCustomer identifier (or VANTORI_CUSTOMER_ID)\n"
    "  -device_type string\n"
    "    \tDevice type (or VANTORI_DEVICE_TYPE)\n"
    "  -file string\n"
    "    \tAXF file to upload\n"
    "  -git_hash string\n"
    "    \tGit hash for the firmware\n"
    "  -json string\n"
    "    \tPath to a JSON config file containing upload parameters\n"
    "  -key_path string\n"
    "    \tPath to private key file (default: private.pem.key)\n"
    "  -project_dir string\n"
    "    \tProject directory; relative file paths are resolved against this directory\n"
    "  -timeout int\n"
    "    \tRequest timeout in seconds (default: 60) (default 60)\n"
    "  -version string\n"
    "    \tSoftware version number\n";

// Takes the arguments without the program name. The name passed here has to stay the one in
// kUsage, because the usage text inside the outcome is built from it.
parseOutcome parse(std::vector<std::string> args) {
    return parseOptions("./vantori-upload", args);
}

TEST(UsageText, IsByteExact) {
    EXPECT_EQ(usageText("./vantori-upload"), kUsage);
}

// The name is used as given: the directory part of /opt/bin/tool is kept, not cut down to the file
// name.
TEST(UsageText, NamesTheProgramAsStarted) {
    EXPECT_TRUE(
        usageText("/opt/bin/tool").starts_with("Usage of /opt/bin/tool:\n  -application_id int\n"));
}

// An Ok outcome without arguments shows that the parser itself demands no option. A missing
// integer reads as 0, except Timeout with its default of 60. CertPath stays empty although the
// usage text names a default file, so the parser does not fill that name in.
TEST(ParseOptions, DefaultsWithoutArguments) {
    const auto outcome = parse({});
    ASSERT_EQ(outcome.Status, parseStatus::Ok);
    EXPECT_EQ(outcome.Values.Timeout, 60);
    EXPECT_EQ(outcome.Values.Metadata.CustomerID, 0);
    EXPECT_EQ(outcome.Values.CertPath, "");
    EXPECT_TRUE(outcome.Values.Positional.empty());
}

// The twelve options of the usage text are given once, and between them they cover the four
// spellings: one or two dashes, with the value after "=" or in the next argument.
// "--customer_id=-5" shows that a negative value passes, and "0x3C" is read as hexadecimal: 3 * 16
// + 12 = 60.
TEST(ParseOptions, EveryOptionInBothForms) {
    const auto outcome =
        parse({"-application_id=7", "--branch", "main", "-cert_path=c.crt", "--customer_id=-5",
               "-device_type", "dev", "-file=a.axf", "-git_hash", "abc", "--json=cfg.json",
               "-key_path", "k.key", "-project_dir=/p", "-timeout", "0x3C", "-version=1.0"});
    ASSERT_EQ(outcome.Status, parseStatus::Ok) << outcome.Output;
    const auto& v = outcome.Values;
    EXPECT_EQ(v.Metadata.ApplicationID, 7);
    EXPECT_EQ(v.Metadata.Branch, "main");
    EXPECT_EQ(v.CertPath, "c.crt");
    EXPECT_EQ(v.Metadata.CustomerID, -5);
    EXPECT_EQ(v.Metadata.DeviceType, "dev");
    EXPECT_EQ(v.File, "a.axf");
    EXPECT_EQ(v.Metadata.GitHash, "abc");
    EXPECT_EQ(v.JSONPath, "cfg.json");
    EXPECT_EQ(v.KeyPath, "k.key");
    EXPECT_EQ(v.ProjectDir, "/p");
    EXPECT_EQ(v.Timeout, 60);
    EXPECT_EQ(v.Metadata.Version, "1.0");
}

TEST(ParseOptions, SyntaxRules) {
    // The expected outcome of a successful parse. An empty string stands for an option that was
    // not given as well as for one given with an empty value, since the parser reports both as "".
    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::string version;
        std::string branch;
        std::vector<std::string> positional;
    };
    // Take {"-file", "-version", "1.0"}: -file consumes "-version" as its value, then "1.0" does
    // not start with a dash, so parsing stops there and leaves it as the one positional argument.
    // The argument that stops parsing is kept among the positional ones, while the first "--" is
    // dropped; a second "--" is then ordinary text.
    const Case cases[] = {
        // The value after "=" may be empty and may hold further "=".
        {{"-branch="}, "", "", "", {}},
        {{"-branch=a=b"}, "", "", "a=b", {}},
        // Without "=", the next argument is the value even when it looks like an option.
        {{"-file", "-timeout"}, "-timeout", "", "", {}},
        {{"-file", "-version", "1.0"}, "-version", "", "", {"1.0"}},
        // Parsing stops at the first argument that is not an option.
        {{"a.axf", "-file=b.axf"}, "", "", "", {"a.axf", "-file=b.axf"}},
        {{"-", "-file=b.axf"}, "", "", "", {"-", "-file=b.axf"}},
        {{"", "-file=b.axf"}, "", "", "", {"", "-file=b.axf"}},
        // "--" is consumed and ends the options.
        {{"--", "-file=b.axf"}, "", "", "", {"-file=b.axf"}},
        {{"-file=a", "--", "--"}, "a", "", "", {"--"}},
        // The last value wins.
        {{"-branch=main", "-branch=dev"}, "", "", "dev", {}},
        {{"-version", "1", "--version=2", "x"}, "", "2", "", {"x"}},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        // ASSERT leaves the whole test at the first failing case, since the values of an outcome
        // that is not Ok say nothing about the later checks. The parser's own message is printed
        // with it.
        ASSERT_EQ(outcome.Status, parseStatus::Ok) << outcome.Output;
        EXPECT_EQ(outcome.Values.File, c.file);
        EXPECT_EQ(outcome.Values.Metadata.Version, c.version);
        EXPECT_EQ(outcome.Values.Metadata.Branch, c.branch);
        EXPECT_EQ(outcome.Values.Positional, c.positional);
    }
}

// A malformed command line yields exit status 2 and an output made of one message line followed by
// the full usage text.
TEST(ParseOptions, MalformedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages name the option with a single dash and without its value, however it was written:
    // "--nope=1=2" is reported as -nope. Syntax errors quote the argument unchanged instead. Names
    // are case sensitive, so -File is unknown. Rejected values are quoted with escapes, which
    // keeps line breaks, quotes and bytes such as 0xff from spoiling the message line.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
    const Case cases[] = {
        {{"---file=a"}, "bad flag syntax: ---file=a"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-File=a"}, "flag provided but not defined: -File"},
        {{"--nope=1=2"}, "flag provided but not defined: -nope"},
        {{"-file=a", "-x"}, "flag provided but not defined: -x"},
        {{"-file"}, "flag needs an argument: -file"},
        {{"--timeout"}, "flag needs an argument: -timeout"},
        {{"-customer_id="}, "invalid value \"\" for flag -customer_id: parse error"},
        {{"-timeout", " 60"}, "invalid value \" 60\" for flag -timeout: parse error"},
        {{"-timeout=60 "}, "invalid value \"60 \" for flag -timeout: parse error"},
        {{"-timeout=9223372036854775808"},
         "invalid value \"9223372036854775808\" for flag -timeout: value out of range"},
        {{"-application_id=1\n\"\\"},
         "invalid value \"1\\n\\\"\\\\\" for flag -application_id: parse error"},
        {{"-customer_id", "\xff\x01"},
         "invalid value \"\\xff\\x01\" for flag -customer_id: parse error"},
        // The first error ends parsing: later arguments are not looked at.
        {{"-nope", "---bad"}, "flag provided but not defined: -nope"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(outcome.Status, parseStatus::Malformed);
        EXPECT_EQ(outcome.ExitStatus, 2);
        // Comparing the complete output also proves that nothing is printed before the message or
        // after the usage text.
        EXPECT_EQ(outcome.Output, c.message + "\n" + kUsage);
    }
}

// Help is a success: exit status 0 and the bare usage text with no message in front. A value
// attached with "=" is ignored, even an empty one.
TEST(ParseOptions, HelpInEveryForm) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"-help"},
        {"--h"},
        {"--help"},
        {"-h=1"},
        {"--help="},
        {"-file=a", "-h", "-nope"},  // help ends parsing before the bad option
        {"-h", "-file"},             // and takes no value
    };
    for (const auto& args : cases) {
        const auto outcome = parse(args);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(outcome.Status, parseStatus::Help);
        EXPECT_EQ(outcome.ExitStatus, 0);
        EXPECT_EQ(outcome.Output, kUsage);
    }
    // Option names are case sensitive for help too, so -H is an unknown option.
    EXPECT_EQ(parse({"-H"}).Status, parseStatus::Malformed);
}

// Warnings accompany a successful parse: the status stays Ok and the values are used, so a caller
// has to look at Warnings separately.
TEST(ParseOptions, WarningsForDroppedOptions) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    };
    // A value draws a warning when it came from the next argument and would itself read as a
    // defined option. That is why "-5", "---file", "-File" and "-h" pass silently, while
    // "--file=b.axf" does not. In {"-version", "-git_hash", "3f9c2e1", "-branch", "main"},
    // -version takes "-git_hash", the hash stops parsing, and three arguments are left over. A
    // "--" that ends the options is not counted among them.
    const Case cases[] = {
        {{"-branch=main", "-file", "a.axf"}, {}},
        {{"-file=a", "--"}, {}},
        // Left-over arguments: one warning, naming the first and counting all.
        {{"-branch=main", "stray", "-file=a.axf", "-timeout=5"},
         {"WARNING: ignoring arguments after \"stray\": 3 argument(s) not read as options"}},
        {{"-file=a", "--", "-branch=x"},
         {"WARNING: ignoring arguments after \"-branch=x\": 1 argument(s) not read as options"}},
        {{"", "x"}, {"WARNING: ignoring arguments after \"\": 2 argument(s) not read as options"}},
        {{"-", "-branch=x"},
         {"WARNING: ignoring arguments after \"-\": 2 argument(s) not read as options"}},
        {{"a\tb\"\\\xff"},
         {"WARNING: ignoring arguments after \"a\\tb\\\"\\\\\\xff\": 1 argument(s) not read as "
          "options"}},
        // An empty value in CI: the next option becomes the value.
        {{"-version", "-git_hash", "3f9c2e1", "-branch", "main"},
         {"WARNING: ignoring arguments after \"3f9c2e1\": 3 argument(s) not read as options",
          "WARNING: -version takes \"-git_hash\" as its value; was its value empty?"}},
        {{"--branch", "--file=b.axf"},
         {"WARNING: -branch takes \"--file=b.axf\" as its value; was its value empty?"}},
        {{"-file", "-timeout", "-device_type", "-json="},
         {"WARNING: -file takes \"-timeout\" as its value; was its value empty?",
          "WARNING: -device_type takes \"-json=\" as its value; was its value empty?"}},
        {{"-timeout", "-5"}, {}},
        {{"-version", "-1.0"}, {}},
        {{"-branch", "---file"}, {}},
        {{"-branch", "-File"}, {}},
        {{"-branch", "-h"}, {}},
        // A value written after "=" was given on purpose.
        {{"-version=-git_hash"}, {}},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(outcome.Status, parseStatus::Ok) << outcome.Output;
        // The order counts as well: the warning about left-over arguments comes first, then those
        // about values in command line order.
        EXPECT_EQ(outcome.Warnings, c.warnings);
    }
}

// Asking for the tool's own version needs exactly one argument, written with two dashes.
// "-version" alone is the firmware option with its value missing, hence malformed.
TEST(ParseOptions, ToolVersionOnlyAsTheOnlyArgument) {
    const auto alone = parse({"--version"});
    EXPECT_EQ(alone.Status, parseStatus::ToolVersion);
    EXPECT_EQ(alone.ExitStatus, 0);
    // The outcome carries no version text; the status alone tells the caller what was asked for.
    EXPECT_EQ(alone.Output, "");

    // Everywhere else it is the firmware version option.
    EXPECT_EQ(parse({"-version"}).Status, parseStatus::Malformed);
    EXPECT_EQ(parse({"--version", "1.0"}).Values.Metadata.Version, "1.0");
    EXPECT_EQ(parse({"--version=1.0"}).Values.Metadata.Version, "1.0");
    // A second argument is enough to make "--version" the firmware option again, and here it has
    // no value after it.
    EXPECT_EQ(parse({"-branch=x", "--version"}).Output,
              "flag needs an argument: -version\n" + kUsage);
    // The first argument is the option and the second one its value, however odd the value looks.
    EXPECT_EQ(parse({"--version", "--version"}).Values.Metadata.Version, "--version");
}

TEST(ParseIntegerOption, Values) {
    struct Case {
        std::string text;
        std::int64_t value;
    };
    // The prefix picks the base: 0x, 0o and 0b in either case, and a bare leading zero means
    // octal, so "010" is 8. An underscore may stand between digits or right after the prefix.
    // Leading zeros do not count towards the size. "-0x8000000000000000" has the magnitude 2^63,
    // which fits with the minus sign but not without it, so the sign has to take part in the range
    // check.
    const Case cases[] = {
        {"60", 60},
        {"+60", 60},
        {"-60", -60},
        {"0", 0},
        {"-0", 0},
        {"0x3C", 60},
        {"0X3c", 60},
        {"0x_3C", 60},
        {"6_0", 60},
        {"010", 8},
        {"0_10", 8},
        {"0o17", 15},
        {"0O_1_7", 15},
        {"0b101", 5},
        {"-0B1_01", -5},
        {"1_000", 1000},
        {"00000000000000000000000000007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0x7fffffffffffffff", INT64_MAX},
        {"-0x8000000000000000", INT64_MIN},
    };
    for (const auto& c : cases) {
        const auto parsed = parseIntegerOption(c.text);
        // The parsed value may be read only after this check; the error text shows why a case was
        // refused.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
}

TEST(ParseIntegerOption, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Underscores are refused at either end and when doubled, and a prefix needs at least one
    // digit after it, so "0x_" fails. "08" fails because the leading zero makes it octal, where 8
    // is no digit. The last case requires the whole text to be scanned before a range error is
    // reported: its digits overflow long before the x is reached.
    const Case cases[] = {
        {"", "parse error"},
        {"+", "parse error"},
        {"-", "parse error"},
        {"+-1", "parse error"},
        {"--1", "parse error"},
        {" 1", "parse error"},
        {"1 ", "parse error"},
        {"0x", "parse error"},
        {"0x_", "parse error"},
        {"0b2", "parse error"},
        {"08", "parse error"},
        {"09", "parse error"},
        {"0o8", "parse error"},
        {"1a", "parse error"},
        {"_1", "parse error"},
        {"1_", "parse error"},
        {"1__0", "parse error"},
        {"0x3C_", "parse error"},
        {"_0x3C", "parse error"},
        {"1.0", "parse error"},
        {"1e3", "parse error"},
        {"\xff", "parse error"},
        {"9223372036854775808", "value out of range"},
        {"-9223372036854775809", "value out of range"},
        {"0x8000000000000000", "value out of range"},
        {"99999999999999999999999999999999", "value out of range"},
        {"1_000_000_000_000_000_000_000", "value out of range"},
        // A malformed text is a parse error whatever its size.
        {"99999999999999999999x", "parse error"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseIntegerOption(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
}

// Checks that parsing copes with 20001 arguments and with a value of one mebibyte. The repeated
// option also repeats the rule that the last value wins: i ends at 19999, hence "b19999".
TEST(ParseOptions, ManyAndHugeArguments) {
    std::vector<std::string> args;
    for (int i = 0; i < 20000; ++i) {
        args.push_back("-branch=b" + std::to_string(i));
    }
    args.push_back("-file=" + std::string(1 << 20, 'x'));
    const auto outcome = parse(args);
    ASSERT_EQ(outcome.Status, parseStatus::Ok);
    EXPECT_EQ(outcome.Values.Metadata.Branch, "b19999");
    // The size is that of the value alone, 2^20 = 1048576 bytes, without the six characters of
    // "-file=".
    EXPECT_EQ(outcome.Values.File.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace vantori
