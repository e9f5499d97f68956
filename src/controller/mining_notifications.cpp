/*
 * Turns one poll's counter increases and readings into notification text and passes it to the
 * sink. Rejected and accepted shares are each limited by a time mark of their own, and the summary
 * by the time it was last sent; found blocks have no such limit. The message builders are static
 * and work from their arguments alone, with the optional-value formatters filling the gaps so that
 * a missing reading still gives a complete line.
 */
#include "controller/mining_notifications.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "controller/mining_event_tracker.hpp"
#include "foundation/settings.hpp"
#include "notifications/notification_sink.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace quillmont {

namespace {

constexpr const char* DASH = "--";
constexpr int RATE_DIGITS = 3;

struct DifficultyUnit {
    double scale;
    const char* suffix;
};

// Ordered from largest to smallest, because the lookup takes the first scale that fits: with M
// ahead of G, 2.5e9 would show as "2500.00M" instead of "2.50G".
constexpr std::array<DifficultyUnit, 4> DIFFICULTY_UNITS{{
    {1e12, "T"},
    {1e9, "G"},
    {1e6, "M"},
    {1e3, "K"},
}};

const char* plural(std::int64_t delta) { return delta == 1 ? "" : "s"; }

std::string rate(std::optional<double> ths) { return format_optional_number(ths, "TH/s", RATE_DIGITS); }

}  // namespace

std::string format_optional_int(std::optional<std::int64_t> value) {
    return value ? group_digits(*value) : std::string(DASH);
}

std::string format_optional_number(std::optional<double> value, std::string_view unit, int digits) {
    if (!value) return DASH;
    // The inner braces take `digits` as the precision, so 4.5 with 3 digits and the unit "TH/s"
    // ends as "4.500 TH/s".
    std::string text = fmt::format("{:.{}f}", *value, digits);
    if (!unit.empty()) text += fmt::format(" {}", unit);
    return text;
}

std::string format_optional_difficulty(std::optional<double> value) {
    if (!value) return DASH;
    // Only the choice of unit uses the absolute value; the signed value is what gets divided, so
    // -2500 gives "-2.50K".
    const double magnitude = std::fabs(*value);
    for (const DifficultyUnit& unit : DIFFICULTY_UNITS) {
        if (magnitude >= unit.scale) return fmt::format("{:.2f}{}", *value / unit.scale, unit.suffix);
    }
    return fmt::format("{}", round_half_even(*value));
}

MiningNotifications::MiningNotifications(std::shared_ptr<NotificationSink> notifier, std::shared_ptr<const Clock> clock)
    : notifier_(std::move(notifier)), clock_(std::move(clock)) {
    // Tests the members, not the parameters, which the initializer list has already moved from. It
    // must stay ahead of the clock call below.
    if (!notifier_ || !clock_) throw std::invalid_argument("mining notifications need a notifier and a clock");
    last_hashrate_summary_at_ = clock_->monotonic();
}

void MiningNotifications::notify_share(std::optional<MonoTime>& mark, MonoTime now, const char* event,
                                       const char* title, const std::string& message) {
    mark = now;
    notifier_->notify(event, title, message);
}

void MiningNotifications::handle_mining_events(const MinerStats& stats, const MiningEventDeltas& deltas,
                                               const AppSettings& settings) {
    // Stands before the share switch, so turning share notifications off leaves block
    // notifications working.
    if (deltas.found_blocks > 0 && settings.discord_notify_blocks)
        notifier_->notify("found_block", "Block Found", format_found_block_message(stats, deltas.found_blocks));
    const MonoTime now = clock_->monotonic();
    if (!settings.discord_notify_shares) return;
    // With a mark for each kind, a rejected share does not hold back an accepted one in the same
    // poll. An increase inside the window is dropped, not saved up: 2 new rejects at second 0 and
    // 3 more at second 4 send only "+2", though the total in a later message comes from the
    // reading itself.
    if (deltas.rejected_shares > 0 && cooled_down(last_reject_discord_at_, now, DISCORD_SHARE_COOLDOWN_SECONDS)) {
        notify_share(last_reject_discord_at_, now, "rejected_share", "Rejected Share",
                     format_rejected_share_message(stats, deltas.rejected_shares));
    }
    if (deltas.accepted_shares > 0 && cooled_down(last_share_discord_at_, now, DISCORD_SHARE_COOLDOWN_SECONDS)) {
        notify_share(last_share_discord_at_, now, "accepted_share", "Accepted Share",
                     format_accepted_share_message(stats, deltas.accepted_shares));
    }
}

void MiningNotifications::handle_hashrate_summary(const MinerStats& stats, const ControllerDecision& decision,
                                                  const AppSettings& settings) {
    // While the switch is off the last-sent time stays as it was, so turning it on after more than
    // a period sends a summary at the next call.
    if (!settings.discord_notify_hashrate_summaries) return;
    const double period = settings.discord_hashrate_summary_minutes * 60.0;
    const MonoTime now = clock_->monotonic();
    if (now - last_hashrate_summary_at_ < std::chrono::duration<double>(period)) return;
    // Moves to now and not by one period, so a long gap between polls gives one summary instead of
    // a run of late ones. Being set before the sink is called, it also makes a failed delivery
    // wait a full period.
    last_hashrate_summary_at_ = now;
    notifier_->notify("hashrate_summary", "Hashrate Summary", format_hashrate_summary(stats, decision));
}

std::string MiningNotifications::format_found_block_message(const MinerStats& stats, std::int64_t delta) {
    return fmt::format("+{} found block{} | total {} | best share {} | height {}", delta, plural(delta),
                       format_optional_int(stats.found_blocks), format_optional_difficulty(stats.best_share),
                       format_optional_int(stats.current_block_height));
}

std::string MiningNotifications::format_rejected_share_message(const MinerStats& stats, std::int64_t delta) {
    return fmt::format("+{} rejected share{} | total {} | DH {} | live {}", delta, plural(delta),
                       format_optional_int(stats.rejected_shares),
                       format_optional_number(stats.hash_error_percent, "%", RATE_DIGITS),
                       rate(stats.display_hashrate_ths()));
}

std::string MiningNotifications::format_accepted_share_message(const MinerStats& stats, std::int64_t delta) {
    return fmt::format("+{} accepted share{} | total {} | last diff {} | live {}", delta, plural(delta),
                       format_optional_int(stats.accepted_shares),
                       format_optional_difficulty(stats.last_share_difficulty), rate(stats.display_hashrate_ths()));
}

std::string MiningNotifications::format_hashrate_summary(const MinerStats& stats, const ControllerDecision& decision) {
    // Written out here because format_optional_number would put a blank before the percent sign
    // and fixed decimals on the number.
    const std::string fan = stats.fan_percent ? fmt::format("{}%", *stats.fan_percent) : std::string(DASH);
    // The two chip temperatures are printed directly, so unlike the optional fields they have no
    // "--" form.
    return fmt::format(
        "Live {} | 1m {} | 5m {} | TAvg {:.1f} C | TMax {:.1f} C | fan {} | accepted {} | rejected {} | blocks {} | "
        "controller {}",
        rate(stats.display_hashrate_ths()), rate(stats.hashrate_1m_ths), rate(stats.hashrate_5m_ths),
        stats.chip_temp_avg, stats.chip_temp_max, fan, format_optional_int(stats.accepted_shares),
        format_optional_int(stats.rejected_shares), format_optional_int(stats.found_blocks), decision.state);
}

}  // namespace quillmont
