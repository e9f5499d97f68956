/*
 * Checks when the service's loop wakes while it has nothing to do, with the time moved by hand on
 * a shared ManualClock. The first test wraps that clock in a CountingClock and counts the waits
 * the loop begins; the other two go by what the loop did, such as the clients it built and the
 * stats it queried. wait_until_waiting holds a test back until the loop is in its wait, so that
 * time does not move under a loop still at work.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "controller/fan_control_service.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "foundation/settings.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;

using test::ServiceFixture;
using test::settings_with;

// The manual clock, counting the waits begun on it.
class CountingClock final : public Clock {
public:
    explicit CountingClock(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    WallTime now() const override { return clock_->now(); }
    MonoTime monotonic() const override { return clock_->monotonic(); }
    bool wait_for(const StopFlag& flag, double seconds) const override {
        // Counted before the call is passed on, so a wait still in progress is already in the
        // count.
        ++waits_;
        return clock_->wait_for(flag, seconds);
    }
    bool wait_until(const StopFlag& flag, MonoTime deadline) const override {
        ++waits_;
        return clock_->wait_until(flag, deadline);
    }
    int waits() const { return waits_; }

private:
    std::shared_ptr<ManualClock> clock_;
    // Mutable because the clock's wait methods are const, atomic because the loop raises it while
    // the test reads it.
    mutable std::atomic<int> waits_{0};
};

// ---- the loop's wait -----------------------------------------------------------------------

using ServiceWait = ServiceFixture;

TEST_F(ServiceWait, AnIdleServiceSleepsUntilItsPollIsDue) {
    auto counting = std::make_shared<CountingClock>(clock);
    FanControlServiceOptions options;
    options.clock = counting;
    options.learning_path = dir / "learning.json";
    options.client_factory = [](const AppSettings&) -> std::shared_ptr<MinerClient> {
        auto client = std::make_shared<test::FakeMinerClient>();
        client->stats.set_fallback(test::reading());
        return client;
    };
    auto service = std::make_shared<FanControlService>(settings_with([](AppSettings& s) { s.polling_interval = 5; }),
                                                       events, notifier, options);
    // Stopped also when an assertion ends the test early.
    const std::unique_ptr<FanControlService, void (*)(FanControlService*)> stop(service.get(),
                                                                                [](FanControlService* s) {
                                                                                    s->request_stop();
                                                                                    EXPECT_TRUE(s->wait_stopped(10s));
                                                                                });
    service->start();
    ASSERT_TRUE(clock->wait_until_waiting(1));
    take_events();
    const int after_first_poll = counting->waits();
    // Nineteen quarter seconds of nothing to do: no turn, no new wait.
    for (int step = 0; step < 19; ++step) advance(250ms);
    // 19 x 0.25 s = 4.75 s, still short of the 5 s poll; a loop that woke at each step would have
    // begun more waits.
    EXPECT_EQ(counting->waits(), after_first_poll);
    EXPECT_TRUE(take_events().empty());
    advance(250ms);  // 5 s: the poll
    EXPECT_EQ(counting->waits(), after_first_poll + 1);
    EXPECT_EQ(snapshots().size(), 1u);
}

TEST_F(ServiceWait, ACommandIsTakenAtTheFirstQuarterSecondStepAfterItCame) {
    auto service = make_service(settings_with([](AppSettings& s) { s.polling_interval = 5; }));
    start(*service);
    advance(600ms);
    // Posted at 0.6 s, between the steps at 0.5 s and 0.75 s.
    service->post(ApplySettings{settings_with([](AppSettings& s) { s.polling_interval = 7; })});
    ASSERT_TRUE(clock->wait_until_waiting(1));
    advance(100ms);  // 0.7 s
    EXPECT_EQ(clients_built(), 1u);
    advance(50ms);  // 0.75 s: the step a loop turning every 0.25 s would take it at
    EXPECT_EQ(intervals_built(), (std::vector<int>{5, 7}));
    // The poll is due 7 s after the update.
    advance(6750ms);
    // 0.75 s + 6.75 s = 7.5 s, a quarter second before the poll at 0.75 s + 7 s = 7.75 s.
    EXPECT_EQ(stats_queries(), 1u);
    advance(250ms);
    EXPECT_EQ(stats_queries(), 2u);
}

TEST_F(ServiceWait, AStopEndsTheWaitAtOnceAlsoWhileACommandWaitsForItsStep) {
    auto idle = make_service(settings_with([](AppSettings& s) { s.polling_interval = 60; }));
    start(*idle);
    idle->request_stop();
    EXPECT_TRUE(idle->wait_stopped(10s));

    auto waiting = make_service(settings_with([](AppSettings& s) { s.polling_interval = 60; }));
    start(*waiting);
    // Taking these settings would build a third client, beside one for each service, so the client
    // count below tells whether the command ran.
    waiting->post(ApplySettings{settings_with()});
    // The loop must be waiting again, now with the command pending, or the stop would not meet
    // that case.
    ASSERT_TRUE(clock->wait_until_waiting(1));
    waiting->request_stop();
    EXPECT_TRUE(waiting->wait_stopped(10s));
    // Stopped before its step: the command never ran.
    EXPECT_EQ(clients_built(), 2u);
    EXPECT_EQ(log.messages().back(), "controller service stopped");
}

}  // namespace
}  // namespace quillmont
