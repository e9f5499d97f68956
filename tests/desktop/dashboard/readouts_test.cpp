/*
 * Checks how raw JSON payload maps turn into the strings shown by the autotune, identity and
 * watchdog readouts, and how a MinerIdentity turns into such a payload. Most tests are tables
 * whose rows pair a payload with its expected texts, so a new rule usually means a new row. An
 * empty object yields no readout, a partly filled one is completed with defaults, and a value of
 * the wrong kind throws std::invalid_argument. The tests share no state and can run in any order.
 */
#include "desktop/dashboard/readouts.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/config.hpp"

namespace quillmont::desktop {
namespace {

struct AutotuneCase {
    const char* name;
    Json payload;
    const char* status;
    const char* best;
    const char* requested;
    const char* check;
};

TEST(AutotuneReadout, FollowsTheStateMapWithItsDefaults) {
    // A total of 0 hides the progress part. With a total of 8.9 and no index, the fraction is cut
    // and the index counts as 0, giving "Idle (0/8)". A requested clock of 0 counts as unset, so
    // the base of 520 shows instead. In the frequency check, a verified flag wins over the
    // "Checking" status and shows the expected profile, while a mismatch count of 2 shows the
    // observed profile, 480 rather than 500.
    const AutotuneCase cases[] = {
        {"idle state of a new service",
         {{"phase", "Idle"},
          {"message", "Idle"},
          {"current_index", 0},
          {"total_points", 0},
          {"best_summary", "--"},
          {"base_mhz", nullptr},
          {"frequency_status", "Idle"}},
         "Idle",
         "--",
         "--",
         "Idle"},
        {"progress while sampling",
         {{"phase", "Sampling"},
          {"message", "sample 2"},
          {"current_index", 3},
          {"total_points", 12},
          {"best_summary", "440 MHz @ 80 C"},
          {"requested_base_mhz", 500},
          {"base_mhz", 440}},
         "Sampling (3/12): sample 2",
         "440 MHz @ 80 C",
         "500 MHz",
         "Idle"},
        {"index absent, fraction cut", {{"total_points", 8.9}}, "Idle (0/8)", "--", "--", "Idle"},
        {"requested zero falls back to the base",
         {{"requested_base_mhz", 0}, {"base_mhz", 520}, {"best_summary", ""}},
         "Idle",
         "--",
         "520 MHz",
         "Idle"},
        {"verified clock",
         {{"frequency_status", "Checking"}, {"expected_frequency_profile", "500"}, {"frequency_verified", true}},
         "Idle",
         "--",
         "--",
         "Verified: 500"},
        {"mismatch",
         {{"frequency_mismatch_count", 2},
          {"observed_frequency_profile", "480"},
          {"expected_frequency_profile", "500"}},
         "Idle",
         "--",
         "--",
         "Mismatch 2: 480"},
    };
    for (const AutotuneCase& c : cases) {
        const std::optional<AutotuneReadout> readout = autotune_readout(c.payload);
        // ASSERT rather than EXPECT, because the lines below dereference the optional and must not
        // run when it is empty.
        ASSERT_TRUE(readout) << c.name;
        EXPECT_EQ(readout->status, c.status) << c.name;
        EXPECT_EQ(readout->best, c.best) << c.name;
        EXPECT_EQ(readout->requested_frequency, c.requested) << c.name;
        EXPECT_EQ(readout->frequency_check, c.check) << c.name;
    }
    // An empty object means there is no autotune data, which differs from an object with a single
    // key: that one still gets a readout full of defaults. Text in place of a number, or a payload
    // that is not an object, is an error and does not fall back to a default.
    EXPECT_FALSE(autotune_readout(Json::object()));
    EXPECT_THROW(autotune_readout({{"total_points", "eight"}}), std::invalid_argument);
    EXPECT_THROW(autotune_readout(Json::array()), std::invalid_argument);
}

// The status is built as the phase, then " (current/total)" when the total is above zero, then ":
// message" unless the message is empty or merely repeats the phase. That comparison ignores case
// and trailing blanks, so "idle" and "Idle " both vanish behind "Idle". An index of 0 still shows
// once there is a total, as in "Starting (0/6)".
TEST(AutotuneReadout, StatusNamesThePhaseOnceAndKeepsAMessageThatSaysMore) {
    struct Case {
        const char* phase;  // null: the key is absent
        const char* message;
        int current;
        int total;
        const char* status;
    };
    const Case cases[] = {
        {"Idle", "Idle", 0, 0, "Idle"},
        {nullptr, nullptr, 0, 0, "Idle"},
        {nullptr, "Idle", 0, 0, "Idle"},
        {"Idle", "", 0, 0, "Idle"},
        {"Idle", "idle", 0, 0, "Idle"},
        {"Idle", "Idle ", 0, 0, "Idle"},
        {"Stopped", "Stopped", 2, 6, "Stopped (2/6)"},
        {"Stopped", "Autotune stopped by user", 2, 6, "Stopped (2/6): Autotune stopped by user"},
        {"Complete", "Complete", 6, 6, "Complete (6/6)"},
        {"Complete", "Best 440 MHz @ 80 C", 6, 6, "Complete (6/6): Best 440 MHz @ 80 C"},
        {"Starting", "Starting 6 benchmark points", 0, 6, "Starting (0/6): Starting 6 benchmark points"},
        {"Applying", "Point 1/6: 440 MHz @ 80 C", 1, 6, "Applying (1/6): Point 1/6: 440 MHz @ 80 C"},
        {"Settling", "Point 2/6: 460 MHz @ 80 C", 2, 6, "Settling (2/6): Point 2/6: 460 MHz @ 80 C"},
        {"Sampling", "Point 3/6: 480 MHz @ 80 C, samples 4", 3, 6,
         "Sampling (3/6): Point 3/6: 480 MHz @ 80 C, samples 4"},
        // The phase's own word inside a longer message is detail, not a repeat.
        {"Idle", "Idle after stop", 0, 0, "Idle: Idle after stop"},
    };
    for (const Case& c : cases) {
        Json payload = {{"current_index", c.current}, {"total_points", c.total}};
        // A null pointer in the row leaves the key out altogether, so these rows test an absent
        // key and not a JSON null.
        if (c.phase) payload["phase"] = c.phase;
        if (c.message) payload["message"] = c.message;
        const std::optional<AutotuneReadout> readout = autotune_readout(payload);
        ASSERT_TRUE(readout) << payload.dump();
        EXPECT_EQ(readout->status, c.status) << payload.dump();
    }
}

// An empty or null display name falls back to the generic miner name, and an empty or absent
// controller title falls back to APP_NAME. The name "Unknown Miner" is a special case: the device
// shows as "--" and the title is APP_NAME even though the payload carries a controller title of
// its own.
TEST(IdentityReadout, DisplayNameAndTitleWithTheirFallbacks) {
    struct Case {
        Json payload;
        const char* device;
        std::string title;
    };
    const Case cases[] = {
        {{{"display_name", "Vuzizo Nano 3S"}, {"controller_title", "Quillmont Controller - Vuzizo Nano 3S"}},
         "Vuzizo Nano 3S",
         "Quillmont Controller - Vuzizo Nano 3S"},
        {{{"display_name", ""}, {"family", "Vuzizo"}}, "Vuzizo Miner", APP_NAME},
        {{{"display_name", "Vuzizo Q"}}, "Vuzizo Q", APP_NAME},
        {{{"display_name", "Unknown Miner"}, {"controller_title", "Quillmont Controller - Anything"}}, "--", APP_NAME},
        {{{"display_name", nullptr}, {"controller_title", ""}}, "Vuzizo Miner", APP_NAME},
    };
    for (const Case& c : cases) {
        const std::optional<IdentityReadout> readout = identity_readout(c.payload);
        ASSERT_TRUE(readout) << c.payload.dump();
        EXPECT_EQ(readout->device, c.device) << c.payload.dump();
        EXPECT_EQ(readout->title, c.title) << c.payload.dump();
    }
    EXPECT_FALSE(identity_readout(Json::object()));
}

TEST(WatchdogReadout, StateMessageCountersRiskAndAction) {
    struct Case {
        Json payload;
        const char* status;
        const char* risk;
        const char* action;
    };
    const Case cases[] = {
        {{{"state", "Nominal"},
          {"message", "Safety watchdog nominal"},
          {"risk_score", 0},
          {"missed_polls", 0},
          {"command_failures", 0},
          {"recommended_action", "Monitor"},
          {"enabled", true}},
         "Nominal: Safety watchdog nominal",
         "0/100",
         "Monitor"},
        {{{"state", "Warning"}, {"message", "miner offline"}, {"missed_polls", 2}, {"risk_score", 35.7}},
         "Warning: miner offline | missed 2, fails 0",
         "35/100",
         "Monitor"},
        {{{"missed_polls", 0}, {"command_failures", 3}, {"recommended_action", "Restore auto fan"}},
         "Nominal:  | missed 0, fails 3",
         "0/100",
         "Restore auto fan"},
        {{{"message", "x"}, {"risk_score", -2.5}}, "Nominal: x", "-2/100", "Monitor"},
    };
    for (const Case& c : cases) {
        const std::optional<WatchdogReadout> readout = watchdog_readout(c.payload);
        ASSERT_TRUE(readout) << c.payload.dump();
        EXPECT_EQ(readout->status, c.status) << c.payload.dump();
        EXPECT_EQ(readout->risk, c.risk) << c.payload.dump();
        EXPECT_EQ(readout->action, c.action) << c.payload.dump();
    }
    EXPECT_FALSE(watchdog_readout(Json::object()));
    // A truth value is not accepted as the number 1.
    EXPECT_THROW(watchdog_readout({{"risk_score", true}}), std::invalid_argument);
}

TEST(IdentityPayload, ThirteenKeysInOrderWithoutTheDeviceSecrets) {
    MinerIdentity identity;
    identity.product = "Vuzizo Nano3s";
    identity.firmware_version = "2.1.0";
    identity.cgminer_firmware_version = "4.11";
    identity.dna = "0123456789abcdef";
    identity.mac = "aa:bb:cc:dd:ee:ff";
    identity.raw_response = "STATUS=S,Msg=Nano3S ready";
    // The dna, the mac and the raw response are filled in above so that the search further down
    // has something to find if the payload ever starts carrying them.
    const Json payload = identity_payload(identity);
    std::vector<std::string> keys;
    for (const auto& item : payload.items()) keys.push_back(item.key());
    // Compared as a sequence, so this relies on Json iterating in insertion order; an object
    // sorted by key would begin with "api_version".
    EXPECT_EQ(keys, (std::vector<std::string>{"display_name", "family", "confidence", "matched_alias",
                                              "controller_title", "product", "model", "hardware_type", "software_type",
                                              "firmware_version", "build_version", "cgminer_version", "api_version"}));
    EXPECT_EQ(payload.at("display_name"), "Vuzizo Nano 3S");
    EXPECT_EQ(payload.at("confidence"), "exact");
    EXPECT_EQ(payload.at("controller_title"), "Quillmont Controller - Vuzizo Nano 3S");
    EXPECT_EQ(payload.at("product"), "Vuzizo Nano3s");
    EXPECT_EQ(payload.at("firmware_version"), "2.1.0");
    EXPECT_TRUE(payload.at("model").is_null());  // absent stays absent
    const std::string text = payload.dump();
    // Searching the dumped text finds a leaked value under whatever key it might sit. "4.11" is in
    // the list because the payload has a cgminer_version key, which must not be filled from
    // cgminer_firmware_version.
    for (const char* secret : {"0123456789abcdef", "aa:bb:cc", "Msg=", "4.11"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // Feeds the built payload to the reader, so a key renamed on one side alone shows up here.
    const IdentityReadout readout = *identity_readout(payload);
    EXPECT_EQ(readout.device, "Vuzizo Nano 3S");
}

TEST(PayloadValues, TextOfAValueAndSubMaps) {
    // nlohmann turns a brace list of pairs that each start with a string into an object, so "m"
    // holds a nested map with the single key "k".
    const Json payload{{"s", "text"}, {"i", 42}, {"r", 5.0}, {"b", false}, {"n", nullptr}, {"m", {{"k", 1}}}};
    EXPECT_EQ(payload_text(payload, "s", "--"), "text");
    EXPECT_EQ(payload_text(payload, "i", "--"), "42");
    // A real number keeps its decimal point even when it is whole, which tells 5.0 apart from the
    // integer 5; truth values are written with a capital, as "False".
    EXPECT_EQ(payload_text(payload, "r", "--"), "5.0");
    EXPECT_EQ(payload_text(payload, "b", "--"), "False");
    EXPECT_EQ(payload_text(payload, "n", "--"), "--");
    EXPECT_EQ(payload_text(payload, "absent", "--"), "--");
    EXPECT_EQ(member_map(payload, "m"), (Json{{"k", 1}}));
    // Null and absent both read as an empty map, so callers can look up keys in the result without
    // a check of their own. A value of another kind, here a string, throws.
    EXPECT_EQ(member_map(payload, "n"), Json::object());
    EXPECT_EQ(member_map(payload, "absent"), Json::object());
    EXPECT_THROW(member_map(payload, "s"), std::invalid_argument);
}

}  // namespace
}  // namespace quillmont::desktop
