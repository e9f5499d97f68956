#include "desktop/shell/announcements.hpp"

#include <array>

namespace quillmont::desktop {

namespace {

constexpr std::array<std::string_view, 5> DANGERS{"Critical", "Emergency", "Predictive guard", "Command guard",
                                                  "Offline guard"};

std::string_view watchdog_state(std::string_view tile) { return tile.substr(0, tile.find(": ")); }

}  // namespace

bool watchdog_danger(std::string_view state) {
    for (std::string_view danger : DANGERS)
        if (state == danger) return true;
    return false;
}

std::optional<std::string> Announcements::connection(std::string_view state, std::string_view address) {
    if (state == connection_) return std::nullopt;
    connection_ = std::string(state);
    if (!address.empty() && (state == "Connected" || state == "Connecting"))
        return connection_ + " to " + std::string(address);
    return connection_;
}

std::optional<std::string> Announcements::watchdog(std::string_view tile) {
    const std::string_view state = watchdog_state(tile);
    const std::string_view danger = watchdog_danger(state) ? state : std::string_view();
    if (danger == danger_) return std::nullopt;
    danger_ = std::string(danger);
    return "Watchdog " + std::string(tile);
}

std::optional<std::string> Announcements::settings_line(std::string_view line) {
    if (line == settings_line_) return std::nullopt;
    settings_line_ = std::string(line);
    if (line.empty()) return std::nullopt;
    return settings_line_;
}

}  // namespace quillmont::desktop
