/*
 * Checks how mining counters become notification texts and when those texts go out. The text tests
 * hand readings to the number formatters and static message builders and compare whole strings.
 * The rule tests feed share and block increases, or repeated summary polls, to one
 * MiningNotifications, move a manual clock by hand and read back what the recording notifier kept.
 * The times of earlier sends carry over from poll to poll, so the order of polls and clock steps
 * inside a test decides its result.
 */
#include "controller/mining_notifications.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "controller/mining_event_tracker.hpp"
#include "foundation/settings.hpp"
#include "support/recording_notifier.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts from the default settings and lets the caller change them, so a test names just the
// switches it depends on. The check for an empty function is needed because calling one throws
// std::bad_function_call.
AppSettings settings_with(const std::function<void(AppSettings&)>& change = {}) {
    AppSettings settings;
    if (change) change(settings);
    return settings;
}

// The 5-minute hashrate stays unset on purpose for the summary text, which must show "5m --"
// between real values. found_blocks is set to 0 and so prints as "0", not as missing.
MinerStats full_reading() {
    MinerStats stats(78.26, 84.0);
    stats.fan_percent = 62;
    stats.hashrate_live_ths = 6.1234;
    stats.hashrate_1m_ths = 6.0;
    stats.accepted_shares = 1500;
    stats.rejected_shares = 3;
    stats.found_blocks = 0;
    return stats;
}

ControllerDecision decision_in(const std::string& state) {
    ControllerDecision decision;
    decision.state = state;
    return decision;
}

// Zero is a value and prints as "0"; an unset optional gives "--". Grouping starts at the fourth
// digit, and the minus sign does not count as one: -1234 becomes "-1,234".
TEST(NumberFormats, OptionalInt) {
    EXPECT_EQ(format_optional_int(std::nullopt), "--");
    EXPECT_EQ(format_optional_int(0), "0");
    EXPECT_EQ(format_optional_int(999), "999");
    EXPECT_EQ(format_optional_int(1234567), "1,234,567");
    EXPECT_EQ(format_optional_int(-1234), "-1,234");
}

TEST(NumberFormats, OptionalNumber) {
    EXPECT_EQ(format_optional_number(1.23456, "TH/s", 3), "1.235 TH/s");
    EXPECT_EQ(format_optional_number(std::nullopt, "TH/s", 3), "--");
    EXPECT_EQ(format_optional_number(5.0), "5.0");
    EXPECT_EQ(format_optional_number(0.1234, "%", 3), "0.123 %");
    EXPECT_EQ(format_optional_number(2.5, "", 0), "2");  // an exact half goes to the even neighbour
}

// The suffix is chosen from the size of the value before rounding. So 999.5 is still below 1000
// and prints "1000" without a suffix, and 999999 stays in thousands as "1000.00K". Size ignores
// the sign, as -1500 gives "-1.50K", and T is the last suffix, so 2.5e15 becomes "2500.00T". Whole
// numbers round halves to even (998.5 gives "998"), and -0.4 must not print as "-0".
TEST(NumberFormats, OptionalDifficulty) {
    const std::vector<std::pair<std::optional<double>, const char*>> cases = {
        {std::nullopt, "--"}, {999.0, "999"},    {998.5, "998"},         {999.5, "1000"},      {0.4, "0"},
        {-0.4, "0"},          {1000.0, "1.00K"}, {999999.0, "1000.00K"}, {1e6, "1.00M"},       {2345678.0, "2.35M"},
        {3.2e9, "3.20G"},     {1.5e12, "1.50T"}, {-1500.0, "-1.50K"},    {2.5e15, "2500.00T"},
    };
    // Two cases expect "0", so the label alone does not tell 0.4 from -0.4 when one of them fails.
    for (const auto& [value, text] : cases) EXPECT_EQ(format_optional_difficulty(value), text) << text;
}

// The leading count comes from the second argument, the increase, while the total comes from the
// reading. A difficulty of 2345678 is divided by a million and rounded to "2.35M".
TEST(NotificationMessages, TheWorkedExamples) {
    MinerStats accepted(60.0, 65.0);
    accepted.accepted_shares = 1234;
    accepted.last_share_difficulty = 2345678;
    accepted.hashrate_live_ths = 1.23456;
    EXPECT_EQ(MiningNotifications::format_accepted_share_message(accepted, 2),
              "+2 accepted shares | total 1,234 | last diff 2.35M | live 1.235 TH/s");

    MinerStats rejected(60.0, 65.0);
    rejected.rejected_shares = 12;
    rejected.hash_error_percent = 0.1234;
    EXPECT_EQ(MiningNotifications::format_rejected_share_message(rejected, 1),
              "+1 rejected share | total 12 | DH 0.123 % | live --");

    MinerStats block(60.0, 65.0);
    block.found_blocks = 1;
    block.best_share = 1.5e12;
    block.current_block_height = 880000;
    EXPECT_EQ(MiningNotifications::format_found_block_message(block, 1),
              "+1 found block | total 1 | best share 1.50T | height 880,000");

    EXPECT_EQ(MiningNotifications::format_hashrate_summary(full_reading(), decision_in("Startup guard")),
              "Live 6.123 TH/s | 1m 6.000 TH/s | 5m -- | TAvg 78.3 C | TMax 84.0 C | fan 62% | accepted 1,500 | "
              "rejected 3 | blocks 0 | controller Startup guard");
}

// Singular or plural follows the increase alone, even when the total is missing. The two
// temperatures are constructor arguments of the reading, so the summary has numbers for them while
// the unset optionals show "--".
TEST(NotificationMessages, PluralsAndMissingValues) {
    const MinerStats empty(60.0, 65.0);
    EXPECT_EQ(MiningNotifications::format_found_block_message(empty, 2),
              "+2 found blocks | total -- | best share -- | height --");
    EXPECT_EQ(MiningNotifications::format_rejected_share_message(empty, 3),
              "+3 rejected shares | total -- | DH -- | live --");
    EXPECT_EQ(MiningNotifications::format_accepted_share_message(empty, 1),
              "+1 accepted share | total -- | last diff -- | live --");
    EXPECT_EQ(MiningNotifications::format_hashrate_summary(empty, decision_in("Stable")),
              "Live -- | 1m -- | 5m -- | TAvg 60.0 C | TMax 65.0 C | fan -- | accepted -- | rejected -- | blocks -- | "
              "controller Stable");
}

// Clock and notifier are declared before the object that receives them, because members are
// initialised in declaration order. The summary period is counted from the construction of that
// object, so it starts anew for each test.
class NotificationsFixture : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    MiningNotifications notifications{notifier, clock};
    const MinerStats stats = full_reading();
};

using MiningNotificationRules = NotificationsFixture;

// The increases are given as accepted, rejected, found, but the messages go out as block, reject,
// accept. Shares must be switched on here, since they are off by default.
TEST_F(MiningNotificationRules, OnePollCanSendAllThreeInOrder) {
    const AppSettings all_on = settings_with([](AppSettings& s) { s.discord_notify_shares = true; });
    notifications.handle_mining_events(stats, {5, 2, 1}, all_on);
    EXPECT_THAT(notifier->calls(),
                ElementsAre(test::Notification{"found_block", "Block Found",
                                               MiningNotifications::format_found_block_message(stats, 1)},
                            test::Notification{"rejected_share", "Rejected Share",
                                               MiningNotifications::format_rejected_share_message(stats, 2)},
                            test::Notification{"accepted_share", "Accepted Share",
                                               MiningNotifications::format_accepted_share_message(stats, 5)}));
}

// Both polls happen at the same clock time and both send a block message, so no cool-down applies
// to blocks. With shares off their marks stay unset, which means that switching them on later does
// not begin inside a window.
TEST_F(MiningNotificationRules, SharesOffLeavesTheMarksAndBlocksStillGoOut) {
    notifications.handle_mining_events(stats, {5, 2, 1}, settings_with());
    notifications.handle_mining_events(stats, {0, 0, 1}, settings_with());
    EXPECT_THAT(notifier->events(), ElementsAre("found_block", "found_block"));
    EXPECT_FALSE(notifications.last_reject_discord_at());
    EXPECT_FALSE(notifications.last_share_discord_at());
    notifications.handle_mining_events(stats, {0, 0, 1},
                                       settings_with([](AppSettings& s) { s.discord_notify_blocks = false; }));
    EXPECT_EQ(notifier->calls().size(), 2u);
}

TEST_F(MiningNotificationRules, ShareCooldownAtItsBoundaryAndMarksSetEvenWhenUndelivered) {
    const AppSettings on = settings_with([](AppSettings& s) { s.discord_notify_shares = true; });
    notifier->set_answer(false);  // nothing is delivered: the windows open all the same
    notifications.handle_mining_events(stats, {0, 1, 0}, on);
    const MonoTime first = clock->monotonic();
    EXPECT_EQ(notifications.last_reject_discord_at(), first);
    // 9.9 s after the first reject is still inside the 10 s window. The reject held back must not
    // move the mark, or steady rejects could postpone the next message forever.
    clock->advance(9900ms);
    notifications.handle_mining_events(stats, {1, 1, 0}, on);  // rejects held back; accepted have their own window
    EXPECT_EQ(notifications.last_reject_discord_at(), first);
    EXPECT_EQ(notifications.last_share_discord_at(), clock->monotonic());
    // 9.9 s + 0.1 s makes exactly 10.0 s, which already counts as elapsed.
    clock->advance(100ms);
    notifications.handle_mining_events(stats, {1, 1, 0}, on);  // 10.0 s after the first reject
    EXPECT_THAT(notifier->events(), ElementsAre("rejected_share", "accepted_share", "rejected_share"));
    EXPECT_EQ(notifications.last_reject_discord_at(), clock->monotonic());
}

// Shares are switched on so that the zero increases, not the settings, are what keeps the notifier
// silent.
TEST_F(MiningNotificationRules, NoIncreaseSendsNothing) {
    notifications.handle_mining_events(stats, {},
                                       settings_with([](AppSettings& s) { s.discord_notify_shares = true; }));
    EXPECT_THAT(notifier->calls(), IsEmpty());
}

using HashrateSummary = NotificationsFixture;

// Polls come before the clock step, so t is the time since construction at each poll. With 15
// minutes = 900 s, sends are due at 900 and 1800; the loop ends at 1900, well before 2700.
TEST_F(HashrateSummary, FirstOnePeriodAfterConstructionThenOnePeriodAfterTheLast) {
    const AppSettings settings;  // 15 minutes
    const ControllerDecision decision = decision_in("Stable");
    std::vector<int> sent_at;  // seconds since construction
    for (int t = 0; t <= 1900; t += 5) {
        notifications.handle_hashrate_summary(stats, decision, settings);
        // Calls pile up in the notifier, so a longer list than the times noted so far means that
        // the poll just made sent a summary.
        if (notifier->calls().size() > sent_at.size()) sent_at.push_back(t);
        clock->advance(5s);
    }
    EXPECT_THAT(sent_at, ElementsAre(900, 1800));
    EXPECT_EQ(notifier->calls()[0],
              (test::Notification{"hashrate_summary", "Hashrate Summary",
                                  MiningNotifications::format_hashrate_summary(stats, decision)}));
}

TEST_F(HashrateSummary, OffLeavesTheMarkSoSwitchingOnSendsAtOnceWhenAPeriodHasPassed) {
    const MonoTime built = notifications.last_hashrate_summary_at();
    const AppSettings off = settings_with([](AppSettings& s) { s.discord_notify_hashrate_summaries = false; });
    // 20 minutes is past the 15-minute period, so the summary is already due while the switch is
    // off. The second poll needs no further clock step to send it.
    clock->advance(20min);
    notifications.handle_hashrate_summary(stats, decision_in("Stable"), off);
    EXPECT_EQ(notifications.last_hashrate_summary_at(), built);
    EXPECT_THAT(notifier->calls(), IsEmpty());
    notifications.handle_hashrate_summary(stats, decision_in("Stable"), settings_with());
    EXPECT_EQ(notifier->calls().size(), 1u);
}

// The one-minute period reaches the object only with the poll, yet it is measured from
// construction: 59 s is too early and 60 s sends.
TEST_F(HashrateSummary, ThePeriodIsTheOneInForceAtThePoll) {
    clock->advance(59s);
    const AppSettings one_minute = settings_with([](AppSettings& s) { s.discord_hashrate_summary_minutes = 1; });
    notifications.handle_hashrate_summary(stats, decision_in("Stable"), one_minute);
    EXPECT_THAT(notifier->calls(), IsEmpty());
    clock->advance(1s);
    notifications.handle_hashrate_summary(stats, decision_in("Stable"), one_minute);
    EXPECT_EQ(notifier->calls().size(), 1u);
}

}  // namespace
}  // namespace quillmont
