/*
 * Checks the client interface by calling it through a MinerClient reference to a fake that records
 * each call as a name and a Json object of arguments. The first two tests read those records back
 * to pin the default arguments and the mapping from positional values to named fields. The last
 * test covers the fake itself: results queued beforehand are handed out in order, and a fallback
 * answers once a queue is empty.
 */
#include "api/miner_client.hpp"

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "support/fake_miner_client.hpp"

namespace quillmont {
namespace {

using test::FakeMinerClient;

// Defaults come from the interface, whatever client answers.
TEST(MinerClientSurface, DefaultsReachTheImplementation) {
    // Default arguments are picked by the static type, so the calls go through the interface
    // reference. Called on the fake directly, they would use whatever defaults it declares.
    FakeMinerClient fake;
    MinerClient& client = fake;
    // Without a scripted reply query_stats() throws a connection error, and the test would end
    // before the remaining calls.
    fake.stats.push(MinerStats(50.0, 55.0));
    client.query_stats();
    client.query_chip_stats();
    client.set_frequency_profile({500, 500, 500, 500});
    client.set_chip_frequency_profile(2, {600, 600, 600, 600});
    client.set_chip_base_frequency(3, 700);
    client.trigger_audio();
    client.trigger_audio_burst();
    client.set_pool_slot(1, "stratum+tcp://p:3333", "w", "x");
    client.set_pool_legacy_single("stratum+tcp://p:3333", "w", "x");

    const auto calls = fake.calls();
    // Nine calls leave nine records, so the audio burst counts as one entry and not as one per
    // repetition.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].args, Json::parse(R"({"include_summary":false,"include_chip_stats":false})"));
    EXPECT_EQ(calls[1].args, Json::parse(R"({"module":0})"));
    EXPECT_EQ(calls[2].args, Json::parse(R"({"frequencies_mhz":[500,500,500,500],"module":0,"miner":0,"asic":0})"));
    EXPECT_EQ(calls[3].args["module"], 0);
    EXPECT_EQ(calls[4].args, Json::parse(R"({"chip_index":3,"base_mhz":700,"module":0,"miner":0})"));
    EXPECT_EQ(calls[5].args, Json::parse(R"({"volume":100})"));
    EXPECT_EQ(calls[6].args, Json::parse(R"({"volume":100,"count":3,"delay_seconds":0.6})"));
    EXPECT_EQ(calls[7].args["admin_username"], "admin");
    EXPECT_EQ(calls[7].args["admin_password"], "vemlo");
    EXPECT_EQ(calls[7].args["quota"], 1);
    EXPECT_EQ(calls[7].args["protocol"], "");
    EXPECT_EQ(calls[7].args["sv2_authority_key"], "");
    // The two pool writes have different default logins, so neither can stand in for the other
    // here.
    EXPECT_EQ(calls[8].args["admin_username"], "root");
    EXPECT_EQ(calls[8].args["admin_password"], "zurp");
}

// The positional writes hand each value to the field of its own name.
TEST(MinerClientSurface, PositionalWritesFillTheOptionStructsByName) {
    FakeMinerClient fake;
    MinerClient& client = fake;
    // Each argument has a value of its own, so two swapped fields would change the recorded
    // object.
    client.set_led(1, 2, 3, 4, 5, 6);
    client.set_led(LedCommand{.effect = 1, .brightness = 2, .color_temperature = 3, .red = 4, .green = 5, .blue = 6});
    client.set_pool_slot(2, "u", "w", "p", "a", "b", 7, "v2", "k");
    client.set_pool_slot(PoolSlotWrite{.pool_index = 2,
                                       .pool_url = "u",
                                       .worker = "w",
                                       .worker_password = "p",
                                       .admin_username = "a",
                                       .admin_password = "b",
                                       .quota = 7,
                                       .protocol = "v2",
                                       .sv2_authority_key = "k"});
    // This pair leaves out the optional fields in both forms, to compare the struct's own defaults
    // with the positional ones.
    client.set_pool_slot(PoolSlotWrite{.pool_index = 1, .pool_url = "u", .worker = "w", .worker_password = "p"});
    client.set_pool_slot(1, "u", "w", "p");

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].args,
              Json::parse(R"({"effect":1,"brightness":2,"color_temperature":3,"red":4,"green":5,"blue":6})"));
    EXPECT_EQ(calls[1].args, calls[0].args);
    EXPECT_EQ(calls[2].args, Json::parse(R"({"pool_index":2,"pool_url":"u","worker":"w","worker_password":"p",
        "admin_username":"a","admin_password":"b","quota":7,"protocol":"v2","sv2_authority_key":"k"})"));
    EXPECT_EQ(calls[3].args, calls[2].args);
    EXPECT_EQ(calls[4].args, calls[5].args);  // the struct's defaults are the positional ones
}

TEST(FakeMinerClient, AnswersFromItsScriptsThenTheFallback) {
    FakeMinerClient fake;
    MinerClient& client = fake;
    fake.stats.push(MinerStats(50.0, 51.0));
    // Queued after the reading, so the first query returns 51.0 as the maximum and the second
    // throws.
    fake.stats.push_throw(VuzizoMalformedResponse("missing chip temperatures in API response"));
    EXPECT_EQ(client.query_stats().chip_temp_max, 51.0);
    EXPECT_THROW(client.query_stats(), VuzizoMalformedResponse);
    EXPECT_THROW(client.query_stats(), VuzizoConnectionError);  // nothing scripted: offline

    // Writes are scripted by method name. One refusal is queued, so the call with 40 fails and the
    // call with 45 gets the fallback success.
    fake.write("set_fan_speed").push({false, "refused", "STATUS=E"});
    EXPECT_FALSE(fake.set_fan_speed(40).success);
    EXPECT_EQ(fake.set_fan_speed(45), FakeMinerClient::ok_result());
    // A burst draws each repetition from the trigger_audio script. With a count of 2, the first
    // result is this failure and the second the fallback, so a failure does not stop the burst.
    fake.write("trigger_audio").push({false, "no speaker", ""});
    const auto burst = fake.trigger_audio_burst(80, 2, 0.0);
    ASSERT_EQ(burst.size(), 2u);
    EXPECT_FALSE(burst[0].success);
    EXPECT_TRUE(burst[1].success);

    EXPECT_EQ(fake.count("set_fan_speed"), 2u);
    EXPECT_EQ(fake.calls_named("set_fan_speed")[1].args["percent"], 45);
    int seen = 0;
    // The hook must run before the call returns, since seen is read straight afterwards. The
    // earlier calls came before it was set and are not counted.
    fake.set_on_call([&](const test::MinerCall& call) {
        if (call.name == "restore_auto_fan") ++seen;
    });
    fake.restore_auto_fan();
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace quillmont
