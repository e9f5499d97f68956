/*
 * Decides whether a miner's reported SF0 table still fits the requested base clock, keeping the
 * progress in the AutoTuneRuntime record passed in. Each point starts with a reset, which drops
 * the previous point's lock; without it the new table would be compared with the old one. Every
 * reading then takes one of three paths: no table, no lock yet, or a comparison with the locked
 * table. Each path updates the status text first and then returns whether to trust the point,
 * whether to publish and what to log.
 */
#include "controller/autotune_frequency_check.hpp"

#include <utility>

#include <fmt/format.h>

#include "api/records.hpp"

namespace quillmont {

namespace {

// The reported clock for a log line: two decimals, or "--" when the reading had none.
std::string live_clock_text(const std::optional<double>& mhz) {
    // The clock is only shown in log lines; it plays no part in the verdict.
    return mhz ? fmt::format("{:.2f}", *mhz) : std::string("--");
}

FrequencyCheckOutcome outcome(bool trusted, bool publish, std::optional<AutoTuneLogLine> log = std::nullopt) {
    return {trusted, publish, std::move(log)};
}

}  // namespace

// The expected table must be cleared here, since verify_autotune_frequency sets it only while it
// is empty.
void reset_autotune_frequency_status(AutoTuneRuntime& runtime, const AutoTunePoint& point) {
    runtime.requested_base_mhz = point.base_mhz;
    runtime.expected_frequency_profile.reset();
    runtime.observed_frequency_profile.reset();
    runtime.live_frequency_mhz.reset();
    runtime.frequency_verified = false;
    runtime.frequency_mismatch_count = 0;
    runtime.frequency_status = "Waiting for matching SF0";
}

FrequencyCheckOutcome verify_autotune_frequency(AutoTuneRuntime& runtime, const MinerStats& stats,
                                                const AutoTunePoint& point, std::string_view phase) {
    // This has to be a copy, because the branches below overwrite the status in the record.
    const std::string previous_status = runtime.frequency_status;
    // Captures by reference and is called at the return statements, after the new status is in
    // place; calling it earlier would always give false.
    const auto changed = [&] { return runtime.frequency_status != previous_status; };
    const int base = point.base_mhz;
    runtime.requested_base_mhz = base;
    runtime.live_frequency_mhz = stats.frequency_mhz;
    const std::string live = live_clock_text(stats.frequency_mhz);

    // A reading without a table neither confirms nor breaks a lock.
    if (!stats.frequency_profile || stats.frequency_profile->empty()) {
        // The expected table and the mismatch count stay, so a locked point is compared again as
        // soon as a table reappears. The point remains trusted although it is marked as not
        // verified.
        runtime.observed_frequency_profile.reset();
        runtime.frequency_verified = false;
        runtime.frequency_status = "SF0 unavailable";
        return outcome(true, changed());
    }
    const std::string& table = *stats.frequency_profile;
    runtime.observed_frequency_profile = table;

    if (!runtime.expected_frequency_profile) {
        // The first matching table is locked in any phase, including the sample phase, and from
        // then on the base is no longer consulted.
        if (frequency_profile_matches_base(table, base)) {
            runtime.expected_frequency_profile = table;
            runtime.frequency_verified = true;
            runtime.frequency_status = "Holding SF0 " + table;
            return outcome(true, changed(),
                           AutoTuneLogLine{LogLevel::Info, "debug",
                                           fmt::format("autotune locked frequency profile: requested {} MHz, "
                                                       "SF0 {}, live {} MHz",
                                                       base, table, live)});
        }
        runtime.frequency_verified = false;
        // Before sampling, a table that does not match just means waiting. Once sampling has begun
        // without a lock, the same table counts as a mismatch and costs the point its trust.
        if (phase == AUTOTUNE_CHECK_SAMPLE) {
            ++runtime.frequency_mismatch_count;
            runtime.frequency_status = fmt::format("SF0 never matched {} MHz", base);
            return outcome(false, true,
                           AutoTuneLogLine{LogLevel::Warning, "warning",
                                           fmt::format("autotune frequency did not reach requested base before "
                                                       "sampling: requested {} MHz, observed SF0 {}, live {} MHz",
                                                       base, table, live)});
        }
        runtime.frequency_status = fmt::format("Waiting for {} MHz SF0", base);
        return outcome(true, changed());
    }

    // Locked: the very same text, no tolerance. The lock stays after a mismatch, so a
    // later reading of the locked table holds again.
    if (table != *runtime.expected_frequency_profile) {
        // A mismatch is published even when the text repeats, since the count has changed as well.
        runtime.frequency_verified = false;
        ++runtime.frequency_mismatch_count;
        runtime.frequency_status = fmt::format("SF0 changed during {}", phase);
        return outcome(false, true,
                       AutoTuneLogLine{LogLevel::Warning, "warning",
                                       fmt::format("autotune frequency mismatch: requested {} MHz, expected SF0 {}, "
                                                   "observed SF0 {}, live {} MHz",
                                                   base, *runtime.expected_frequency_profile, table, live)});
    }
    // Verification returns after an earlier mismatch, but the count is not lowered.
    runtime.frequency_verified = true;
    runtime.frequency_status = "Holding SF0 " + table;
    return outcome(true, changed());
}

}  // namespace quillmont
