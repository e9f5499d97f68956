/*
 * Decides whether a notification may be sent by turning its event key into a category name and
 * that name into one of the user's switches. The lookup is a linear scan of a fixed table, and a
 * key with no row there is treated as status. Nothing is changed or cached between calls, so a
 * changed switch counts from the next call.
 */
#include "notifications/notification_preferences.hpp"

#include <array>
#include <utility>

namespace quillmont {
namespace {

// Every event key the system sends with the switch that governs it; the test message is
// always allowed and has none.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> EVENT_CATEGORIES{{
    {"application_started", "status"},
    {"application_stopped", "status"},
    {"miner_connected", "status"},
    {"miner_disconnected", "status"},
    {"miner_offline", "safety_errors"},
    {"fan_speed_increased", "fan_changes"},
    {"fan_speed_decreased", "fan_changes"},
    {"fan_speed_changed", "fan_changes"},
    {"restore_auto_fan", "fan_changes"},
    {"emergency_temperature", "safety_errors"},
    {"critical_temperature", "safety_errors"},
    {"controller_errors", "safety_errors"},
    {"accepted_share", "shares"},
    {"rejected_share", "shares"},
    {"found_block", "blocks"},
    {"hashrate_summary", "hashrate_summaries"},
}};

std::string_view category_of(std::string_view event) {
    for (const auto& [key, category] : EVENT_CATEGORIES)
        if (key == event) return category;
    return "status";
}

}  // namespace

// For example, "rejected_share" maps to "shares", which is off by default, so the answer is false.
bool NotificationPreferences::allows(std::string_view event) const {
    if (event == "test_notification") return true;
    const std::string_view category = category_of(event);
    if (category == "fan_changes") return fan_changes;
    if (category == "safety_errors") return safety_errors;
    if (category == "shares") return shares;
    if (category == "blocks") return blocks;
    if (category == "hashrate_summaries") return hashrate_summaries;
    // A category without a test above ends here too, so a new one in the table needs its own line.
    return status;
}

}  // namespace quillmont
