#pragma once

// The build's metadata, which the upload request carries, and the one
// table of its fields. The options, the configuration file, the settings'
// resolution and the request document all walk the table: a new field is
// a member of buildMetadata and a row of kBuildFields, and a name in
// kRequiredValues when a run cannot do without it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantori {

struct buildMetadata {
    std::int64_t CustomerID = 0;
    std::int64_t ApplicationID = 0;
    std::string DeviceType;
    std::string GitHash;
    std::string Version;
    std::string Branch;
};

// Where a field's value goes, for the options and the JSON reader
// (jsonField::Target): a text into a std::string, a whole number into a
// std::int64_t.
using fieldTarget = std::variant<std::string*, std::int64_t*>;

using integerMember = std::int64_t buildMetadata::*;
using textMember = std::string buildMetadata::*;

struct buildField {
    // The option's name and the configuration file's key.
    std::string_view Name;
    // The option's help text.
    std::string_view Help;
    // The member of the request document.
    std::string_view RequestKey;
    // The environment variable read when neither the option nor the
    // configuration file gives a value; nullptr for none. A text is taken
    // as it is, blanks included; an integer as envInt reads it.
    const char* Variable = nullptr;
    // Whether the request document leaves the member out when it is empty.
    bool OmittedWhenEmpty = false;
    // The member of buildMetadata, whose type (integer or text) is the
    // option's, the key's and the request member's.
    std::variant<integerMember, textMember> Member;
};

// In the order of the request document's members.
inline constexpr std::array<buildField, 6> kBuildFields{{
    {.Name = "customer_id",
     .Help = "Customer identifier (or VANTORI_CUSTOMER_ID)",
     .RequestKey = "customer_id",
     .Variable = "VANTORI_CUSTOMER_ID",
     .Member = &buildMetadata::CustomerID},
    {.Name = "application_id",
     .Help = "Application identifier (or VANTORI_APPLICATION_ID)",
     .RequestKey = "application_id",
     .Variable = "VANTORI_APPLICATION_ID",
     .Member = &buildMetadata::ApplicationID},
    {.Name = "device_type",
     .Help = "Device type (or VANTORI_DEVICE_TYPE)",
     .RequestKey = "device_type",
     .Variable = "VANTORI_DEVICE_TYPE",
     .Member = &buildMetadata::DeviceType},
    {.Name = "git_hash",
     .Help = "Git hash for the firmware",
     .RequestKey = "git_hash",
     .Member = &buildMetadata::GitHash},
    {.Name = "version",
     .Help = "Software version number",
     .RequestKey = "version_number",
     .Member = &buildMetadata::Version},
    {.Name = "branch",
     .Help = "Branch name",
     .RequestKey = "branch",
     .OmittedWhenEmpty = true,
     .Member = &buildMetadata::Branch},
}};

// The values that a run cannot do without, in the order in which a missing
// one is reported: build fields by their names, and the file to upload.
inline constexpr std::array<std::string_view, 7> kRequiredValues = {
    "device_type", "version", "git_hash", "branch", "file", "customer_id", "application_id",
};
static_assert(std::ranges::all_of(kRequiredValues, [](std::string_view name) {
    return name == "file" || std::ranges::any_of(kBuildFields, [&](const buildField& field) {
               return field.Name == name;
           });
}));

// The names of the required values (kRequiredValues) that the build's
// metadata and the file to upload lack, in that order: an empty text or a
// zero identifier is missing.
std::vector<std::string_view> missingRequired(const buildMetadata& metadata,
                                              const std::string& file);

// Where the field's value is in `metadata`.
inline fieldTarget fieldOf(buildMetadata& metadata, const buildField& field) {
    return std::visit([&](auto member) -> fieldTarget { return &(metadata.*member); },
                      field.Member);
}

}  // namespace vantori
