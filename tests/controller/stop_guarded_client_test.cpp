/*
 * Checks a miner client wrapper that watches a shared stop signal. Before the signal is raised a
 * write is passed on to the wrapped client; afterwards it throws ExchangeStopped and the wrapped
 * client records nothing, while a read is still handed on. The wrapped client may refuse a read
 * itself, and the factory wrapper puts the same guard around what another factory builds.
 */
#include "controller/stop_guarded_client.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "api/stock/stock_client.hpp"
#include "common/stop_signal.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner.hpp"
#include "support/fake_miner_client.hpp"

namespace quillmont {
namespace {

// Pairs a write with the name under which the fake counts it. The name has to match the recorded
// operation exactly, because the test looks the count up by it.
struct WriteCase {
    const char* name;  // the operation the fake records
    std::function<void(MinerClient&)> call;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase; without it a failing case would be printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class StopGuardedWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(StopGuardedWrite, GoesThroughUntilTheStopThenNeverReachesTheClient) {
    auto fake = std::make_shared<test::FakeMinerClient>();
    auto stop = std::make_shared<StopSignal>();
    StopGuardedClient client(fake, stop);
    GetParam().call(client);
    EXPECT_EQ(fake->count(GetParam().name), 1u);
    // The count of 1 just checked shows that the row's name is right; otherwise an unchanged count
    // after the stop would prove nothing.
    stop->raise();
    EXPECT_THROW(GetParam().call(client), ExchangeStopped);
    EXPECT_EQ(fake->count(GetParam().name), 1u);
}

// A new write operation needs a row here to be covered. The last argument turns the operation name
// into the test name, so names have to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryWrite, StopGuardedWrite,
    ::testing::Values(WriteCase{"set_fan_speed", [](MinerClient& c) { c.set_fan_speed(60); }},
                      WriteCase{"restore_auto_fan", [](MinerClient& c) { c.restore_auto_fan(); }},
                      WriteCase{"set_work_mode", [](MinerClient& c) { c.set_work_mode(1); }},
                      WriteCase{"set_frequency_profile",
                                [](MinerClient& c) {
                                    c.set_frequency_profile({500, 500, 500, 500});
                                }},
                      WriteCase{"set_base_frequency", [](MinerClient& c) { c.set_base_frequency(500); }},
                      WriteCase{"set_chip_frequency_profile",
                                [](MinerClient& c) {
                                    c.set_chip_frequency_profile(2, {500, 500, 500, 500});
                                }},
                      WriteCase{"set_chip_base_frequency", [](MinerClient& c) { c.set_chip_base_frequency(2, 500); }},
                      WriteCase{"set_led", [](MinerClient& c) { c.set_led(1, 80, 100, 0, 90, 255); }},
                      WriteCase{"trigger_audio", [](MinerClient& c) { c.trigger_audio(50); }},
                      WriteCase{"trigger_audio_burst", [](MinerClient& c) { c.trigger_audio_burst(50, 2, 0.0); }},
                      WriteCase{"set_pool_slot",
                                [](MinerClient& c) { c.set_pool_slot(0, "stratum+tcp://pool:3333", "worker", "x"); }},
                      WriteCase{"set_pool_legacy_single",
                                [](MinerClient& c) {
                                    c.set_pool_legacy_single("stratum+tcp://pool:3333", "worker", "x");
                                }},
                      WriteCase{"set_pool_mode", [](MinerClient& c) { c.set_pool_mode(0); }},
                      WriteCase{"set_core_voltage", [](MinerClient& c) { c.set_core_voltage(3500); }},
                      WriteCase{"set_hashrate_priority", [](MinerClient& c) { c.set_hashrate_priority(true); }}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(StopGuardedRead, ReadsStillReachTheClientAfterTheStop) {
    auto fake = std::make_shared<test::FakeMinerClient>();
    fake->stats.set_fallback(MinerStats(60.0, 65.0));
    auto stop = std::make_shared<StopSignal>();
    StopGuardedClient client(fake, stop);
    stop->raise();
    EXPECT_EQ(client.query_stats(true, true).chip_temp_max, 65.0);
    EXPECT_EQ(fake->count("query_stats"), 1u);
}

// The wrapped stock client is bound too: after the stop it begins no exchange, so the miner
// sees no connection, not even for a read.
TEST(StopGuardedRead, TheWrappedClientIsBoundToTheSameStop) {
    test::FakeMiner miner;
    auto stop = std::make_shared<StopSignal>();
    StopGuardedClient client(std::make_shared<VuzizoApiClient>(miner.host(), miner.port(), 5.0), stop);
    stop->raise();
    // The guard lets reads through, so the throw comes from the wrapped client, which got the
    // signal only by being given to the guard: its own constructor call above does not take it.
    EXPECT_THROW(client.query_summary(), ExchangeStopped);
    EXPECT_EQ(miner.connections(), 0);
}

TEST(StopGuardedFactory, EveryClientItBuildsIsGuardedAndANullOneStaysNull) {
    auto stop = std::make_shared<StopSignal>();
    auto fake = std::make_shared<test::FakeMinerClient>();
    // The inner factory captures this by reference, so the test can switch it to null after the
    // guarded factory has been built.
    bool give_none = false;
    const MinerClientFactory factory = stop_guarded_factory(
        [&](const AppSettings&) -> std::shared_ptr<MinerClient> {
            if (give_none) return nullptr;
            return fake;
        },
        stop);
    const std::shared_ptr<MinerClient> client = factory(AppSettings{});
    auto* guarded = dynamic_cast<StopGuardedClient*>(client.get());
    ASSERT_NE(guarded, nullptr);
    EXPECT_EQ(&guarded->inner(), fake.get());
    stop->raise();
    EXPECT_THROW(client->set_fan_speed(50), ExchangeStopped);
    EXPECT_EQ(fake->count("set_fan_speed"), 0u);
    give_none = true;
    // A guard wrapped around null would compare unequal to nullptr and hide the failure from a
    // caller that tests the pointer.
    EXPECT_EQ(factory(AppSettings{}), nullptr);
}

}  // namespace
}  // namespace quillmont
