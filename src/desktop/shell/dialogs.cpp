/*
 * Builds the filter text for a file dialog, one "label (patterns)" group per entry, with ";;"
 * between groups.
 */
#include "desktop/shell/dialogs.hpp"

#include "common/text.hpp"

namespace quillmont::desktop {

std::string file_dialog_filter(const std::vector<FileFilter>& filters) {
    std::string out;
    for (const FileFilter& filter : filters) {
        if (!out.empty()) out += ";;";
        out += filter.label + " (";
        bool first = true;
        for (const std::string& pattern : split_whitespace(filter.patterns)) {
            if (!first) out += ' ';
            // Only a pattern that is exactly "*.*" is rewritten; "*.kdimg" passes unchanged.
            out += pattern == "*.*" ? "*" : pattern;
            first = false;
        }
        out += ')';
    }
    return out;
}

}  // namespace quillmont::desktop
