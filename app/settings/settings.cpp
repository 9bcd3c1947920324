/*
 * Merges options, the configuration file, environment variables and built-in defaults into one
 * settings value. resolveSettings walks the table of build fields, choosing text with
 * firstNonEmpty and integers with pickInt, which turns to envInt last. The three paths have no
 * environment step: they are chosen, given a default where one exists, and then resolved against
 * the project directory. Required values are checked on these merged results, not on the separate
 * sources.
 */
#include "settings/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "settings/paths.hpp"
#include "util/text.hpp"

namespace vantori {

namespace {

// One optional sign, then one or more decimal digits and nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    // std::from_chars accepts a leading "-" but not a "+", so the plus is taken off here.
    const bool plus = text.starts_with('+');
    if (plus) {
        text.remove_prefix(1);
    }
    // A "-" counts as a sign only when no "+" came before it: "+-5" is left as "-5", whose "-"
    // fails the digit test.
    const std::string_view digits = !plus && text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDecimalDigit)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // Parses with the minus still in place, so the lowest 64-bit value fits; a number out of range
    // sets `error` and gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> envInt(const envLookup& env, const char* name) {
    const std::optional<std::string> value = env(name);
    if (!value) {
        return std::nullopt;
    }
    return parseDecimal(trimmed(*value));
}

std::int64_t pickInt(std::int64_t option, std::int64_t config, const envLookup& env,
                     const char* name) {
    if (option != 0) {
        return option;
    }
    if (config != 0) {
        return config;
    }
    // A null name means the field has no variable. A variable that does not parse ends as 0, just
    // like an unset one.
    return name != nullptr ? envInt(env, name).value_or(0) : 0;
}

Result<resolvedSettings> resolveSettings(const optionValues& options, const jsonFileConfig& config,
                                         const envLookup& env) {
    const auto withDefault = [](const std::string& value, const char* builtIn) {
        return value.empty() ? std::string(builtIn) : value;
    };
    const std::string& projectDir = options.ProjectDir;

    resolvedSettings settings;
    for (const buildField& field : kBuildFields) {
        if (const auto* text = std::get_if<textMember>(&field.Member)) {
            // get_if yields a pointer to the member pointer, hence the two stars: one for each.
            std::string& value = settings.Metadata.**text;
            value = firstNonEmpty(options.Metadata.**text, config.Metadata.**text);
            if (value.empty() && field.Variable != nullptr) {
                // Taken as it is, blanks included; set but empty counts as unset.
                value = env(field.Variable).value_or("");
            }
        } else {
            const auto integer = std::get<integerMember>(field.Member);
            settings.Metadata.*integer =
                pickInt(options.Metadata.*integer, config.Metadata.*integer, env, field.Variable);
        }
    }
    // With no file given this stays empty, because resolvePath returns an empty path unchanged;
    // missingRequired therefore still sees it as empty.
    settings.File = resolvePath(projectDir, firstNonEmpty(options.File, config.File));
    // The default goes in before resolving, so it too lands in the project directory: under POSIX
    // rules "/work" gives "/work/certificate.pem.crt".
    settings.CertPath = resolvePath(
        projectDir,
        withDefault(firstNonEmpty(options.CertPath, config.CertPath), kDefaultCertPath));
    settings.KeyPath = resolvePath(
        projectDir, withDefault(firstNonEmpty(options.KeyPath, config.KeyPath), kDefaultKeyPath));

    if (const auto missing = missingRequired(settings.Metadata, settings.File); !missing.empty()) {
        return Error(fmt::format(
            "{} is required but not provided (flag, --json config, or env var)", missing.front()));
    }
    settings.TimeoutSeconds = options.Timeout;
    return settings;
}

}  // namespace vantori
