#include "desktop/settings_form/unsaved_settings.hpp"

#include <utility>
#include <vector>

#include "common/text.hpp"
#include "foundation/settings.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view LINE_PREFIX = "Settings not saved: ";
constexpr std::string_view PART_SEPARATOR = "; ";

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += PART_SEPARATOR;
        text += part;
    }
    return text;
}

}  // namespace

std::string settings_error_reason(const std::exception& error) {
    std::vector<std::string> parts;
    if (const auto* validation = dynamic_cast<const ValidationError*>(&error)) {
        for (const ValidationIssue& issue : validation->issues())
            parts.push_back(issue.location.empty() ? issue.message : issue.location + ": " + issue.message);
        if (!parts.empty()) return joined(parts);
    }
    std::string_view rest = error.what();
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        const std::string line = trim(rest.substr(0, end));
        if (!line.empty()) parts.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return joined(parts);
}

std::string settings_not_saved_line(std::string_view reason) {
    std::string line(LINE_PREFIX);
    line += reason;
    return line;
}

bool UnsavedSettings::failed(std::string reason) {
    const bool news = reason_ != reason;
    reason_ = std::move(reason);
    return news;
}

void UnsavedSettings::saved() { reason_.reset(); }

std::string UnsavedSettings::line() const { return reason_ ? settings_not_saved_line(*reason_) : std::string(); }

}  // namespace quillmont::desktop
