/*
 * Checks how a miner client's failure text becomes the short reason beside the Offline state.
 * offline_reason() maps the text to a reason or to nothing, and connection_status_text() joins
 * that reason to the state, taking either two strings or a JSON payload.
 */
#include "desktop/dashboard/connection_status.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

// The failure texts the miner clients write, on Linux and on Windows, and the reason the
// header shows for each.
TEST(OfflineReason, NamesWhatTheOwnerCanActOn) {
    // An empty reason means that the failure text is not recognised, and the status then stays a
    // bare "Offline".
    struct Case {
        const char* failure;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"could not communicate with rig-a.lan:4028: Host not found (authoritative)", "host not found"},
        {"could not communicate with rig-a.lan:4028: Host not found (non-authoritative), try again later",
         "host not found"},
        {"could not communicate with rig-a.lan:4028: No such host is known.", "host not found"},
        {"Ulvo REST API request failed for http://rig-a.lan/api/system/info: Could not resolve host: rig-a.lan",
         "host not found"},
        {"could not communicate with 10.0.0.5:4028: Connection refused", "connection refused"},
        {"could not communicate with 10.0.0.5:4028: No connection could be made because the target machine "
         "actively refused it.",
         "connection refused"},
        {"could not communicate with 10.0.0.5:4028: No route to host", "host unreachable"},
        {"could not communicate with 10.0.0.5:4028: Network is unreachable", "network unreachable"},
        {"could not communicate with 10.0.0.5:4028: timed out", "no answer"},
        // A cut reply's text says "timed out" as well; the cut is what tells.
        {"could not communicate with 10.0.0.5:4028: timed out after 8 s: reply incomplete", "reply incomplete"},
        {"Ulvo REST API request failed for http://10.0.0.5/api/system/info: timed out after 1.5 s: reply incomplete",
         "reply incomplete"},
        // Nothing the owner could change: the state alone.
        {"empty response from 10.0.0.5:4028", std::nullopt},
        {"missing chip temperatures in API response", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(offline_reason(c.failure), c.reason);
        // Runs the same text through the status function, so the two cannot disagree: "No route to
        // host" has to give "host unreachable" and then "Offline: host unreachable".
        const std::string shown = connection_status_text("Offline", c.failure);
        EXPECT_EQ(shown, c.reason ? "Offline: " + *c.reason : std::string("Offline"));
    }
}

TEST(ConnectionStatusText, OnlyOfflineTakesAReason) {
    // Both texts contain wording that would give a reason under Offline, so the unchanged result
    // shows that the state is what decides.
    EXPECT_EQ(connection_status_text("Error", "could not communicate with x:1: Connection refused"), "Error");
    EXPECT_EQ(connection_status_text("Connected", "timed out"), "Connected");
    // The payload form takes the state from connection_state and the failure text from
    // controller_state.
    EXPECT_EQ(connection_status_text(Json{{"connection_state", "Offline"},
                                          {"controller_state", "could not communicate with x:1: Connection refused"}}),
              "Offline: connection refused");
    // Without a failure text the state stands alone; without a state the result is "--" and
    // Offline is not assumed.
    EXPECT_EQ(connection_status_text(Json{{"connection_state", "Offline"}}), "Offline");
    EXPECT_EQ(connection_status_text(Json::object()), "--");
}

}  // namespace
}  // namespace quillmont::desktop
