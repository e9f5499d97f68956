/*
 * Turns state texts into spoken ones by comparing a new state with the one last remembered and
 * returning nothing when they match. Announcements holds that memory, answer_text picks messages
 * out of log records, and AnnouncementQueue gathers texts through add() until take() joins them
 * and clears the queue.
 */
#include "desktop/shell/announcements.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "foundation/logger.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::array<std::string_view, 5> DANGERS{"Critical", "Emergency", "Predictive guard", "Command guard",
                                                  "Offline guard"};

// Without ": " find gives npos, and substr then returns the whole tile as the state.
std::string_view watchdog_state(std::string_view tile) { return tile.substr(0, tile.find(": ")); }

}  // namespace

bool watchdog_danger(std::string_view state) {
    for (std::string_view danger : DANGERS)
        if (state == danger) return true;
    return false;
}

std::optional<std::string> Announcements::connection(std::string_view state, std::string_view address) {
    // Only the state is compared, so a new address under an unchanged state is not told.
    if (state == connection_) return std::nullopt;
    connection_ = std::string(state);
    if (!address.empty() && (state == "Connected" || state == "Connecting"))
        return connection_ + " to " + std::string(address);
    return connection_;
}

std::optional<std::string> Announcements::watchdog(std::string_view tile) {
    const std::string_view state = watchdog_state(tile);
    // States outside DANGERS all become the empty text: moving between two of them is silent,
    // while leaving "Critical" for one of them still differs and tells the end.
    const std::string_view danger = watchdog_danger(state) ? state : std::string_view();
    if (danger == danger_) return std::nullopt;
    danger_ = std::string(danger);
    return "Watchdog " + std::string(tile);
}

std::optional<std::string> Announcements::settings_line(std::string_view line) {
    if (line == settings_line_) return std::nullopt;
    // Remembered even when empty, so the same line is told again if it returns after going away.
    settings_line_ = std::string(line);
    if (line.empty()) return std::nullopt;
    return settings_line_;
}

std::string of_miner(std::string_view miner, std::string_view text) {
    if (miner.empty()) return std::string(text);
    return std::string(miner) + ": " + std::string(text);
}

std::optional<std::string> answer_text(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto act = record.find("act");
    if (act == record.end() || !act->is_number_unsigned() || act->get<std::uint64_t>() == 0) return std::nullopt;
    const auto category = record.find("category");
    if (category != record.end() && category->is_string() && category->get<std::string>() == CATEGORY_DEBUG)
        return std::nullopt;
    const auto message = record.find("message");
    if (message == record.end() || !message->is_string() || message->get<std::string>().empty()) return std::nullopt;
    return message->get<std::string>();
}

void AnnouncementQueue::add(std::string text, std::string_view key) {
    if (text.empty()) return;
    // The replacement joins at the end, so it is read at the place of the latest change.
    if (!key.empty()) std::erase_if(texts_, [key](const Told& told) { return told.key == key; });
    texts_.push_back({std::string(key), std::move(text)});
}

std::string AnnouncementQueue::take() {
    std::string out;
    for (const Told& told : texts_) {
        if (!out.empty()) out += ' ';
        out += told.text;
        // add() drops empty texts, so there is a last character to read. "Connected" and "Saved!"
        // come out as "Connected. Saved!".
        const char last = told.text.back();
        if (last != '.' && last != '!' && last != '?') out += '.';
    }
    texts_.clear();
    return out;
}

}  // namespace quillmont::desktop
