/*
 * Turns the command line into an optionValues by way of one table, in which optionsOf pairs each
 * option's name with a pointer to the member that takes its value. parseOptions builds the table
 * over its own outcome, walks the arguments left to right and has setOption store each value, so a
 * repeated option keeps its last value. usageText walks the same table over a default record,
 * which keeps the listing and the parser in step. The first error ends the parse.
 */
#include "settings/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "util/shown_text.hpp"

namespace vantori {

namespace {

// A row is usable only while the optionValues it was built over stays in place, since Value points
// into it.
struct optionDefinition {
    std::string_view Name;
    std::string_view Help;
    fieldTarget Value;  // where the option's value goes
};

// Every option, each with where its value goes in `values`, in byte order
// of the names: the order of the usage listing.
std::vector<optionDefinition> optionsOf(optionValues& values) {
    std::vector<optionDefinition> options = {
        {"cert_path", "Path to certificate file (default: certificate.pem.crt)", &values.CertPath},
        {"file", "AXF file to upload", &values.File},
        {"json", "Path to a JSON config file containing upload parameters", &values.JSONPath},
        {"key_path", "Path to private key file (default: private.pem.key)", &values.KeyPath},
        {"project_dir",
         "Project directory; relative file paths are resolved against this directory",
         &values.ProjectDir},
        {"timeout", "Request timeout in seconds (default: 60)", &values.Timeout},
    };
    for (const buildField& field : kBuildFields) {
        options.push_back({field.Name, field.Help, fieldOf(values.Metadata, field)});
    }
    // Moves the build fields, appended last, in among the fixed rows: branch comes before
    // cert_path.
    std::ranges::sort(options, {}, &optionDefinition::Name);
    return options;
}

// The result points into the caller's table and must not outlive it; null means that no option has
// the name.
const optionDefinition* findOption(std::span<const optionDefinition> options,
                                   std::string_view name) {
    const auto found = std::ranges::find(options, name, &optionDefinition::Name);
    return found == options.end() ? nullptr : &*found;
}

// Stores an option's value where it goes; the error is the message of a
// malformed command line.
Result<void> setOption(const optionDefinition& option, std::string_view value) {
    if (auto* const* text = std::get_if<std::string*>(&option.Value)) {
        **text = value;
        return {};
    }
    // The target is written only after a successful parse, so a malformed number leaves it
    // unchanged.
    const auto parsed = parseIntegerOption(value);
    if (!parsed) {
        return Error(fmt::format("invalid value {} for flag -{}: {}", quoteText(value), option.Name,
                                 parsed.error().message()));
    }
    *std::get<std::int64_t*>(option.Value) = *parsed;
    return {};
}

// Whether `text` reads as one of the options: one or two dashes and an
// option's name, alone or followed by "=" and a value.
bool looksLikeOption(std::span<const optionDefinition> options, std::string_view text) {
    if (text.starts_with("--")) {
        text.remove_prefix(2);
    } else if (text.starts_with('-')) {
        text.remove_prefix(1);
    } else {
        return false;
    }
    // Without an "=", find returns npos and substr keeps the whole text, so "-file" and "-file=a"
    // both look up "file". A negative number such as "-5" matches no option.
    return findOption(options, text.substr(0, text.find('='))) != nullptr;
}

}  // namespace

Result<std::int64_t> parseIntegerOption(std::string_view text) {
    const Error parseError("parse error");
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A letter prefix, which must be followed by a digit; without one, a
    // leading 0 means octal and is a digit itself.
    constexpr std::pair<std::string_view, int> kPrefixes[] = {
        {"0x", 16}, {"0X", 16}, {"0o", 8}, {"0O", 8}, {"0b", 2}, {"0B", 2},
    };
    // A lone "0" stays decimal. "010" is octal and gives 8, while "09" is a parse error because 9
    // is no octal digit.
    int base = text.size() >= 2 && text[0] == '0' ? 8 : 10;
    bool prefixed = false;
    for (const auto& [prefix, prefixBase] : kPrefixes) {
        if (text.starts_with(prefix)) {
            base = prefixBase;
            prefixed = true;
            text.remove_prefix(prefix.size());
            break;
        }
    }

    // The digits without their underscores, which must each follow a digit
    // (or the prefix) and precede one.
    std::string digits;
    // Starting from prefixed lets "0x_1F" through as 31, while "_1" and "1__0" fail in the loop
    // and "1_" fails after it.
    bool afterDigit = prefixed;
    for (const char c : text) {
        if (c == '_' && !afterDigit) {
            return parseError;
        }
        afterDigit = c != '_';
        if (afterDigit) {
            digits += c;
        }
    }
    if (digits.empty() || !afterDigit) {
        return parseError;
    }
    std::uint64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, magnitude, base);
    // On overflow from_chars still moves past all the digits, so this test must come first: it
    // catches stray characters, a second sign included, and leaves numbers that are merely too
    // large to the range check.
    if (stop != end) {
        return parseError;
    }
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the minimum
    // 9223372036854775808 is accepted only with a minus sign, as the minimum.
    if (error == std::errc::result_out_of_range || magnitude > kLimit ||
        (!negative && magnitude == kLimit)) {
        return Error("value out of range");
    }
    if (negative) {
        // Negating while unsigned wraps instead of overflowing: 2^63 maps to itself and converts
        // to the minimum.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

std::string usageText(std::string_view programName) {
    std::string text = fmt::format("Usage of {}:\n", programName);
    optionValues defaults;
    for (const auto& option : optionsOf(defaults)) {
        // Text options all default to the empty text, so only integers show a default.
        auto* const* integer = std::get_if<std::int64_t*>(&option.Value);
        text +=
            fmt::format("  -{} {}\n    \t{}", option.Name, integer ? "int" : "string", option.Help);
        // A default of zero means that nothing is set, so the identifiers show none.
        if (integer != nullptr && **integer != 0) {
            text += fmt::format(" (default {})", **integer);
        }
        text += '\n';
    }
    return text;
}

parseOutcome parseOptions(std::string_view programName, std::span<const std::string> args) {
    parseOutcome outcome;
    const auto fail = [&](std::string message) {
        outcome.Status = parseStatus::Malformed;
        outcome.ExitStatus = 2;
        outcome.Output = std::move(message) + "\n" + usageText(programName);
        return outcome;
    };
    // Must come before the loop, which would read the same text as the build's version option and
    // ask for its value.
    if (args.size() == 1 && args.front() == "--version") {
        outcome.Status = parseStatus::ToolVersion;
        return outcome;
    }

    // The rows point into outcome.Values, so outcome must not be replaced while options are still
    // being stored.
    const std::vector<optionDefinition> options = optionsOf(outcome.Values);
    std::vector<std::string> valueWarnings;
    std::size_t next = 0;
    while (next < args.size()) {
        const std::string_view arg = args[next];
        // An empty argument, a lone "-" or a plain word ends the options and is left unconsumed,
        // so it becomes the first positional argument.
        if (arg.size() < 2 || arg[0] != '-') {
            break;
        }
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {
                ++next;  // "--" ends the options and is consumed
                break;
            }
        }
        std::string_view name = arg.substr(dashes);
        // The name has at least one character here, since "-" and "--" were handled above, so
        // front() is valid. This refuses "---x" and "-=x".
        if (name.front() == '-' || name.front() == '=') {
            return fail(fmt::format("bad flag syntax: {}", arg));
        }
        ++next;

        bool hasValue = false;
        std::string_view value;
        // The first "=" splits, so "-file=a=b" gives "a=b". "-file=" gives an empty value, and
        // hasValue keeps it from taking the next argument instead.
        if (const auto equals = name.find('=', 1); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }

        const optionDefinition* option = findOption(options, name);
        if (option == nullptr) {
            // Help is recognized only when the walk reaches it, so an earlier error is reported in
            // its place.
            if (name == "h" || name == "help") {
                outcome.Status = parseStatus::Help;
                outcome.ExitStatus = 0;
                outcome.Output = usageText(programName);
                return outcome;
            }
            return fail(fmt::format("flag provided but not defined: -{}", name));
        }
        if (!hasValue) {
            if (next == args.size()) {
                return fail(fmt::format("flag needs an argument: -{}", name));
            }
            value = args[next++];
            // The value is taken all the same: in "-version -git_hash abc", version becomes
            // "-git_hash", and "abc" then ends the options.
            if (looksLikeOption(options, value)) {
                valueWarnings.push_back(
                    fmt::format("WARNING: -{} takes {} as its value; was its value empty?", name,
                                quoteText(value)));
            }
        }

        if (auto set = setOption(*option, value); !set) {
            return fail(set.error().message());
        }
    }
    // After "--", next is already past it, so the marker is neither kept nor counted.
    outcome.Values.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    if (!outcome.Values.Positional.empty()) {
        outcome.Warnings.push_back(fmt::format(
            "WARNING: ignoring arguments after {}: {} argument(s) not read as options",
            quoteText(outcome.Values.Positional.front()), outcome.Values.Positional.size()));
    }
    // Collected apart because the leftover arguments, whose warning goes first, are known only
    // once the loop has ended.
    outcome.Warnings.insert(outcome.Warnings.end(), valueWarnings.begin(), valueWarnings.end());
    return outcome;
}

}  // namespace vantori
