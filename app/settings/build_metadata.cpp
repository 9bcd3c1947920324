/*
 * Walks kRequiredValues and looks each name up in kBuildFields, so a new required field needs no
 * code here.
 */
#include "settings/build_metadata.hpp"

namespace vantori {

std::vector<std::string_view> missingRequired(const buildMetadata& metadata,
                                              const std::string& file) {
    std::vector<std::string_view> missing;
    for (const std::string_view name : kRequiredValues) {
        const auto field = std::ranges::find(kBuildFields, name, &buildField::Name);
        bool absent = false;
        // The static_assert beside kRequiredValues lets only "file" be without a row, so reaching
        // the end of the table means the file path.
        if (field == kBuildFields.end()) {
            absent = file.empty();
        } else if (const auto* text = std::get_if<textMember>(&field->Member)) {
            absent = (metadata.**text).empty();
        } else {
            absent = metadata.*std::get<integerMember>(field->Member) == 0;
        }
        if (absent) {
            missing.push_back(name);
        }
    }
    return missing;
}

}  // namespace vantori
