/*
 * Checks which notification events pass for a given set of switches. One list of event keys is run
 * against four settings: the defaults, all off, only status and only shares. The expected answer
 * is worked out from the key itself, so a key added to the list is checked against all four.
 * Single checks at the end turn off one switch at a time for the groups the loop does not isolate.
 */
#include "notifications/notification_preferences.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

// The last key is one the preferences do not know; it shows what happens to an event without a
// rule of its own.
const std::vector<std::string> VOCABULARY{"application_started",   "application_stopped",  "miner_connected",
                                          "miner_disconnected",    "miner_offline",        "fan_speed_increased",
                                          "fan_speed_decreased",   "fan_speed_changed",    "restore_auto_fan",
                                          "emergency_temperature", "critical_temperature", "controller_errors",
                                          "accepted_share",        "rejected_share",       "found_block",
                                          "hashrate_summary",      "test_notification",    "something_new"};

TEST(NotificationPreferences, AllowsFollowsTheSwitchOfEachKey) {
    const NotificationPreferences defaults;
    const NotificationPreferences none{.status = false,
                                       .fan_changes = false,
                                       .safety_errors = false,
                                       .shares = false,
                                       .blocks = false,
                                       .hashrate_summaries = false};
    const NotificationPreferences only_status{.status = true,
                                              .fan_changes = false,
                                              .safety_errors = false,
                                              .shares = false,
                                              .blocks = false,
                                              .hashrate_summaries = false};
    const NotificationPreferences only_shares{.status = false,
                                              .fan_changes = false,
                                              .safety_errors = false,
                                              .shares = true,
                                              .blocks = false,
                                              .hashrate_summaries = false};
    for (const auto& event : VOCABULARY) {
        SCOPED_TRACE(event);
        const bool share = event == "accepted_share" || event == "rejected_share";
        // By default everything is allowed except the two share events.
        EXPECT_EQ(defaults.allows(event), !share);
        // The test notification passes even with all switches off, so a user can try out a channel
        // whatever is selected.
        EXPECT_EQ(none.allows(event), event == "test_notification");
        // The unknown key goes with the status switch, so a new event is shown or hidden with the
        // status messages until it gets a group. miner_offline is not in this group: with only
        // status on, it stays blocked.
        const bool status_key = event == "application_started" || event == "application_stopped" ||
                                event == "miner_connected" || event == "miner_disconnected" || event == "something_new";
        EXPECT_EQ(only_status.allows(event), status_key || event == "test_notification");
        EXPECT_EQ(only_shares.allows(event), share || event == "test_notification");
    }
    // Each remaining switch governs exactly its own keys.
    EXPECT_FALSE((NotificationPreferences{.fan_changes = false}.allows("restore_auto_fan")));
    // The switches not named here keep their defaults, so a refusal comes from the one that is
    // turned off. The line after it shows the reverse: hashrate_summary still passes, because
    // safety_errors has no say over it.
    EXPECT_FALSE((NotificationPreferences{.safety_errors = false}.allows("controller_errors")));
    EXPECT_TRUE((NotificationPreferences{.safety_errors = false}.allows("hashrate_summary")));
    EXPECT_FALSE((NotificationPreferences{.blocks = false}.allows("found_block")));
    EXPECT_FALSE((NotificationPreferences{.hashrate_summaries = false}.allows("hashrate_summary")));
}

}  // namespace
}  // namespace quillmont
