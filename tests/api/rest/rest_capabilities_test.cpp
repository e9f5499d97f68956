#include "api/rest/rest_capabilities.hpp"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmont::rest {
namespace {

Json obj(const char* text) { return Json::parse(text); }

TEST(RestCapabilities, FirmwareThatSaysNothing) {
    const MinerCapabilities caps = parse_capabilities(Json::object(), std::nullopt);
    EXPECT_EQ(caps.api_mode, "ulvo-rest");
    EXPECT_EQ(caps.model, std::nullopt);
    EXPECT_EQ(caps.firmware_version, std::nullopt);
    EXPECT_EQ(caps.asic_model, std::nullopt);
    EXPECT_EQ(caps.asic_count, std::nullopt);
    EXPECT_EQ(caps.min_frequency_mhz, std::nullopt);
    EXPECT_EQ(caps.max_voltage_mv, std::nullopt);
    EXPECT_EQ(caps.safe_frequency_max_mhz, std::nullopt);
    EXPECT_EQ(caps.safe_voltage_max_mv, std::nullopt);
    EXPECT_EQ(caps.rest_write_auth, std::nullopt);
    EXPECT_EQ(caps.pool_slots, 8);
    EXPECT_TRUE(caps.supports_per_chip_frequency);
    EXPECT_TRUE(caps.supports_pool_editing);
    EXPECT_TRUE(caps.supports_multipool);
    EXPECT_TRUE(caps.supports_stratum_v2);
    EXPECT_TRUE(caps.supports_rest_writes);
    EXPECT_FALSE(caps.supports_core_voltage);
    EXPECT_FALSE(caps.supports_led);
    EXPECT_FALSE(caps.supports_audio);
    EXPECT_FALSE(caps.supports_rest_history);
    EXPECT_FALSE(caps.supports_persistent_profile);
    EXPECT_FALSE(caps.supports_unsafe_lab_mode);
    EXPECT_FALSE(caps.supports_direct_voltage_control);
    EXPECT_EQ(caps.raw_response, R"({"asic":{},"info":{}})");
    EXPECT_EQ(parse_capabilities(Json::object(), Json::object()), caps);

    EXPECT_EQ(capabilities_text(Json::object(), std::nullopt),
              "api=ulvo-rest pools_visible=8 supports_per_chip_freq=True "
              "supports_core_voltage=False supports_multipool=True supports_stratum_v2=True "
              "supports_led=False supports_rest_history=False supports_rest_writes=True "
              "supports_persistent_profile=False supports_unsafe_lab_mode=False "
              "supports_direct_voltage_control=False");
}

TEST(RestCapabilities, RawResponseSortsKeysAtEveryDepth) {
    const Json info = obj(R"({"zeta":1,"alpha":{"y":[{"b":2,"a":1}],"x":"\u00e9"},"led":null})");
    const MinerCapabilities caps = parse_capabilities(info, obj(R"({"m":1,"B":2})"));
    EXPECT_EQ(caps.raw_response,
              "{\"asic\":{\"B\":2,\"m\":1},\"info\":{\"alpha\":{\"x\":\"\u00e9\",\"y\":[{\"a\":1,"
              "\"b\":2}]},\"led\":null,\"zeta\":1}}");
}

TEST(RestCapabilities, ApiFlavourAndItsDefaults) {
    struct Case {
        const char* info;
        const char* asic;
        const char* mode;
        bool rest_writes;
    };
    const Case cases[] = {
        {R"({})", R"({"apiMode":"vuzizo-orvix-lite"})", "vuzizo-orvix-rest", false},
        {R"({"apiMode":"Vuzizo-Orvix"})", R"({})", "ulvo-rest", true},
        {R"({"apiMode":""})", R"({"apiMode":"vuzizo-orvix"})", "vuzizo-orvix-rest", false},
        {R"({"api_mode":" vuzizo-orvix-x "})", R"({})", "vuzizo-orvix-rest", false},
        {R"({"apiMode":"ulvo"})", R"({"apiMode":"vuzizo-orvix"})", "ulvo-rest", true},
        {R"({"apiMode":"vuzizo-orvix","supportsRestWrites":"yes"})", R"({})", "vuzizo-orvix-rest", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info + std::string(" / ") + c.asic);
        const MinerCapabilities caps = parse_capabilities(obj(c.info), obj(c.asic));
        EXPECT_EQ(caps.api_mode, c.mode);
        EXPECT_EQ(caps.supports_rest_writes, c.rest_writes);
        const bool orvix = std::string(c.mode) == "vuzizo-orvix-rest";
        EXPECT_EQ(caps.supports_multipool, !orvix);
        EXPECT_EQ(caps.supports_stratum_v2, !orvix);
    }
}

TEST(RestCapabilities, FeatureFlagLookup) {
    struct Case {
        const char* info;
        const char* asic;
        bool expected;
    };
    const Case cases[] = {
        {R"({"supportsRestWrites":"no"})", R"({})", false},
        {R"({"supportsRestWrites":false})", R"({"supportsRestWrites":true})", false},
        {R"({"supportsRestWrites":"enabled"})", R"({"supportsRestWrites":"enabled"})", true},
        {R"({"supportsRestWrites":[1]})", R"({"supportsRestWrites":0})", false},
        {R"({"supportsRestWrites":null})", R"({"supportsRestWrites":"OFF"})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_capabilities(obj(c.info), obj(c.asic)).supports_rest_writes, c.expected)
            << c.info << " / " << c.asic;
        EXPECT_EQ(feature_enabled(obj(c.info), obj(c.asic), "supportsRestWrites", true), c.expected);
    }
}

TEST(RestCapabilities, LedFlagInRecordAndReport) {
    const Json led_only = obj(R"({"led":{"r":1}})");
    EXPECT_TRUE(parse_capabilities(led_only, std::nullopt).supports_led);
    const Json led_off = obj(R"({"led":{},"supportsLed":false})");
    EXPECT_FALSE(parse_capabilities(led_off, std::nullopt).supports_led);
    EXPECT_NE(capabilities_text(led_off, std::nullopt).find("supports_led=True"), std::string::npos);
}

TEST(RestCapabilities, PoolSlots) {
    const auto rows = [](int n) {
        Json pools = Json::array();
        for (int i = 0; i < n; ++i) pools.push_back(Json{{"url", "p"}});
        pools.push_back(3);  // not a row
        return pools;
    };
    struct Case {
        Json slots;  // null: not stated
        int rows;
        std::int64_t expected;
    };
    const Case cases[] = {
        {4, 6, 4}, {0, 2, 8}, {nullptr, 10, 10}, {"3 slots", 0, 3}, {-2, 0, 8}, {nullptr, 0, 8}, {"many", 9, 9},
    };
    for (const Case& c : cases) {
        Json info = {{"stratum", {{"pools", rows(c.rows)}}}};
        if (!c.slots.is_null()) info["poolSlots"] = c.slots;
        EXPECT_EQ(parse_capabilities(info, std::nullopt).pool_slots, c.expected) << info.dump();
        EXPECT_EQ(pool_slot_count(info, Json::object()), c.expected);
    }
    EXPECT_EQ(pool_slot_count(Json::object(), obj(R"({"poolSlots":5})")), 5);
    EXPECT_EQ(pool_slot_count(Json::object(), Json::object(), 12), 12);
    EXPECT_EQ(pool_slot_count(obj(R"({"stratum":[]})"), Json::object()), 8);
}

TEST(RestCapabilities, CoreVoltageSupport) {
    struct Case {
        const char* info;
        const char* asic;
        bool expected;
    };
    const Case cases[] = {
        {R"({"supportsCoreVoltage":false,"coreVoltage":3600})", R"({})", true},
        {R"({"supportsCoreVoltage":"false","coreVoltage":3600})", R"({})", false},
        {R"({})", R"({"minVoltage":3100})", true},
        {R"({"minVoltage":null})", R"({})", true},
        {R"({"supportsCoreVoltage":0})", R"({"supportsCoreVoltage":"yes"})", true},
        {R"({"maxVoltage":3900})", R"({})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_capabilities(obj(c.info), obj(c.asic)).supports_core_voltage, c.expected)
            << c.info << " / " << c.asic;
    }
}

TEST(RestCapabilities, LimitsAndIdentityFallbacks) {
    const MinerCapabilities caps =
        parse_capabilities(obj(R"({"asicCount":0,"minVoltage":3000,"minCoreVoltage":1,"maxVoltage":"3800 mV",
                "safeFrequencyMax":0,"ASICModel":"","deviceModel":"Nano 3S","version":" v2 ",
                "restWriteAuth":null,"rest_write_auth":" Basic "})"),
                           obj(R"({"asicCount":1,"minVoltage":3150,"minCoreVoltage":3050,"maxCoreVoltage":3700,
                "safeFrequencyMax":"600 MHz","ASICModel":"BM1368","minFrequency":"400",
                "maxFrequency":800.5})"));
    EXPECT_EQ(caps.asic_count, 1);
    EXPECT_EQ(caps.min_voltage_mv, 3150);  // asic minVoltage beats its minCoreVoltage
    EXPECT_EQ(caps.max_voltage_mv, 3700);
    EXPECT_EQ(caps.safe_frequency_max_mhz, 600);
    EXPECT_EQ(caps.asic_model, "BM1368");
    EXPECT_EQ(caps.model, "Nano 3S");
    EXPECT_EQ(caps.firmware_version, "v2");
    EXPECT_EQ(caps.rest_write_auth, "Basic");
    EXPECT_EQ(caps.min_frequency_mhz, 400);
    EXPECT_EQ(caps.max_frequency_mhz, 800);

    // Without ASIC voltages the information object's minVoltage counts, never its
    // minCoreVoltage.
    const MinerCapabilities info_only =
        parse_capabilities(obj(R"({"minVoltage":3000,"maxCoreVoltage":3999})"), std::nullopt);
    EXPECT_EQ(info_only.min_voltage_mv, 3000);
    EXPECT_EQ(info_only.max_voltage_mv, std::nullopt);
}

TEST(RestCapabilities, ReportValueTexts) {
    const std::string text =
        capabilities_text(obj(R"({"version":"","minerModel":"Nano 3S","frequency":500.0,"asicCount":1,
                "safeVoltageMax":3700,"restWriteAuth":"  "})"),
                          obj(R"({"minFrequency":400,"maxVoltage":3900,"ASICModel":"not read"})"));
    EXPECT_EQ(text,
              "api=ulvo-rest model=Nano 3S version= asic_count=1 frequency=500.0 "
              "min_frequency=400 max_voltage=3900 pools_visible=8 supports_per_chip_freq=True "
              "supports_core_voltage=False supports_multipool=True supports_stratum_v2=True "
              "supports_led=False supports_rest_history=False supports_rest_writes=True "
              "supports_persistent_profile=False supports_unsafe_lab_mode=False "
              "supports_direct_voltage_control=False safe_voltage_max=3700");
    EXPECT_NE(capabilities_text(obj(R"({"frequency":500})"), std::nullopt).find(" frequency=500 "), std::string::npos);
    EXPECT_NE(capabilities_text(obj(R"({"rest_write_auth":" Basic "})"), std::nullopt).find(" rest_write_auth=Basic"),
              std::string::npos);
}

}  // namespace
}  // namespace quillmont::rest
