/*
 * Keeps the latest failure's reason in one optional, which decides both whether a failure is news
 * and what the sidebar line shows.
 */
#include "desktop/settings_form/unsaved_settings.hpp"

#include <utility>
#include <vector>

#include "common/text.hpp"
#include "foundation/settings.hpp"
#include "foundation/settings_error_text.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view LINE_PREFIX = "Settings not saved: ";

}  // namespace

std::string settings_error_reason(const std::exception& error) { return settings_error_text(error); }

std::string settings_not_saved_line(std::string_view reason) {
    std::string line(LINE_PREFIX);
    line += reason;
    return line;
}

bool UnsavedSettings::failed(std::string reason) {
    // Compared before the move replaces the old reason. An empty optional equals no string, so a
    // failure after saved() is news.
    const bool news = reason_ != reason;
    reason_ = std::move(reason);
    return news;
}

void UnsavedSettings::saved() { reason_.reset(); }

std::string UnsavedSettings::line() const { return reason_ ? settings_not_saved_line(*reason_) : std::string(); }

}  // namespace quillmont::desktop
