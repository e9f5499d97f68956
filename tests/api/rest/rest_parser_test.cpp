#include "api/rest/rest_parser.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../fuzz/rest_parser_fuzz.hpp"
#include "api/errors.hpp"
#include "api/records.hpp"
#include "common/json_file.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

Json j(const char* text) { return Json::parse(text); }

constexpr auto kNone = std::nullopt;

// ---- Coercions ------------------------------------------------------------------------

// Every JSON kind through every scalar coercion at once; a row is one input.
struct CoercionCase {
    const char* json;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
    std::optional<std::string> string;
    std::optional<bool> boolean;
};

TEST(RestCoercion, EveryKindThroughEveryScalarCoercion) {
    const CoercionCase cases[] = {
        {"null", kNone, kNone, kNone, kNone},
        {"true", kNone, kNone, "True", true},
        {"false", kNone, kNone, "False", false},
        {"7", 7.0, 7, "7", true},
        {"0", 0.0, 0, "0", false},
        {"-12", -12.0, -12, "-12", true},
        {"2.0", 2.0, 2, "2.0", true},
        {"0.0", 0.0, 0, "0.0", false},
        {"3.5", 3.5, 4, "3.5", true},
        {"2.5", 2.5, 2, "2.5", true},
        {"1e-05", 1e-05, 0, "1e-05", true},
        {"1e16", 1e16, 10000000000000000, "1e+16", true},
        {"18446744073709551615", 18446744073709551615.0, kNone, "18446744073709551615", true},
        {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
         "-9223372036854775808", true},
        {"123456789012345678901234567890", 1.2345678901234568e29, kNone, "1.2345678901234568e+29", true},
        {R"("57.3 C")", 57.3, 57, "57.3 C", kNone},
        {R"("-12")", -12.0, -12, "-12", kNone},
        {R"("fan 3, 75%")", 3.0, 3, "fan 3, 75%", kNone},
        {R"("--5")", -5.0, -5, "--5", kNone},
        {R"("+5")", 5.0, 5, "+5", kNone},
        {R"("1e3")", 1.0, 1, "1e3", kNone},
        {R"(".75")", 75.0, 75, ".75", kNone},
        {R"("1,234")", 1.0, 1, "1,234", kNone},
        {R"("5.")", 5.0, 5, "5.", kNone},
        {R"("- 5")", 5.0, 5, "- 5", kNone},
        {R"("2.5")", 2.5, 2, "2.5", kNone},
        {R"("-0.5")", -0.5, 0, "-0.5", kNone},
        {R"("12.7 rpm")", 12.7, 13, "12.7 rpm", kNone},
        // Decimal digits of every script, mixed too (Arabic-Indic, full-width).
        {R"("\u0663.\u0665 V")", 3.5, 4, "\u0663.\u0665 V", kNone},
        {R"("-\uff15\uff17")", -57.0, -57, "-\uff15\uff17", kNone},
        {R"("1\u0662")", 12.0, 12, "1\u0662", kNone},
        {R"("n/a")", kNone, kNone, "n/a", kNone},
        {R"("")", kNone, kNone, kNone, kNone},
        {R"("  ")", kNone, kNone, kNone, kNone},
        {R"(" abc ")", kNone, kNone, "abc", kNone},
        {R"("\u00a0x\u3000")", kNone, kNone, "x", kNone},  // Unicode blanks are trimmed
        {R"(" TRUE ")", kNone, kNone, "TRUE", true},
        {R"("Off")", kNone, kNone, "Off", false},
        {R"("yes")", kNone, kNone, "yes", true},
        {R"("0")", 0.0, 0, "0", false},
        {R"("1")", 1.0, 1, "1", true},
        {R"("2")", 2.0, 2, "2", kNone},
        {R"("enabled")", kNone, kNone, "enabled", kNone},
        {R"("99999999999999999999")", 1e20, kNone, "99999999999999999999", kNone},
        {"[]", kNone, kNone, "[]", kNone},
        {"[1]", kNone, kNone, "[1]", kNone},
        {R"({"a": 1})", kNone, kNone, R"({"a":1})", kNone},
    };
    for (const CoercionCase& c : cases) {
        const Json value = j(c.json);
        EXPECT_EQ(rest::number(value), c.number) << c.json;
        EXPECT_EQ(rest::integer(value), c.integer) << c.json;
        EXPECT_EQ(rest::string(value), c.string) << c.json;
        EXPECT_EQ(rest::optional_bool(value), c.boolean) << c.json;
    }
}

TEST(RestCoercion, HugeAndNonFiniteValuesAreAbsent) {
    const std::string huge_digits(400, '9');
    EXPECT_EQ(rest::number(Json(huge_digits)), kNone);
    EXPECT_EQ(rest::number(Json("x-" + huge_digits + " V")), kNone);
    // Too small to tell from zero is zero, sign kept.
    const std::optional<double> tiny = rest::number(Json("-0." + std::string(400, '0') + "1"));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 0.0);
    EXPECT_TRUE(std::signbit(*tiny));
    EXPECT_EQ(rest::number(Json(std::numeric_limits<double>::quiet_NaN())), kNone);
    EXPECT_EQ(rest::number(Json(std::numeric_limits<double>::infinity())), kNone);
    EXPECT_EQ(rest::optional_bool(Json(std::numeric_limits<double>::quiet_NaN())), kNone);
    EXPECT_EQ(rest::integer(Json(9.3e18)), kNone);
    EXPECT_EQ(rest::integer(Json(-9.3e18)), kNone);
    EXPECT_EQ(rest::integer(Json(9.2e18)), 9200000000000000000);
}

TEST(RestCoercion, FirstPresentPassesOverMissingAndNullOnly) {
    const Json payload = j(R"({"a": null, "b": "", "c": 5, "z": false})");
    EXPECT_EQ(rest::first_present(payload, {"a", "b", "c"}), "");
    EXPECT_EQ(rest::first_present(payload, {"missing", "a", "c"}), 5);
    EXPECT_EQ(rest::first_present(payload, {"z", "c"}), false);
    EXPECT_TRUE(rest::first_present(payload, {"a", "missing"}).is_null());
    EXPECT_TRUE(rest::first_present(j("[1]"), {"a"}).is_null());
}

TEST(RestCoercion, ContainerCoercions) {
    const Json object = j(R"({"k": 1})");
    EXPECT_EQ(&rest::as_dict(object), &object);
    for (const char* other : {"null", "[1]", "3", R"("x")", "true"}) {
        EXPECT_EQ(rest::as_dict(j(other)), Json::object()) << other;
    }

    const Json mixed = j(R"([{"a": 1}, 3, null, "x", {}])");
    const auto dicts = rest::dict_list(mixed);
    ASSERT_EQ(dicts.size(), 2u);
    EXPECT_EQ(*dicts[0], j(R"({"a": 1})"));
    EXPECT_EQ(*dicts[1], Json::object());
    EXPECT_TRUE(rest::dict_list(object).empty());

    EXPECT_EQ(rest::number_list(j(R"(["1", "x", 2, true, null, "3 V", [4], {"5": 5}])")),
              (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_TRUE(rest::number_list(j(R"("1,2")")).empty());
    EXPECT_TRUE(rest::number_list(object).empty());
    EXPECT_EQ(rest::integer_list(j(R"([1.5, 2.5, "7.49", -0.5, 1e300])")), (std::vector<std::int64_t>{2, 2, 7, 0}));

    EXPECT_EQ(rest::list_get_number({1.0, 2.0}, 1), 2.0);
    EXPECT_EQ(rest::list_get_number({1.0, 2.0}, 2), kNone);
    EXPECT_EQ(rest::list_get_number({}, 0), kNone);
    EXPECT_EQ(rest::list_get_integer({4}, 0), 4);
    EXPECT_EQ(rest::list_get_integer({4}, 1), kNone);

    EXPECT_EQ(rest::ghs_to_ths(j(R"("1234.5")")), 1.2345);
    EXPECT_EQ(rest::ghs_to_ths(j("0")), 0.0);
    EXPECT_EQ(rest::ghs_to_ths(j(R"("n/a")")), kNone);
    EXPECT_EQ(rest::ghs_to_ths(j("false")), kNone);
}

TEST(RestCoercion, TruthTest) {
    for (const char* falsy : {"null", "false", "0", "0.0", R"("")", "[]", "{}"}) {
        EXPECT_FALSE(rest::truthy(j(falsy))) << falsy;
    }
    for (const char* truthy : {"true", "-1", "0.5", R"(" ")", R"("0")", "[0]", R"({"a":null})"}) {
        EXPECT_TRUE(rest::truthy(j(truthy))) << truthy;
    }
}

// ---- Summary and identity -------------------------------------------------------------

TEST(RestSummary, CountersWindowsAndFallbacks) {
    const MinerSummary s = rest::parse_summary(j(R"({
        "sharesAccepted": "120", "sharesRejected": 3, "foundBlocks": null, "blocksFound": 2,
        "hashRate": 2500, "hashRate_1m": "2400.5", "hashRate_10m": 0, "hashRate_1h": 1500,
        "bestSessionDiff": null, "bestDiff": "1.5M", "poolDifficulty": 65536})"));
    EXPECT_EQ(s.accepted_shares, 120);
    EXPECT_EQ(s.rejected_shares, 3);
    EXPECT_EQ(s.found_blocks, 2);
    EXPECT_EQ(s.hashrate_5s_ths, 2.5);
    EXPECT_EQ(s.hashrate_1m_ths, 2.4005);
    EXPECT_EQ(s.hashrate_5m_ths, 0.0);
    EXPECT_EQ(s.hashrate_average_ths, 1.5);
    EXPECT_EQ(s.hashrate_15m_ths, kNone);
    EXPECT_EQ(s.best_share, 1.5);
    EXPECT_EQ(s.work_difficulty, 65536.0);
    EXPECT_EQ(s.stratum_difficulty, 65536.0);

    const MinerSummary zero = rest::parse_summary(j(R"({"foundBlocks": 0, "blocksFound": 2})"));
    EXPECT_EQ(zero.found_blocks, 0);
    EXPECT_EQ(zero.hashrate_5m_ths, kNone);
    EXPECT_EQ(zero.hashrate_average_ths, kNone);
}

TEST(RestSummary, EmptyObjectGivesAnEmptyRecordWithItsRawText) {
    MinerSummary expected;
    expected.raw_response = "{}";
    EXPECT_EQ(rest::parse_summary(Json::object()), expected);

    MinerIdentity identity;
    identity.software_type = "ULVO-OS-VUZIZO";
    identity.cgminer_version = "ULVO-OS-VUZIZO";
    identity.api_version = "rest-v1";
    identity.raw_response = "{}";
    EXPECT_EQ(rest::parse_identity(Json::object()), identity);
    EXPECT_TRUE(rest::parse_chip_telemetry(Json::object()).empty());
    EXPECT_TRUE(rest::parse_pools(Json::object()).empty());
}

TEST(RestIdentity, FieldsAndRawTextInReceivedOrder) {
    const Json payload = j(R"({"version": " v2.4.1 ", "minerModel": "Nano 3S",
        "deviceModel": "other", "ASICModel": "BM1366", "eepromSerial": 12345,
        "macAddr": "", "ethMac": "aa:bb", "name": "caf\u00e9"})");
    const MinerIdentity id = rest::parse_identity(payload);
    EXPECT_EQ(id.product, "Nano 3S");
    EXPECT_EQ(id.model, "Nano 3S");
    EXPECT_EQ(id.hardware_type, "BM1366");
    EXPECT_EQ(id.firmware_version, "v2.4.1");
    EXPECT_EQ(id.build_version, "v2.4.1");
    EXPECT_EQ(id.cgminer_firmware_version, "v2.4.1");
    EXPECT_EQ(id.dna, "12345");
    EXPECT_EQ(id.mac, kNone);  // the empty text ends the search
    EXPECT_EQ(id.raw_response,
              "{\"version\":\" v2.4.1 \",\"minerModel\":\"Nano 3S\",\"deviceModel\":\"other\","
              "\"ASICModel\":\"BM1366\",\"eepromSerial\":12345,\"macAddr\":\"\","
              "\"ethMac\":\"aa:bb\",\"name\":\"caf\xC3\xA9\"}");

    EXPECT_EQ(rest::parse_identity(j(R"({"minerModel": "", "deviceModel": "X"})")).product, kNone);
}

TEST(RestSummary, RejectPercent) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {R"({"sharesRejected": 5, "sharesSubmitted": 200})", 2.5},
        {R"({"sharesRejected": 300, "sharesSubmitted": 200})", 150.0},
        {R"({"sharesRejected": 5, "sharesSubmitted": 0})", kNone},
        {R"({"sharesRejected": 5, "sharesSubmitted": -4})", kNone},
        {R"({"sharesRejected": 5})", kNone},
        {R"({"sharesRejected": true, "sharesSubmitted": 10})", kNone},
        {R"({"sharesRejected": "1 rej", "sharesSubmitted": "4"})", 25.0},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(rest::reject_percent(j(json)), expected) << json;
}

// ---- Chips ----------------------------------------------------------------------------

TEST(RestChips, CompactedRowsReadEntriesByTheirPositionInTheBoard) {
    const auto rows = rest::parse_chip_telemetry(j(R"({
        "chipFrequencies": [500, 510, 487.5],
        "boards": ["not a board",
                   {"chipTemps": [60, null, 62], "chipNonces30s": [10, 11, 12],
                    "voltageActual": null, "requestedVoltageMv": 1250},
                   {"chipTemps": [50, "51 C", 52, 53], "chipNonces30s": "none",
                    "voltageActual": "1300"},
                   {"chipNonces30s": [1, 2, 3]}]})"));
    struct Row {
        std::int64_t index, miner, asic;
        double temp;
        std::optional<double> voltage;
        std::optional<std::int64_t> freq, work;
    };
    const Row expected[] = {
        {1, 0, 1, 60.0, 1250.0, 500, 10},    {2, 0, 2, 62.0, 1250.0, 510, 11},    {3, 1, 1, 50.0, 1300.0, 500, kNone},
        {4, 1, 2, 51.0, 1300.0, 510, kNone}, {5, 1, 3, 52.0, 1300.0, 488, kNone}, {6, 1, 4, 53.0, 1300.0, kNone, kNone},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChipTelemetry& row = rows[i];
        EXPECT_EQ(row.index, expected[i].index) << i;
        EXPECT_EQ(row.miner_index, expected[i].miner) << i;
        EXPECT_EQ(row.asic_index, expected[i].asic) << i;
        EXPECT_EQ(row.temperature_c, expected[i].temp) << i;
        EXPECT_EQ(row.voltage_mv, expected[i].voltage) << i;
        EXPECT_EQ(row.set_frequency_mhz, expected[i].freq) << i;
        EXPECT_EQ(row.current_frequency_mhz, expected[i].freq) << i;
        EXPECT_EQ(row.matching_work, expected[i].work) << i;
        EXPECT_EQ(row.pll_count, kNone) << i;
    }
}

// ---- Pools ----------------------------------------------------------------------------

TEST(RestPools, RowsAndTheirFallbacks) {
    const auto pools = rest::parse_pools(j(R"({"stratum": {"pools": [
        7,
        {"url": "stratum+tcp://a.example:3333", "host": "a-host", "status": " Alive ",
         "quota": "2", "user": "w1", "accepted": 10, "rejected": 1, "stale": 0,
         "poolDifficulty": "512", "stratumActive": false, "connected": true,
         "protocol": " V1 ", "gatewayRunning": "yes", "bestDifficulty": 0, "bestDiff": 5},
        {"host": "", "url": "b.example", "priority": 4, "connected": "yes",
         "bestDifficulty": "9.5"}]}})"));
    ASSERT_EQ(pools.size(), 2u);
    const PoolInfo& a = pools[0];
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(a.priority, 0);
    EXPECT_EQ(a.url, "stratum+tcp://a.example:3333");
    EXPECT_EQ(a.stratum_url, "a-host");
    EXPECT_EQ(a.status, "Alive");
    EXPECT_EQ(a.quota, 2);
    EXPECT_EQ(a.user, "w1");
    EXPECT_EQ(a.accepted, 10);
    EXPECT_EQ(a.rejected, 1);
    EXPECT_EQ(a.stale, 0);
    EXPECT_EQ(a.stratum_difficulty, 512.0);
    EXPECT_EQ(a.stratum_active, false);
    EXPECT_EQ(a.protocol, "V1");
    EXPECT_EQ(a.gateway_running, true);
    EXPECT_EQ(a.best_share, 5.0);
    EXPECT_EQ(a.work_difficulty, kNone);

    const PoolInfo& b = pools[1];
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(b.priority, 4);
    EXPECT_EQ(b.url, "stratum+tcp://b.example");
    EXPECT_EQ(b.stratum_url, "b.example");
    EXPECT_EQ(b.stratum_active, true);
    EXPECT_EQ(b.gateway_running, kNone);
    EXPECT_EQ(b.best_share, 9.5);

    for (const char* no_rows :
         {R"({"stratum": [1]})", R"({"stratum": {"pools": {}}})", R"({"stratum": null})", R"({"stratum": "x"})"}) {
        EXPECT_TRUE(rest::parse_pools(j(no_rows)).empty()) << no_rows;
        EXPECT_TRUE(rest::parse_summary(j(no_rows)).pools.empty()) << no_rows;
    }
}

TEST(RestPools, PoolUrlSchemesAndPorts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"url": "stratum+tcp://x:1", "protocol": "v2", "port": 9})", "stratum+tcp://x:1"},
        {R"({"host": "pool.example", "protocol": "V2", "port": 3334})", "sv2://pool.example:3334"},
        {R"({"host": "pool.example", "protocol": "v1-tls", "port": "443"})", "stratum+tls://pool.example:443"},
        {R"({"url": "pool.example", "protocol": "v3", "port": 0})", "stratum+tcp://pool.example:0"},
        {R"({"url": "pool.example"})", "stratum+tcp://pool.example"},
        {R"({"url": "pool.example", "port": null})", "stratum+tcp://pool.example"},
        {R"({"url": " pool.example ", "port": 3333.5})", "stratum+tcp://pool.example:3334"},
        // An address with its own port keeps it and gets no second one.
        {R"({"url": "pool.example:3333", "port": 3333})", "stratum+tcp://pool.example:3333"},
        {R"({"url": "[fe80::1]:3333", "port": 4444})", "stratum+tcp://[fe80::1]:3333"},
        {R"({"url": "[fe80::1]", "port": 4444})", "stratum+tcp://[fe80::1]:4444"},
        {R"({"url": "fe80::1", "port": 4444})", "stratum+tcp://fe80::1:4444"},
        {R"({"url": "pool.example:", "port": 1})", "stratum+tcp://pool.example::1"},
        // The truth test is on the raw value: blanks win over the host and read as nothing.
        {R"({"url": "  ", "host": "h"})", kNone},
        {R"({"url": "", "host": "h", "port": 1})", "stratum+tcp://h:1"},
        {R"({"url": 0, "host": "h"})", "stratum+tcp://h"},
        {R"({"url": "", "host": null})", kNone},
        {R"({})", kNone},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(rest::pool_url(j(json)), expected) << json;
}

// ---- Telemetry ------------------------------------------------------------------------

struct TemperatureCase {
    const char* json;
    std::optional<double> avg, max;  // absent: the parse fails
};

TEST(RestInfo, ChipTemperatureFallbacks) {
    const TemperatureCase cases[] = {
        {R"({"boards": [{"chipTemps": [60, 62]}, {"chipTemps": [0]}], "tAvg": 1, "tMax": 2})", 122.0 / 3.0, 62.0},
        {R"({"boards": [{"chipTemps": [-5, "x"]}]})", -5.0, -5.0},
        {R"({"tAvg": 55})", 55.0, 55.0},
        {R"({"tMax": "71 C"})", 71.0, 71.0},
        {R"({"temp": 50})", 50.0, 50.0},
        {R"({"tMax": 0, "temp": 48})", 48.0, 0.0},
        {R"({"tAvg": 0, "temp": 47})", 0.0, 47.0},
        {R"({"tAvg": 0})", kNone, kNone},
        {R"({"boards": [{"chipTemps": []}], "temp": "n/a"})", kNone, kNone},
        {R"({"tAvg": true, "tMax": null})", kNone, kNone},
        {R"({})", kNone, kNone},
    };
    for (const TemperatureCase& c : cases) {
        if (!c.avg) {
            try {
                rest::parse_info(j(c.json));
                ADD_FAILURE() << "no error for " << c.json;
            } catch (const VuzizoMalformedResponse& error) {
                EXPECT_STREQ(error.what(), "missing chip temperatures in Ulvo API response");
            }
            continue;
        }
        const MinerStats stats = rest::parse_info(j(c.json));
        EXPECT_DOUBLE_EQ(stats.chip_temp_avg, *c.avg) << c.json;
        EXPECT_EQ(stats.chip_temp_max, *c.max) << c.json;
    }
}

TEST(RestInfo, PowerTelemetryMergesBoards) {
    struct Case {
        const char* json;
        Json expected;
    };
    const Case cases[] = {
        // No board rows: the top-level object unchanged, null values included.
        {R"({"powerTelemetry": {"wallPower": "40 W", "error": null},
             "boards": [3, {"chipTemps": [1]}, {"powerTelemetry": {}}]})",
         j(R"({"wallPower": "40 W", "error": null})")},
        {R"({"boards": [{"powerTelemetry": 5}]})", Json::object()},
        {R"({"powerTelemetry": {"wallPower": 99, "error": 3, "voltageCommand": null},
             "boards": [{"powerTelemetry": {"wallPower": 30, "outputVoltage": 12100,
                                            "outputCurrent": 600, "error": 0,
                                            "voltageCommand": 0}},
                        {"powerTelemetry": {"wallPower": "35", "outputVoltage": 11900,
                                            "outputCurrent": -1, "error": 0,
                                            "minimumVoltage": "E12"}}]})",
         j(R"({"wallPower": 65.0, "error": 3, "voltageCommand": null, "outputCurrent": 600.0,
               "outputVoltage": 12000.0, "minimumVoltage": "E12"})")},
        {R"({"boards": [{"powerTelemetry": {"error": 0, "voltageCommand": 0, "wallPower": 0}},
                        {"powerTelemetry": {"error": 7, "maximumVoltage": 0}}]})",
         j(R"({"error": 7, "voltageCommand": 0})")},
    };
    for (const Case& c : cases) {
        const Json merged = rest::power_telemetry(j(c.json));
        EXPECT_EQ(merged, c.expected) << c.json << " gave " << merged.dump();
    }
}

TEST(RestInfo, RailUnitsAreRecognisedBySize) {
    struct Case {
        Json value;
        std::optional<double> watts, volts, amps;
    };
    const Case cases[] = {
        {12100, 12100.0, 12.1, 12.1}, {1000, 1000.0, 100.0, 10.0}, {2500, 2500.0, 2.5, 2.5},
        {250, 250.0, 25.0, 2.5},      {121, 121.0, 12.1, 1.21},    {100, 100.0, 10.0, 100.0},
        {80, 80.0, 80.0, 80.0},       {12.1, 12.1, 12.1, 12.1},    {"25 A", 25.0, 25.0, 25.0},
        {0, kNone, kNone, kNone},     {-3, kNone, kNone, kNone},   {nullptr, kNone, kNone, kNone},
        {true, kNone, kNone, kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rest::normalize_power_watts(c.value), c.watts) << c.value.dump();
        const auto volts = rest::normalize_voltage_v(c.value);
        const auto amps = rest::normalize_current_a(c.value);
        ASSERT_EQ(volts.has_value(), c.volts.has_value()) << c.value.dump();
        ASSERT_EQ(amps.has_value(), c.amps.has_value()) << c.value.dump();
        if (volts) {
            EXPECT_DOUBLE_EQ(*volts, *c.volts) << c.value.dump();
        }
        if (amps) {
            EXPECT_DOUBLE_EQ(*amps, *c.amps) << c.value.dump();
        }
    }
}

TEST(RestInfo, FrequencyProfileText) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({})", kNone},
        {R"({"chipFrequencies": []})", kNone},
        {R"({"chipFrequencies": ["x", null]})", kNone},
        {R"({"chipFrequencies": [500, 512.5, "525 MHz"]})", "500 512 525"},
        {R"({"chipFrequencies": [-0.4, 513.5, 1e20]})", "0 514 100000000000000000000"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(rest::frequency_profile(j(json)), expected) << json;
    }
}

TEST(RestInfo, FullReadingFromTheInfoObject) {
    const std::string text = test::read_text(test::data_path("rest-system-info.json"));
    const Json payload = j(text.c_str());
    const MinerStats s = rest::parse_info(payload);
    EXPECT_DOUBLE_EQ(s.chip_temp_avg, (61.5 + 63.0 + 60.25 + 64.0) / 4.0);
    EXPECT_EQ(s.chip_temp_max, 64.0);
    EXPECT_EQ(s.exhaust_temperature, 41.5);
    EXPECT_EQ(s.fan_percent, 64);
    EXPECT_EQ(s.fan_rpm, 5120);
    EXPECT_EQ(s.hashrate_ths, 6.123);
    EXPECT_EQ(s.hashrate_live_ths, 6.123);
    EXPECT_EQ(s.hashrate_5s_ths, kNone);
    EXPECT_EQ(s.hashrate_1m_ths, 6.0);
    EXPECT_EQ(s.hashrate_5m_ths, 5.9);
    EXPECT_EQ(s.hashrate_average_ths, 5.9);
    EXPECT_EQ(s.hashrate_15m_ths, kNone);
    EXPECT_EQ(s.hash_error_percent, 0.5);
    EXPECT_EQ(s.frequency_mhz, 525.0);
    EXPECT_EQ(s.frequency_profile, "525 525 530 520");
    EXPECT_EQ(s.power_watts, 71.5);
    EXPECT_EQ(s.rail_power_watts, 71.5);
    EXPECT_DOUBLE_EQ(*s.rail_voltage_v, 12.05);
    EXPECT_DOUBLE_EQ(*s.rail_current_a, 5.95);
    EXPECT_EQ(s.power_error_code, 0);
    EXPECT_EQ(s.voltage_command_mv, 12000);
    EXPECT_EQ(s.power_min_voltage_mv, 11000);
    EXPECT_EQ(s.power_max_voltage_mv, 13000);
    EXPECT_EQ(s.elapsed_seconds, 86400);
    EXPECT_EQ(s.accepted_shares, 1990);
    EXPECT_EQ(s.rejected_shares, 10);
    EXPECT_EQ(s.found_blocks, 0);
    EXPECT_EQ(s.best_share, 123456789.0);
    EXPECT_EQ(s.work_difficulty, 4096.0);
    EXPECT_EQ(s.stratum_difficulty, 4096.0);
    EXPECT_EQ(s.pll_profile, kNone);
    EXPECT_EQ(s.work_mode, kNone);
    EXPECT_EQ(s.network_difficulty, kNone);
    ASSERT_EQ(s.chip_telemetry.size(), 4u);
    EXPECT_EQ(s.chip_telemetry[3].miner_index, 1);
    EXPECT_EQ(s.chip_telemetry[3].set_frequency_mhz, 525);
    ASSERT_EQ(s.pools.size(), 2u);
    EXPECT_EQ(s.pools[1].url, "stratum+tls://backup.example.net:443");
    EXPECT_EQ(s.raw_response, json_compact(payload));
    EXPECT_EQ(s.raw_response.find("\": "), std::string::npos);
    EXPECT_EQ(s.raw_response.find('\n'), std::string::npos);
    EXPECT_EQ(Json::parse(s.raw_response), payload);

    // The same object for the summary: the counters agree.
    const MinerSummary summary = rest::parse_summary(payload);
    EXPECT_EQ(summary.accepted_shares, s.accepted_shares);
    EXPECT_EQ(summary.hashrate_5s_ths, s.hashrate_ths);
    EXPECT_EQ(summary.pools, s.pools);
}

TEST(RestInfo, FanPowerAndCounterFallbacks) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> fan;
        std::optional<double> power, avg_rate;
    };
    const Case cases[] = {
        {R"({"temp": 50, "fanspeed": "", "manualFanSpeed": 40})", kNone, kNone, kNone},
        {R"({"temp": 50, "fanspeed": null, "manualFanSpeed": 40})", 40, kNone, kNone},
        {R"({"temp": 50, "fanDuty": "55.5%"})", 56, kNone, kNone},
        {R"({"temp": 50, "power": 0, "hashRate_10m": 0, "hashRate_1h": 980,
             "boards": [{"powerTelemetry": {"wallPower": 30}},
                        {"powerTelemetry": {"wallPower": 35}}]})",
         kNone, 65.0, 0.98},
        {R"({"temp": 50, "power": -1, "powerTelemetry": {"wallPower": 20}})", kNone, -1.0, kNone},
        {R"({"temp": 50, "power": "n/a", "powerTelemetry": {"wallPower": 20}})", kNone, 20.0, kNone},
    };
    for (const Case& c : cases) {
        const MinerStats stats = rest::parse_info(j(c.json));
        EXPECT_EQ(stats.fan_percent, c.fan) << c.json;
        EXPECT_EQ(stats.power_watts, c.power) << c.json;
        EXPECT_EQ(stats.hashrate_average_ths, c.avg_rate) << c.json;
    }
    const MinerStats merged = rest::parse_info(j(R"({"temp": 50,
        "boards": [{"powerTelemetry": {"outputCurrent": 600, "error": "E12"}},
                   {"powerTelemetry": {"outputCurrent": 600, "error": 0}}]})"));
    EXPECT_DOUBLE_EQ(*merged.rail_current_a, 1.2);  // summed first, then read as mA
    EXPECT_EQ(merged.power_error_code, 12);
    EXPECT_EQ(merged.rail_power_watts, kNone);
}

// ---- Seeds of the fuzz target ---------------------------------------------------------

TEST(RestParserFuzzSeeds, EverySeedParsesWithoutBreakingAnInvariant) {
    const std::filesystem::path corpus =
        std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / "../../fuzz/corpus/rest_parser";
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = test::read_text(entry.path());
        EXPECT_NO_THROW(fuzz::exercise_rest_parsers(bytes)) << entry.path();
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace quillmont
