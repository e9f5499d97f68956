/*
 * Pins the behaviour of the record types that carry miner data: how they are built, which values
 * start absent, how they turn into Json maps, and how they compare. Field maps are checked against
 * published key lists, in order, so a field added, renamed or moved in a record must be changed
 * there too. Further tests cover the values derived from a record, such as the chip selections,
 * the displayed hashrate and the one-line capability summary. The last one covers the error types
 * and their nesting.
 */
#include "api/records.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "foundation/settings.hpp"
#include "support/published_lists.hpp"

namespace quillmont {
namespace {

// Required fields have no way around them.
static_assert(!std::is_default_constructible_v<MinerStats>);
static_assert(!std::is_default_constructible_v<ChipTelemetry>);
static_assert(!std::is_default_constructible_v<PoolInfo>);
static_assert(!std::is_default_constructible_v<ApiCommandResult>);
static_assert(!std::is_default_constructible_v<MinerCapabilities>);
// A result needs its raw response as well as the flag and the message, so a caller cannot forget
// it.
static_assert(!std::is_constructible_v<ApiCommandResult, bool, std::string>);
static_assert(!std::is_constructible_v<ChipTelemetry, std::int64_t, std::int64_t>);
// A summary and an identity have no required fields and may start out empty.
static_assert(std::is_default_constructible_v<MinerSummary>);
static_assert(std::is_default_constructible_v<MinerIdentity>);

using test::key_list;

// Fills the lists of one record and inspects the other, which would show any list shared between
// them.
TEST(MinerRecords, MinimalStatsHasEverythingElseAbsentAndItsOwnLists) {
    // The two clock readings enclose both constructions, so the automatic timestamp can be checked
    // without knowing its exact value.
    const RecordTime before = record_time_now();
    MinerStats a(61.5, 70.25);
    MinerStats b(1.0, 2.0);
    const RecordTime after = record_time_now();

    a.chip_telemetry.emplace_back(1, 0, 1);
    a.pools.emplace_back(0);
    EXPECT_TRUE(b.chip_telemetry.empty());
    EXPECT_TRUE(b.pools.empty());
    EXPECT_TRUE(b.raw_response.empty());
    EXPECT_GE(b.timestamp, before);
    EXPECT_LE(b.timestamp, after);

    const Json map = field_map(b);
    ASSERT_EQ(key_list(map), test::miner_stats_fields());
    for (const auto& [key, value] : map.items()) {
        // These six are set by the constructor or start as an empty list or text, so they are
        // never null in a fresh record. A new field with a non-null default has to be added here.
        if (key == "chip_temp_avg" || key == "chip_temp_max" || key == "chip_telemetry" || key == "pools" ||
            key == "raw_response" || key == "timestamp") {
            continue;
        }
        EXPECT_TRUE(value.is_null()) << key;
    }
    EXPECT_EQ(map["chip_temp_avg"], 1.0);
    EXPECT_EQ(map["chip_telemetry"], Json::array());
    EXPECT_EQ(map["raw_response"], "");

    MinerSummary s1;
    MinerSummary s2;
    s1.pools.emplace_back(2);
    EXPECT_TRUE(s2.pools.empty());
}

// A reading and a setting never share a name: "core_voltage_mv" is the voltage the owner
// asks for, so the miner's own report of it would take another name. The settings keys
// are those the settings file holds, the miner admin password's besides.
TEST(MinerRecords, NoReadingOrSnapshotKeyIsASettingsKey) {
    std::vector<std::string> settings_keys = key_list(AppSettings().model_dump());
    settings_keys.emplace_back("miner_admin_password");
    // Guards the search below: if the dump lost its keys, no reading could clash and the test
    // would pass without checking anything.
    ASSERT_NE(std::find(settings_keys.begin(), settings_keys.end(), "core_voltage_mv"), settings_keys.end());
    std::vector<std::string> readings = test::miner_stats_fields();
    for (const std::vector<std::string>* more : {&test::miner_summary_fields(), &test::snapshot_stats_keys()})
        readings.insert(readings.end(), more->begin(), more->end());
    // The keys a real record yields are added too, so the check does not rest on the published
    // lists alone.
    for (const std::string& key : key_list(field_map(MinerStats(1.0, 2.0)))) readings.push_back(key);
    for (const std::string& reading : readings)
        EXPECT_EQ(std::find(settings_keys.begin(), settings_keys.end(), reading), settings_keys.end()) << reading;
}

TEST(MinerRecords, FieldMapsKeepDeclarationOrderAndNestRecords) {
    PoolInfo pool(2);
    pool.url = "stratum+tcp://pool:3333";
    pool.stratum_active = false;
    pool.best_share = 1.5;
    const Json pool_map = field_map(pool);
    EXPECT_EQ(key_list(pool_map), test::pool_info_fields());
    EXPECT_EQ(pool_map["index"], 2);
    EXPECT_EQ(pool_map["stratum_active"], false);  // false is a value, not absent
    EXPECT_TRUE(pool_map["status"].is_null());

    ChipTelemetry chip(3, 1, 2);
    // Zero is a reading like any other in the map and must not turn into null.
    chip.temperature_c = 0.0;
    const Json chip_map = field_map(chip);
    EXPECT_EQ(key_list(chip_map), test::chip_telemetry_fields());
    EXPECT_EQ(chip_map["temperature_c"], 0.0);

    MinerStats stats(60.0, 65.0);
    stats.chip_telemetry = {chip};
    stats.pools = {pool};
    const Json stats_map = stats;  // through the nlohmann conversion
    EXPECT_EQ(stats_map["chip_telemetry"][0], chip_map);
    EXPECT_EQ(stats_map["pools"][0], pool_map);
    EXPECT_EQ(key_list(stats_map), test::miner_stats_fields());

    EXPECT_EQ(key_list(field_map(MinerSummary{})), test::miner_summary_fields());
    // The identity and the capabilities are pinned by their number of keys only. A new field must
    // raise the count, while a renamed one passes here.
    EXPECT_EQ(key_list(field_map(MinerIdentity{})).size(), 12u);
    EXPECT_EQ(key_list(field_map(MinerCapabilities("x"))).size(), 26u);
    EXPECT_EQ(field_map(ApiCommandResult(false, "no", "")),
              Json::parse(R"({"success":false,"message":"no","raw_response":""})"));
}

TEST(MinerRecords, TimestampPrintsAsLocalTimeWithMicrosecondsWhenPresent) {
    const RecordTime whole{std::chrono::seconds(1700000000)};
    const std::string text = format_record_time(whole);
    // Ten characters of date, the T and eight of time make 19. The digits depend on the local time
    // zone, so only the length and the separator are checked.
    ASSERT_EQ(text.size(), 19u);
    EXPECT_EQ(text[10], 'T');
    // The fraction is padded to six digits, so 42 microseconds print as .000042, while a whole
    // second prints no fraction at all.
    EXPECT_EQ(format_record_time(whole + std::chrono::microseconds(42)), text + ".000042");
}

TEST(MinerRecords, EqualityComparesEveryField) {
    MinerStats a(50.0, 55.0);
    // The copy takes over the timestamp as well, so the two start out equal whatever the clock
    // does.
    MinerStats b = a;
    EXPECT_EQ(a, b);
    b.pools.emplace_back(0);
    EXPECT_NE(a, b);
    PoolInfo p(1);
    PoolInfo q(1);
    // An explicit false must differ from what a fresh pool holds, or a change to it would go
    // unnoticed in a comparison.
    q.stratum_active = false;
    EXPECT_NE(p, q);
}

// Builds a chip whose index also serves as its third constructor argument. Work left out stays
// absent, which is not the same as zero work.
ChipTelemetry chip_with(std::int64_t index, std::optional<double> temp,
                        std::optional<std::int64_t> work = std::nullopt) {
    ChipTelemetry chip(index, 0, index);
    chip.temperature_c = temp;
    chip.matching_work = work;
    return chip;
}

TEST(MinerStatsViews, ChipSelectionsRankZeroReadingsLastAndKeepTheEarliestOnTies) {
    // The average is above the maximum on purpose: with no chips listed the answer is 60.0, the
    // larger of the two, and not simply the maximum field.
    MinerStats stats(60.0, 58.0);
    EXPECT_EQ(stats.hottest_chip_temperature(), 60.0);
    EXPECT_FALSE(stats.hottest_chip());
    EXPECT_FALSE(stats.coolest_chip());
    EXPECT_FALSE(stats.lowest_work_chip());

    // Chips 2 and 4 tie at 70.0, chips 5 and 6 at 40.0, and chips 3 and 4 at 3 units of work; the
    // earlier one wins each time. Chip 1 reads 0.0 but is not the coolest, and chips 5 and 6
    // report no work and so cannot have the lowest.
    stats.chip_telemetry = {chip_with(1, 0.0, 7),  chip_with(2, 70.0, 5), chip_with(3, std::nullopt, 3),
                            chip_with(4, 70.0, 3), chip_with(5, 40.0),    chip_with(6, 40.0)};
    EXPECT_EQ(stats.hottest_chip()->index, 2);
    EXPECT_EQ(stats.coolest_chip()->index, 5);
    EXPECT_EQ(stats.lowest_work_chip()->index, 3);

    // A lone zero reading still counts.
    stats.chip_telemetry = {chip_with(1, std::nullopt), chip_with(2, 0.0)};
    // An absent temperature takes no part, so the zero reading wins both selections as the only
    // candidate.
    EXPECT_EQ(stats.hottest_chip()->index, 2);
    EXPECT_EQ(stats.coolest_chip()->index, 2);
    // Negative readings beat the zero rank for the hottest only when above -999.
    stats.chip_telemetry = {chip_with(1, 0.0), chip_with(2, -10.0)};
    EXPECT_EQ(stats.hottest_chip()->index, 2);
    // The zero reading loses at this end too, so chip 2 is both the hottest and the coolest.
    EXPECT_EQ(stats.coolest_chip()->index, 2);
}

TEST(MinerStatsViews, DisplayHashratePrefersNonZeroShortWindows) {
    // The live rate comes first, then the five-second one, then the overall one, and a zero is
    // passed over like an absent value. At the end of the chain zero and absent stay apart: three
    // zeros give 0.0, three absent rates give nothing.
    struct Case {
        std::optional<double> live, five, overall, expected;
    };
    const Case cases[] = {
        {1.5, 2.0, 3.0, 1.5},
        {0.0, 2.0, 3.0, 2.0},
        {std::nullopt, 0.0, 3.0, 3.0},
        {0.0, 0.0, 0.0, 0.0},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        MinerStats stats(50.0, 50.0);
        stats.hashrate_live_ths = c.live;
        stats.hashrate_5s_ths = c.five;
        stats.hashrate_ths = c.overall;
        EXPECT_EQ(stats.display_hashrate_ths(), c.expected);
    }
}

TEST(MinerCapabilitiesSummary, OneLineWithPlaceholders) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*edit)(MinerCapabilities&);
        const char* expected;
    };
    const Case cases[] = {
        {"fresh", [](MinerCapabilities&) {},
         "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3 flags=led write_auth=none"},
        {"all flags off", [](MinerCapabilities& c) { c.supports_led = false; },
         "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3 flags=none write_auth=none"},
        {"all worded flags on, pool editing never shows",
         [](MinerCapabilities& c) {
             // The order of the words in the expected text is fixed by summary() and not by these
             // assignments. The led flag appears without being set because a fresh record has it
             // on.
             c.supports_direct_voltage_control = c.supports_unsafe_lab_mode = true;
             c.supports_persistent_profile = c.supports_rest_writes = true;
             c.supports_rest_history = c.supports_audio = c.supports_stratum_v2 = true;
             c.supports_multipool = c.supports_core_voltage = true;
             c.supports_per_chip_frequency = true;
         },
         "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3 "
         "flags=per-chip-frequency,core-voltage,multipool,stratum-v2,led,audio,history,"
         "rest-writes,persistent-profile,unsafe-lab,direct-voltage write_auth=none"},
        {"only one frequency limit",
         [](MinerCapabilities& c) {
             // A range needs both of its ends: a minimum frequency alone and a maximum voltage
             // alone each print as two dashes.
             c.min_frequency_mhz = 400;
             c.max_voltage_mv = 3800;
         },
         "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3 flags=led write_auth=none"},
        {"zero limits are present",
         [](MinerCapabilities& c) {
             // Limits are tested for presence and not for being non-zero, so a pair of zeros
             // prints as 0-0.
             c.min_frequency_mhz = c.max_frequency_mhz = 0;
             c.min_voltage_mv = c.max_voltage_mv = 0;
         },
         "vuzizo-tcp unknown fw=-- chips=-- freq=0-0 MHz voltage=0-0 mV pools=3 flags=led "
         "write_auth=none"},
        {"empty texts and zero chips",
         [](MinerCapabilities& c) {
             // Here empty counts as absent: the model prints as unknown, the firmware and the zero
             // chip count as dashes, and the write authentication as none.
             c.model = "";
             c.firmware_version = "";
             c.asic_count = 0;
             c.rest_write_auth = "";
         },
         "vuzizo-tcp unknown fw=-- chips=-- freq=-- voltage=-- pools=3 flags=led write_auth=none"},
        {"filled",
         [](MinerCapabilities& c) {
             c.api_mode = "ulvo-rest";
             c.model = "Nano 3S";
             c.firmware_version = "2.1.0";
             c.asic_count = 6;
             c.min_frequency_mhz = 300;
             c.max_frequency_mhz = 1195;
             c.min_voltage_mv = 3300;
             c.max_voltage_mv = 3800;
             // Unlike the chip count, a zero here is printed as it is.
             c.pool_slots = 0;
             c.supports_audio = true;
             c.rest_write_auth = "basic";
         },
         "ulvo-rest Nano 3S fw=2.1.0 chips=6 freq=300-1195 MHz voltage=3300-3800 mV pools=0 "
         "flags=led,audio write_auth=basic"},
        {"empty api mode keeps the separating space", [](MinerCapabilities& c) { c.api_mode = ""; },
         " unknown fw=-- chips=-- freq=-- voltage=-- pools=3 flags=led write_auth=none"},
    };
    for (const Case& c : cases) {
        // Each row edits a fresh record, so it states only what differs from the defaults and no
        // edit leaks into the next row.
        MinerCapabilities caps("vuzizo-tcp");
        c.edit(caps);
        EXPECT_EQ(caps.summary(), c.expected) << c.name;
    }
}

TEST(MinerCapabilitiesSummary, FreshRecordDefaults) {
    const MinerCapabilities caps("vuzizo-tcp");
    EXPECT_EQ(caps.pool_slots, 3);
    // Pool editing is on by default yet has no word in the summary, which is why the row with the
    // led off expects flags=none.
    EXPECT_TRUE(caps.supports_pool_editing);
    EXPECT_TRUE(caps.supports_led);
    EXPECT_FALSE(caps.supports_rest_writes);
    // This tests that the value is absent, not that its text is empty.
    EXPECT_FALSE(caps.rest_write_auth);
}

TEST(MinerApiErrors, BothKindsAreApiErrorsAndInvalidValuesAreNot) {
    EXPECT_THROW(throw VuzizoConnectionError("down"), VuzizoApiError);
    EXPECT_THROW(throw VuzizoMalformedResponse("bad"), VuzizoApiError);
    static_assert(std::is_base_of_v<std::runtime_error, VuzizoApiError>);
    // A handler for API errors therefore lets an invalid argument pass through.
    static_assert(!std::is_base_of_v<VuzizoApiError, std::invalid_argument>);
    // A malformed response is not a kind of connection error, so code that catches only the latter
    // does not take a bad reply for an offline miner.
    static_assert(!std::is_base_of_v<VuzizoConnectionError, VuzizoMalformedResponse>);
    try {
        try {
            throw std::runtime_error("socket closed");
        } catch (...) {
            // This has to run inside the handler, where the socket error is still the current
            // exception and can be stored within the new one.
            std::throw_with_nested(VuzizoConnectionError("could not communicate"));
        }
    } catch (const VuzizoApiError& error) {
        EXPECT_STREQ(error.what(), "could not communicate");
        // The reference keeps the thrown object whole; a copy of the base type would lose the
        // nested part. With nothing nested the call would simply return and the expectation would
        // fail.
        EXPECT_THROW(std::rethrow_if_nested(error), std::runtime_error);
    }
}

}  // namespace
}  // namespace quillmont
