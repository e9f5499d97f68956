/*
 * Resolves a remembered tab label through one alias lookup and a search of the valid names.
 */
#include "desktop/shell/window_constants.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace quillmont::desktop {

std::string restore_tab_name(std::string_view selected, std::span<const std::string_view> valid_names,
                             std::span<const TabAlias> aliases, std::string_view fallback) {
    std::string name = trim(selected);
    const auto alias = std::find_if(aliases.begin(), aliases.end(), [&](const TabAlias& a) { return a.first == name; });
    // Aliases apply once and before the check: " Tune " becomes "Performance", which must itself
    // be valid. The fallback is returned unchecked.
    if (alias != aliases.end()) name = alias->second;
    if (std::find(valid_names.begin(), valid_names.end(), name) != valid_names.end()) return name;
    return std::string(fallback);
}

}  // namespace quillmont::desktop
