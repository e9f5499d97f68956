#pragma once
// The mining notifications of a control service: one each for new found blocks, rejected
// shares and accepted shares (the two share kinds with a cool-down), and the periodic
// hashrate summary. Every message is one line of fields separated by " | ", a missing value
// showing as "--". Dry run does not stop them.
//
// Threads: service thread only; the notifier is called synchronously and its answer is
// not used.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace quillmont {

struct AppSettings;
struct ControllerDecision;
struct MinerStats;
struct MiningEventDeltas;
class NotificationSink;

// "--" when empty, else the digits grouped by three with "," (1,234,567).
std::string format_optional_int(std::optional<std::int64_t> value);
// "--" when empty (without the unit), else `digits` fixed decimals, then a blank and the
// unit when there is one.
std::string format_optional_number(std::optional<double> value, std::string_view unit = "", int digits = 1);
// "--" when empty; else two decimals of T, G, M or K chosen by the absolute value, or the
// whole number below 1,000.
std::string format_optional_difficulty(std::optional<double> value);

class MiningNotifications {
public:
    static constexpr double DISCORD_SHARE_COOLDOWN_SECONDS = 10.0;

    // The summary period starts now.
    MiningNotifications(std::shared_ptr<NotificationSink> notifier, std::shared_ptr<const Clock> clock);

    // Up to three notifications for this poll's increases, in the order found block,
    // rejected share, accepted share.
    void handle_mining_events(const MinerStats& stats, const MiningEventDeltas& deltas, const AppSettings& settings);
    // The summary, once a period has passed since the last one.
    void handle_hashrate_summary(const MinerStats& stats, const ControllerDecision& decision,
                                 const AppSettings& settings);

    static std::string format_found_block_message(const MinerStats& stats, std::int64_t delta);
    static std::string format_rejected_share_message(const MinerStats& stats, std::int64_t delta);
    static std::string format_accepted_share_message(const MinerStats& stats, std::int64_t delta);
    static std::string format_hashrate_summary(const MinerStats& stats, const ControllerDecision& decision);

    // Empty means never.
    std::optional<MonoTime> last_reject_discord_at() const { return last_reject_discord_at_; }
    std::optional<MonoTime> last_share_discord_at() const { return last_share_discord_at_; }
    MonoTime last_hashrate_summary_at() const { return last_hashrate_summary_at_; }

private:
    // Sets the mark before the call, so an undelivered notification still opens its window.
    void notify_share(std::optional<MonoTime>& mark, MonoTime now, const char* event, const char* title,
                      const std::string& message);

    const std::shared_ptr<NotificationSink> notifier_;
    const std::shared_ptr<const Clock> clock_;
    std::optional<MonoTime> last_reject_discord_at_;
    std::optional<MonoTime> last_share_discord_at_;
    MonoTime last_hashrate_summary_at_;
};

}  // namespace quillmont
