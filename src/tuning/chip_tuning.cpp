/*
 * Proposes a new clock for each chip from a single reading of the miner. build_chip_clock_plan
 * settles a base clock, averages temperature and matching work over the chips, and then judges
 * every chip against those averages, which is why it walks the telemetry twice. The result is only
 * a plan: no clock is set here, and the methods of ChipClockPlan just pick entries out of it.
 * summarize_chip_balance needs no plan and works straight from the reading.
 */
#include "tuning/chip_tuning.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont {
namespace {

// Clocks arrive as integers already; when minimum exceeds maximum the maximum wins.
int _clamp(std::int64_t value, int minimum, int maximum) {
    // Compared in 64 bits and narrowed last, so a value beyond the range of int is bounded before
    // the cast.
    return static_cast<int>(std::min<std::int64_t>(maximum, std::max<std::int64_t>(minimum, value)));
}

// The first token of the clock table that reads as a finite number, "432:436" being two.
std::optional<std::int64_t> _frequency_profile_base_mhz(const std::optional<std::string>& profile) {
    if (!profile || profile->empty()) return std::nullopt;
    std::string text = *profile;
    std::replace(text.begin(), text.end(), ':', ' ');
    // Unreadable tokens are skipped and the number is rounded, not cut: "x 432.6:436" gives 433.
    for (const auto& token : split_whitespace(text))
        if (const auto value = parse_real(token)) return round_half_even(*value);
    return std::nullopt;
}

// Returns a copy of the entry with the best rank, the earlier one on a tie. A temperature of
// exactly 0 is ranked as zero_rank, which the callers set so that it loses to ordinary readings:
// of 0, 61 and 58 the hottest is 61 and the coolest 58. It is still returned when no other chip
// has a temperature.
template <class Rank>
std::optional<ChipClockRecommendation> pick_by_temperature(const std::vector<ChipClockRecommendation>& entries,
                                                           double zero_rank, Rank better) {
    const ChipClockRecommendation* best = nullptr;
    double best_rank = 0.0;
    for (const auto& entry : entries) {
        if (!entry.temperature_c) continue;
        const double rank = *entry.temperature_c == 0.0 ? zero_rank : *entry.temperature_c;
        if (best == nullptr || better(rank, best_rank)) {
            best = &entry;
            best_rank = rank;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace

std::vector<ChipClockRecommendation> ChipClockPlan::changed_recommendations() const {
    std::vector<ChipClockRecommendation> changed;
    for (const auto& entry : recommendations)
        if (entry.changed()) changed.push_back(entry);
    return changed;
}

std::optional<ChipClockRecommendation> ChipClockPlan::hottest_chip() const {
    return pick_by_temperature(recommendations, -999.0, [](double a, double b) { return a > b; });
}

std::optional<ChipClockRecommendation> ChipClockPlan::coolest_chip() const {
    return pick_by_temperature(recommendations, 999.0, [](double a, double b) { return a < b; });
}

ChipClockPlan build_chip_clock_plan(const MinerStats& stats, std::optional<int> base_frequency_mhz,
                                    const ChipClockPlanOptions& options) {
    const int lo = options.min_frequency_mhz;
    const int hi = options.max_frequency_mhz;

    // The sources are tried in order: the caller's clock, the clock table, the reported frequency,
    // then the lower limit. A caller's clock or reported frequency of 0 counts as absent. With no
    // clock given and a table of "432:436" the base is 432, before the limits are applied.
    std::int64_t base = 0;
    if (base_frequency_mhz && *base_frequency_mhz != 0) {
        base = *base_frequency_mhz;
    } else if (const auto from_profile = _frequency_profile_base_mhz(stats.frequency_profile)) {
        base = *from_profile;
    } else if (stats.frequency_mhz && *stats.frequency_mhz != 0.0) {
        base = round_half_even(*stats.frequency_mhz);
    } else {
        base = lo;
    }
    const int base_mhz = _clamp(base, lo, hi);

    double temperature_sum = 0.0;
    int temperature_count = 0;
    double work_sum = 0.0;
    int work_count = 0;
    for (const auto& chip : stats.chip_telemetry) {
        // Values of -200 or lower stay out of the mean; one of them would drag it down and make
        // the normal chips look hot. Chips at 60, 60 and -300 would otherwise average -60.
        if (chip.temperature_c && *chip.temperature_c > -200.0) {
            temperature_sum += *chip.temperature_c;
            ++temperature_count;
        }
        // A chip that reports 0 work still counts. Work of 100, 100 and 40 averages 80, so the
        // last chip gets a ratio of 0.5.
        if (chip.matching_work) {
            work_sum += static_cast<double>(*chip.matching_work);
            ++work_count;
        }
    }
    const std::optional<double> average_temperature =
        temperature_count ? std::optional<double>(temperature_sum / temperature_count) : std::nullopt;
    // Absent and 0 alike form no ratio.
    const double average_work = work_count ? work_sum / work_count : 0.0;

    std::vector<ChipClockRecommendation> recommendations;
    recommendations.reserve(stats.chip_telemetry.size());
    for (const auto& chip : stats.chip_telemetry) {
        std::int64_t current = base_mhz;
        if (chip.set_frequency_mhz && *chip.set_frequency_mhz != 0)
            current = *chip.set_frequency_mhz;
        else if (chip.current_frequency_mhz && *chip.current_frequency_mhz != 0)
            current = *chip.current_frequency_mhz;
        // Bounded before the step is applied, so the change starts from a clock within the limits.
        const int current_mhz = _clamp(current, lo, hi);

        std::optional<double> delta;
        if (chip.temperature_c && average_temperature) delta = *chip.temperature_c - *average_temperature;
        std::optional<double> ratio;
        if (chip.matching_work && average_work != 0.0) ratio = static_cast<double>(*chip.matching_work) / average_work;

        const std::int64_t step = options.step_mhz;
        std::int64_t recommended = current_mhz;
        std::string reason = "stable";
        // The first matching case wins, so heat comes before low work, and low work before
        // coolness: a cool chip that does too little work is slowed, not raised. From 432 MHz with
        // a step of 6, the four cases give 420, 426, 426 and 438.
        if (chip.temperature_c && *chip.temperature_c >= options.max_chip_temperature_c) {
            recommended = current_mhz - 2 * step;
            reason = "hot chip safety margin";
        } else if (delta && *delta >= options.hot_delta_c) {
            recommended = current_mhz - step;
            reason = "hotter than chip average";
        } else if (ratio && *ratio < options.low_work_ratio) {
            recommended = current_mhz - step;
            reason = "low matching-work ratio";
        } else if (delta && *delta <= -options.cool_delta_c) {
            recommended = current_mhz + step;
            reason = "cooler than chip average";
        }
        // The limits apply again after the step. A cool chip already at the upper limit keeps its
        // clock but still carries the reason "cooler than chip average".
        recommendations.emplace_back(chip.index, chip.miner_index, chip.asic_index, current_mhz,
                                     _clamp(recommended, lo, hi), chip.temperature_c, delta, chip.voltage_mv, ratio,
                                     std::move(reason));
    }
    return ChipClockPlan(base_mhz, average_temperature, std::move(recommendations));
}

// A part whose chip or value is missing is left out, and "--" stands for no parts at all. A full
// line reads "Hot #3 71C | Cool #0 58C | Low work #5".
std::string summarize_chip_balance(const MinerStats& stats) {
    if (stats.chip_telemetry.empty()) return "--";
    std::vector<std::string> pieces;
    const auto hottest = stats.hottest_chip();
    const auto coolest = stats.coolest_chip();
    const auto lowest = stats.lowest_work_chip();
    if (hottest && hottest->temperature_c)
        pieces.push_back(fmt::format("Hot #{} {:.0f}C", hottest->index, *hottest->temperature_c));
    if (coolest && coolest->temperature_c)
        pieces.push_back(fmt::format("Cool #{} {:.0f}C", coolest->index, *coolest->temperature_c));
    if (lowest && lowest->matching_work) pieces.push_back(fmt::format("Low work #{}", lowest->index));
    if (pieces.empty()) return "--";
    std::string text = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) text += " | " + pieces[i];
    return text;
}

}  // namespace quillmont
