/*
 * Flattens an exception into one line, from the issue list of a ValidationError or else from
 * what() split at its line breaks.
 */
#include "foundation/settings_error_text.hpp"

#include <string_view>

#include "common/text.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

std::string settings_error_text(const std::exception& error) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += "; ";
        text += part;
    };
    if (const auto* validation = dynamic_cast<const ValidationError*>(&error)) {
        for (const ValidationIssue& issue : validation->issues())
            add(issue.location.empty() ? issue.message : issue.location + ": " + issue.message);
        // A validation error whose issues give no text falls through to what().
        if (!text.empty()) return text;
    }
    std::string_view rest = error.what();
    while (!rest.empty()) {
        // A "\r\n" yields an empty part between its two characters, which add drops: "a\r\nb"
        // becomes "a; b".
        const std::size_t end = rest.find_first_of("\r\n");
        add(trim(rest.substr(0, end)));
        // On the last line end is npos, and end + 1 would wrap to 0 and repeat the same text
        // forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return text;
}

}  // namespace quillmont
