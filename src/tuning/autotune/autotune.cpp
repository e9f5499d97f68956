/*
 * Carries an autotune sweep from its grid to its winner: build_points lays out the points,
 * summarize_samples condenses the readings taken at one of them, and classify_result turns that
 * summary into an accepted or rejected copy. select_best_result considers only results whose
 * status is accepted, so a summary with another status must pass classify_result before it can
 * win. The limits are applied at both stages, each time with the values the caller hands in. The
 * other functions format a result as one line and compare the first clock of an SF0 text with a
 * requested base clock.
 */
#include "tuning/autotune/autotune.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>

#include "api/records.hpp"
#include "common/clock.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/device_limits.hpp"
#include "foundation/list_parsers.hpp"

namespace quillmont {

namespace {

constexpr double MIN_TARGET_C = 40.0;
constexpr double MAX_TARGET_C = 110.0;
// Used by classify_result and eligible alike, so a verdict and a later selection agree at the same
// limit. With an emergency temperature of 90, an average maximum of 89.0 fails and 88.9 passes.
constexpr double EMERGENCY_MARGIN_C = 1.0;

// Takes its own copy, since sorting must not disturb the caller's order. An even count gives the
// mean of the middle pair: 6.3, 5.9, 6.1, 6.0 sorts to a middle of 6.0 and 6.1, hence 6.05.
std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

// A measured zero counts as missing, so the score can fall through to the other value.
bool usable(const std::optional<double>& v) { return v && *v != 0.0; }

std::string fixed_or_dashes(const std::optional<double>& v, int decimals) {
    return v ? fmt::format("{:.{}f}", *v, decimals) : std::string("--");
}

// Checks the limits again because they may have changed since the verdict was given. A missing
// hash error or chip temperature does not exclude a result, a missing hashrate does.
bool eligible(const AutoTuneResult& r, double max_hash_error_percent, double emergency_temperature) {
    return r.accepted() && r.avg_hashrate_ths &&
           (!r.avg_hash_error_percent || *r.avg_hash_error_percent <= max_hash_error_percent) &&
           (!r.avg_chip_temp_max || *r.avg_chip_temp_max < emergency_temperature - EMERGENCY_MARGIN_C);
}

// Tuples compare from left to right, and the negated fields make the larger key the better one.
// With equal score, error and chip temperature, a target of 78 beats 80, as -78 > -80. An absent
// error or temperature ranks like 0.
auto ranking_key(const AutoTuneResult& r) {
    return std::make_tuple(result_hashrate_score(r), -r.avg_hash_error_percent.value_or(0.0),
                           -r.avg_chip_temp_max.value_or(0.0), -r.target_temperature);
}

}  // namespace

std::string autotune_key(int base_mhz, double target_temperature) {
    return fmt::format("{}@{:.1f}", base_mhz, target_temperature);
}

std::string utc_now_text(const Clock& clock) {
    // Learning stamps one of these at every poll: worked out from the calendar, without the
    // C library's time-zone lock and format parser. A wall time's years have four digits.
    using namespace std::chrono;
    // Rounds down rather than toward zero, so what remains after taking off the day is never
    // negative.
    const sys_seconds seconds = floor<std::chrono::seconds>(clock.now());
    const sys_days day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> time(seconds - day);
    std::string text = "0000-00-00T00:00:00Z";
    // Fills the digits from the right and pads with zeros, leaving the template's separators
    // alone: value 7 with width 2 becomes "07".
    const auto put = [&](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<int>(date.year()), 4);
    put(5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    put(8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    put(11, static_cast<int>(time.hours().count()), 2);
    put(14, static_cast<int>(time.minutes().count()), 2);
    put(17, static_cast<int>(time.seconds().count()), 2);
    return text;
}

std::optional<double> average(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

std::vector<AutoTunePoint> build_points(std::string_view frequencies, std::string_view temperatures) {
    const auto clocks = parse_int_list(frequencies, MIN_TUNED_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ);
    const auto targets = parse_float_list(temperatures, MIN_TARGET_C, MAX_TARGET_C);
    std::vector<AutoTunePoint> points;
    // Two clocks and three targets give six points; an empty list on either side gives an empty
    // grid.
    points.reserve(clocks.size() * targets.size());
    for (const int clock : clocks)
        for (const double target : targets) points.push_back(AutoTunePoint{clock, target});
    return points;
}

AutoTuneResult summarize_samples(const AutoTunePoint& point, const std::string& status, const std::string& reason,
                                 const std::vector<MinerStats>& samples, double duration_seconds,
                                 const std::optional<std::string>& expected_frequency_profile,
                                 int profile_mismatch_count, const Clock& clock) {
    // Each mean covers just the readings that carry the value. With ten readings of which eight
    // have a hashrate, the sum is divided by eight, while r.samples still says ten.
    std::vector<double> hashrates, errors, fans, powers, clocks, chip_avgs, chip_maxes;
    for (const auto& s : samples) {
        if (s.hashrate_ths) hashrates.push_back(*s.hashrate_ths);
        if (s.hash_error_percent) errors.push_back(*s.hash_error_percent);
        if (s.fan_percent) fans.push_back(static_cast<double>(*s.fan_percent));
        if (s.power_watts) powers.push_back(*s.power_watts);
        if (s.frequency_mhz) clocks.push_back(*s.frequency_mhz);
        chip_avgs.push_back(s.chip_temp_avg);
        chip_maxes.push_back(s.chip_temp_max);
    }
    // Only the last reading tells which clock table the point ended on.
    const std::optional<std::string> latest_profile = samples.empty() ? std::nullopt : samples.back().frequency_profile;
    AutoTuneResult r;
    r.base_mhz = point.base_mhz;
    r.target_temperature = point.target_temperature;
    r.status = status;
    r.reason = reason;
    r.samples = static_cast<int>(samples.size());
    r.duration_seconds = duration_seconds;
    r.avg_hashrate_ths = average(hashrates);
    r.median_hashrate_ths = median(hashrates);
    r.avg_hash_error_percent = average(errors);
    r.avg_chip_temp_avg = average(chip_avgs);
    // The mean of each reading's maximum, not the peak of the whole point: maxima of 80 and 84
    // give 82. The emergency margin is judged on this mean.
    r.avg_chip_temp_max = average(chip_maxes);
    r.avg_fan_percent = average(fans);
    r.avg_power_w = average(powers);
    r.frequency_mhz = average(clocks);
    r.frequency_profile = latest_profile;
    r.updated_at = utc_now_text(clock);
    r.expected_frequency_profile = expected_frequency_profile;
    // Without an expected table nothing is verified, even if the last reading has none either. The
    // texts must be identical, and a single mismatch counted along the way spoils it.
    r.profile_verified =
        expected_frequency_profile && latest_profile == expected_frequency_profile && profile_mismatch_count == 0;
    r.profile_mismatch_count = profile_mismatch_count;
    return r;
}

// The first failing check names the reason, so the order matters when several fail. A clock table
// that changed or differs comes first, because the measurements then do not belong to the
// requested point. A missing hashrate is rejected, while a missing error or temperature passes.
// The measurements are copied unchanged; only status and reason are replaced.
AutoTuneResult classify_result(const AutoTuneResult& result, double ready_hashrate_ths, double max_hash_error_percent,
                               double emergency_temperature) {
    const char* reason = nullptr;
    if (result.profile_mismatch_count > 0)
        reason = "frequency profile changed during benchmark";
    else if (result.expected_frequency_profile && result.frequency_profile &&
             *result.expected_frequency_profile != *result.frequency_profile)
        reason = "frequency profile did not match requested benchmark";
    else if (result.samples <= 0)
        reason = "no ready sample telemetry";
    else if (!result.avg_hashrate_ths || *result.avg_hashrate_ths < ready_hashrate_ths)
        reason = "hashrate below readiness threshold";
    else if (result.avg_hash_error_percent && *result.avg_hash_error_percent > max_hash_error_percent)
        reason = "DH error above limit";
    else if (result.avg_chip_temp_max && *result.avg_chip_temp_max >= emergency_temperature - EMERGENCY_MARGIN_C)
        reason = "too close to emergency temperature";
    AutoTuneResult judged = result;
    judged.status = reason ? AUTOTUNE_REJECTED : AUTOTUNE_ACCEPTED;
    judged.reason = reason ? reason : AUTOTUNE_PASSED;
    return judged;
}

double autotune_hashrate_score(const std::optional<double>& median_hashrate_ths,
                               const std::optional<double>& avg_hashrate_ths) {
    // A median of 6.0 and a mean of 5.0 score 4.2 + 1.5 = 5.7. A zero is weighed in here like any
    // other value; it is skipped only when the other figure is absent.
    if (median_hashrate_ths && avg_hashrate_ths) return 0.7 * *median_hashrate_ths + 0.3 * *avg_hashrate_ths;
    if (usable(median_hashrate_ths)) return *median_hashrate_ths;
    if (usable(avg_hashrate_ths)) return *avg_hashrate_ths;
    return 0.0;
}

const AutoTuneResult* select_best_result(const std::vector<AutoTuneResult>& results, double max_hash_error_percent,
                                         double emergency_temperature) {
    const AutoTuneResult* best = nullptr;
    for (const auto& r : results) {
        if (!eligible(r, max_hash_error_percent, emergency_temperature)) continue;
        // Strictly greater, so the earlier result wins a full tie. The pointer holds only as long
        // as the caller's vector is left unchanged.
        if (best == nullptr || ranking_key(r) > ranking_key(*best)) best = &r;
    }
    return best;
}

std::string format_result_summary(const AutoTuneResult* result) {
    return result == nullptr ? "--" : format_result_summary(*result);
}

std::string format_result_summary(const AutoTuneOutcome& r) {
    std::string text =
        fmt::format("{} MHz @ {:.0f} C: {} TH/s, DH {}%, avg {} C, fan {}%", r.base_mhz, r.target_temperature,
                    fixed_or_dashes(r.avg_hashrate_ths, 3), fixed_or_dashes(r.avg_hash_error_percent, 2),
                    fixed_or_dashes(r.avg_chip_temp_avg, 1), fixed_or_dashes(r.avg_fan_percent, 0));
    // The expected table is appended only when it differs, as in ", SF0 432 != 490".
    if (r.frequency_profile && !r.frequency_profile->empty()) {
        text += ", SF0 " + *r.frequency_profile;
        if (r.expected_frequency_profile && !r.expected_frequency_profile->empty() &&
            *r.expected_frequency_profile != *r.frequency_profile)
            text += " != " + *r.expected_frequency_profile;
    }
    return text;
}

// Only the first token is tried: "432.9, 436" gives 432, and an unreadable first token gives
// nothing even if a number follows.
std::optional<int> frequency_profile_base_mhz(const std::optional<std::string>& profile) {
    if (!profile || profile->empty()) return std::nullopt;
    std::string spaced = *profile;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    const auto parts = split_whitespace(spaced);
    if (parts.empty()) return std::nullopt;
    const auto value = parse_real(parts.front());
    if (!value) return std::nullopt;
    return clamp_to_int(trunc_toward_zero(*value));
}

bool frequency_profile_matches_base(const std::optional<std::string>& profile, int base_mhz, int tolerance_mhz) {
    const auto first = frequency_profile_base_mhz(profile);
    // A table the firmware writes in a form we cannot read must not stall a sweep.
    if (!first) return profile.has_value();
    // Widened before the subtraction, so that extreme clocks cannot overflow int. Base 432 with
    // tolerance 2 accepts 430 to 434.
    return std::llabs(static_cast<long long>(*first) - base_mhz) <= tolerance_mhz;
}

}  // namespace quillmont
