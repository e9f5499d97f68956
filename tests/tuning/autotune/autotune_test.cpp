/*
 * Checks the autotune steps that need no miner: building the list of points from two texts,
 * reducing a point's readings to one result, judging that result, choosing the best of several,
 * and formatting and reading clock tables. The groups follow the path of a result: a point is
 * summarized, the summary is classified, and accepted results are ranked. A healthy result serves
 * as the base, and the tables of cases change one thing at a time, so a failing row names its
 * rule. Many rows sit exactly on a limit or just beside it, which fixes whether the limit itself
 * passes.
 */
#include "tuning/autotune/autotune.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.hpp"
#include "common/clock.hpp"

namespace quillmont {
namespace {

// Turns the exception into its text so that messages can be compared directly. Another exception
// type is not caught here and fails the test by itself.
std::string build_error(const char* frequencies, const char* temperatures) {
    try {
        build_points(frequencies, temperatures);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(AutotunePoints, ClocksAreTheOuterLoopInTheirOrder) {
    // The two lists use different separators on purpose of coverage: semicolon and comma are both
    // accepted.
    const auto points = build_points("432;436", "80,83");
    EXPECT_EQ(points, (std::vector<AutoTunePoint>{{432, 80.0}, {432, 83.0}, {436, 80.0}, {436, 83.0}}));
    EXPECT_EQ(points.back().key(), "436@83.0");
    // The repeated 432 is dropped, leaving two points instead of three.
    EXPECT_EQ(build_points("432, 432, 436", "80").size(), 2u);
    // Both ends of each range are allowed: 300 and 1195 MHz, 40 and 110 C.
    EXPECT_EQ(build_points("300,1195", "40;110"),
              (std::vector<AutoTunePoint>{{300, 40.0}, {300, 110.0}, {1195, 40.0}, {1195, 110.0}}));
}

TEST(AutotunePoints, ListErrorsPassThroughWithTheClockListFirst) {
    EXPECT_EQ(build_error("1200", "80"), "1200 is outside 300-1195");
    EXPECT_EQ(build_error("432", "120"), "120.0 is outside 40-110");
    EXPECT_EQ(build_error("", "80"), "at least one value is required");
    EXPECT_EQ(build_error("432", " ; "), "at least one value is required");
    // Both lists are out of range here, and the message names the clock, so the clock list is
    // parsed first.
    EXPECT_EQ(build_error("299", "39"), "299 is outside 300-1195");
}

// Without a table argument the reading has none at all, which is not the same as an empty one; the
// verification cases rely on that.
MinerStats sample(std::optional<double> hashrate, std::optional<std::string> sf0 = std::nullopt) {
    MinerStats s(70.0, 76.0);
    s.hashrate_ths = hashrate;
    s.frequency_profile = std::move(sf0);
    return s;
}

class AutotuneSummary : public ::testing::Test {
protected:
    AutoTuneResult summarize(const std::vector<MinerStats>& samples, std::optional<std::string> expected = std::nullopt,
                             int mismatches = 0) {
        return summarize_samples({432, 80.0}, "accepted", "passed", samples, 300.0, expected, mismatches, clock);
    }
    // The quarter second is there to be dropped: the result's time text ends in whole seconds.
    ManualClock clock{from_epoch_seconds(1767621807.25)};
};

// With no readings the means are absent, not 0.0, which would look like a measured value. The
// duration is the caller's 300 s and does not come from the readings.
TEST_F(AutotuneSummary, EmptyListHasNoMeans) {
    const auto r = summarize({});
    EXPECT_EQ(r.samples, 0);
    EXPECT_DOUBLE_EQ(r.duration_seconds, 300.0);
    for (const auto& mean : {r.avg_hashrate_ths, r.median_hashrate_ths, r.avg_hash_error_percent, r.avg_chip_temp_avg,
                             r.avg_chip_temp_max, r.avg_fan_percent, r.avg_power_w, r.frequency_mhz})
        EXPECT_EQ(mean, std::nullopt);
    EXPECT_EQ(r.frequency_profile, std::nullopt);
    EXPECT_FALSE(r.profile_verified);
    EXPECT_EQ(r.updated_at, "2026-01-05T14:03:27Z");
    EXPECT_EQ(r.key(), "432@80.0");
}

TEST_F(AutotuneSummary, AbsentValuesAreSkippedButEveryReadingCounts) {
    // An absent hashrate is left out, but a reported 0.0 counts. The mean is (9 + 12 + 10 + 0) / 4
    // = 7.75, and the median of 0, 9, 10, 12 is 9.5, the middle of 9 and 10.
    std::vector<MinerStats> samples = {sample(9.0), sample(std::nullopt), sample(12.0), sample(10.0), sample(0.0)};
    samples[0].fan_percent = 60;
    samples[2].fan_percent = 65;
    samples[1].power_watts = 120.0;
    samples[4].chip_temp_max = 86.0;
    const auto r = summarize(samples);
    EXPECT_EQ(r.samples, 5);
    EXPECT_DOUBLE_EQ(*r.avg_hashrate_ths, 31.0 / 4.0);
    EXPECT_DOUBLE_EQ(*r.median_hashrate_ths, 9.5);
    EXPECT_DOUBLE_EQ(*r.avg_fan_percent, 62.5);
    EXPECT_DOUBLE_EQ(*r.avg_power_w, 120.0);
    // Four readings at the helper's 76.0 and one at 86.0 give 390 / 5 = 78.0.
    EXPECT_DOUBLE_EQ(*r.avg_chip_temp_max, 78.0);
    EXPECT_EQ(r.avg_hash_error_percent, std::nullopt);
    EXPECT_NEAR(*summarize({sample(9.0), sample(12.0), sample(10.0)}).avg_hashrate_ths, 10.333, 1e-3);
    EXPECT_DOUBLE_EQ(*summarize({sample(9.0), sample(12.0), sample(10.0)}).median_hashrate_ths, 10.0);
    EXPECT_DOUBLE_EQ(*summarize({sample(10.0), sample(12.0)}).median_hashrate_ths, 11.0);
}

TEST_F(AutotuneSummary, VerifiedOnlyWhenTheLastTableMatchesWithoutMismatches) {
    const std::string table = "432 436 440 448";
    struct Case {
        const char* name;
        std::vector<MinerStats> samples;
        std::optional<std::string> expected;
        int mismatches;
        bool verified;
    };
    // In the first row an earlier reading shows another table and the result is still verified, as
    // only the last reading is compared. The last row shows that a mismatch counted by the caller
    // overrules a matching table.
    const Case cases[] = {
        {"match", {sample(6.0, "400"), sample(6.0, table)}, table, 0, true},
        {"no expected table", {sample(6.0, table)}, std::nullopt, 0, false},
        {"last differs", {sample(6.0, table), sample(6.0, "436")}, table, 0, false},
        {"last has none", {sample(6.0, table), sample(6.0)}, table, 0, false},
        {"mismatch counted", {sample(6.0, table)}, table, 1, false},
    };
    for (const auto& c : cases) {
        const auto r = summarize(c.samples, c.expected, c.mismatches);
        EXPECT_EQ(r.profile_verified, c.verified) << c.name;
        // Calls back() on the samples, so a new row needs at least one reading.
        EXPECT_EQ(r.frequency_profile, c.samples.back().frequency_profile) << c.name;
        EXPECT_EQ(r.profile_mismatch_count, c.mismatches) << c.name;
    }
}

// Passes all the rules with the limits used below: hashrate 6.0 against 5.0, error 1.0 against
// 8.0, and TMax 85.0 against 91.0. The status starts as "stopped", so an "accepted" in a test must
// have been set by the judgement.
AutoTuneResult healthy() {
    AutoTuneResult r;
    r.base_mhz = 432;
    r.target_temperature = 80.0;
    r.status = "stopped";
    r.reason = "stopped by user";
    r.samples = 10;
    r.duration_seconds = 300;
    r.avg_hashrate_ths = 6.0;
    r.median_hashrate_ths = 6.1;
    r.avg_hash_error_percent = 1.0;
    r.avg_chip_temp_max = 85.0;
    r.updated_at = "2026-01-05T14:03:27Z";
    return r;
}

TEST(AutotuneClassify, OneReasonPerRuleInOrder) {
    struct Case {
        const char* name;
        std::function<void(AutoTuneResult&)> change;
        const char* status;
        const char* reason;
    };
    // The rows follow the order of the rules. The mismatch row also sets the samples to zero, so
    // its reason proves that the mismatch is looked at first. The hashrate may equal its threshold
    // and the error its limit, but a TMax equal to the emergency temperature less one is already
    // rejected.
    const Case cases[] = {
        {"healthy", [](AutoTuneResult&) {}, "accepted", "passed"},
        {"mismatch beats everything",
         [](AutoTuneResult& r) {
             r.profile_mismatch_count = 1;
             r.samples = 0;
         },
         "rejected", "frequency profile changed during benchmark"},
        {"other table",
         [](AutoTuneResult& r) {
             r.expected_frequency_profile = "432";
             r.frequency_profile = "436";
         },
         "rejected", "frequency profile did not match requested benchmark"},
        {"expected table without an observed one", [](AutoTuneResult& r) { r.expected_frequency_profile = "432"; },
         "accepted", "passed"},
        {"no samples", [](AutoTuneResult& r) { r.samples = 0; }, "rejected", "no ready sample telemetry"},
        {"no hashrate", [](AutoTuneResult& r) { r.avg_hashrate_ths.reset(); }, "rejected",
         "hashrate below readiness threshold"},
        {"hashrate just below", [](AutoTuneResult& r) { r.avg_hashrate_ths = 4.999; }, "rejected",
         "hashrate below readiness threshold"},
        {"hashrate at the threshold", [](AutoTuneResult& r) { r.avg_hashrate_ths = 5.0; }, "accepted", "passed"},
        {"DH error at the limit", [](AutoTuneResult& r) { r.avg_hash_error_percent = 8.0; }, "accepted", "passed"},
        {"DH error above", [](AutoTuneResult& r) { r.avg_hash_error_percent = 8.01; }, "rejected",
         "DH error above limit"},
        {"no DH error, no TMax",
         [](AutoTuneResult& r) {
             r.avg_hash_error_percent.reset();
             r.avg_chip_temp_max.reset();
         },
         "accepted", "passed"},
        {"TMax at emergency less one", [](AutoTuneResult& r) { r.avg_chip_temp_max = 91.0; }, "rejected",
         "too close to emergency temperature"},
        {"TMax just below", [](AutoTuneResult& r) { r.avg_chip_temp_max = 90.99; }, "accepted", "passed"},
    };
    for (const auto& c : cases) {
        AutoTuneResult r = healthy();
        c.change(r);
        const AutoTuneResult original = r;
        const auto judged = classify_result(r, 5.0, 8.0, 92.0);
        EXPECT_EQ(judged.status, c.status) << c.name;
        EXPECT_EQ(judged.reason, c.reason) << c.name;
        // The input is left as it was; the verdict is written into a copy.
        EXPECT_EQ(r, original) << c.name;
        // Putting the old status and reason back makes the whole-record comparison cover the
        // remaining fields, including ones added later.
        AutoTuneResult rest = judged;
        rest.status = original.status;
        rest.reason = original.reason;
        EXPECT_EQ(rest, original) << c.name;  // every other field copied, updated_at too
    }
}

// No folding of case and no trimming: a status with other spelling would quietly drop a result
// from the ranking.
TEST(AutotuneClassify, AcceptedIsTheExactWord) {
    AutoTuneResult r = healthy();
    for (const char* word : {"rejected", "Accepted", "accepted ", "stopped"}) {
        r.status = word;
        EXPECT_FALSE(r.accepted()) << word;
    }
    r.status = "accepted";
    EXPECT_TRUE(r.accepted());
}

// Error and TMax are absent unless given, unlike in the healthy result this starts from, so they
// affect a ranking only where a row names them.
AutoTuneResult ranked(double target, std::optional<double> median, std::optional<double> mean,
                      std::optional<double> error = std::nullopt, std::optional<double> tmax = std::nullopt) {
    AutoTuneResult r = healthy();
    r.status = "accepted";
    r.target_temperature = target;
    r.median_hashrate_ths = median;
    r.avg_hashrate_ths = mean;
    r.avg_hash_error_percent = error;
    r.avg_chip_temp_max = tmax;
    return r;
}

// The median weighs 0.7 and the mean 0.3: 10.0 * 0.7 + 9.0 * 0.3 = 9.7. When one is absent the
// other counts in full instead of being scaled down.
TEST(AutotuneRanking, ScoreBlendsMedianAndMean) {
    EXPECT_DOUBLE_EQ(result_hashrate_score(ranked(80, 10.0, 9.0)), 9.7);
    EXPECT_DOUBLE_EQ(result_hashrate_score(ranked(80, 10.0, std::nullopt)), 10.0);
    EXPECT_DOUBLE_EQ(result_hashrate_score(ranked(80, std::nullopt, 9.0)), 9.0);
    EXPECT_DOUBLE_EQ(result_hashrate_score(ranked(80, std::nullopt, std::nullopt)), 0.0);
}

TEST(AutotuneRanking, EligibilityAndTieBreaks) {
    // The selection returns a pointer into the list it was given, so subtracting the start gives
    // the winner's index. This tells equal results apart, which comparing their values could not.
    const auto best_of = [](const std::vector<AutoTuneResult>& results) -> std::optional<std::size_t> {
        const AutoTuneResult* best = select_best_result(results, 8.0, 92.0);
        if (best == nullptr) return std::nullopt;
        return static_cast<std::size_t>(best - results.data());
    };
    AutoTuneResult rejected = ranked(80, 12.0, 12.0);
    rejected.status = "rejected";
    struct Case {
        const char* name;
        std::vector<AutoTuneResult> results;
        std::optional<std::size_t> winner;
    };
    // The third row has a score through its median but is not eligible without a mean. In "higher
    // score" the winner has 6.1 * 0.7 + 6.0 * 0.3 = 6.07 against 6.0, and the rejected 12.0 is
    // passed over. The winners by error and by TMax have the higher target, 83, so both are
    // compared before the target.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"nothing accepted", {rejected}, std::nullopt},
        {"no mean hashrate", {ranked(80, 12.0, std::nullopt)}, std::nullopt},
        {"DH error at the limit", {ranked(80, 6.0, 6.0, 8.0)}, 0},
        {"TMax at emergency less one", {ranked(80, 6.0, 6.0, std::nullopt, 91.0)}, std::nullopt},
        {"higher score", {ranked(80, 6.0, 6.0), rejected, ranked(83, 6.1, 6.0)}, 2},
        {"absent DH error beats 1.0", {ranked(80, 6.0, 6.0, 1.0), ranked(83, 6.0, 6.0)}, 1},
        {"lower TMax", {ranked(80, 6.0, 6.0, 1.0, 86.0), ranked(83, 6.0, 6.0, 1.0, 85.0)}, 1},
        {"lower target", {ranked(83, 6.0, 6.0, 1.0, 85.0), ranked(80, 6.0, 6.0, 1.0, 85.0)}, 1},
        {"full tie keeps the first", {ranked(80, 6.0, 6.0, 1.0, 85.0), ranked(80, 6.0, 6.0, 1.0, 85.0)}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(best_of(c.results), c.winner) << c.name;
}

TEST(AutotuneSummaryText, PiecesAndTheSf0Part) {
    AutoTuneResult r = healthy();
    r.avg_hashrate_ths = 6.1204;
    r.avg_hash_error_percent = 1.5;
    r.avg_chip_temp_avg = 78.25;
    r.avg_fan_percent = 63.5;
    EXPECT_EQ(format_result_summary(r), "432 MHz @ 80 C: 6.120 TH/s, DH 1.50%, avg 78.2 C, fan 64%");
    // The text without a table part; the checks below compare against it, so they cover only what
    // the tables add.
    const std::string base = format_result_summary(r);
    r.frequency_profile = "432 436 440 448";
    r.expected_frequency_profile = "432 436 440 448";
    EXPECT_EQ(format_result_summary(r), base + ", SF0 432 436 440 448");
    // The expected table is shown only when it is not empty and differs from the observed one.
    r.expected_frequency_profile = "436 440";
    EXPECT_EQ(format_result_summary(r), base + ", SF0 432 436 440 448 != 436 440");
    r.expected_frequency_profile = "";
    EXPECT_EQ(format_result_summary(r), base + ", SF0 432 436 440 448");
    // Without an observed table, whether empty or absent, the part is left out even though an
    // expected one is set.
    r.frequency_profile = "";
    r.expected_frequency_profile = "436 440";
    EXPECT_EQ(format_result_summary(r), base);
    r.frequency_profile.reset();
    EXPECT_EQ(format_result_summary(r), base);

    AutoTuneResult empty = healthy();
    // Halves go to the even digit here too: 82.5 prints as 82.
    empty.target_temperature = 82.5;
    empty.avg_hashrate_ths.reset();
    empty.avg_hash_error_percent.reset();
    empty.avg_chip_temp_avg.reset();
    empty.avg_fan_percent.reset();
    EXPECT_EQ(format_result_summary(empty), "432 MHz @ 82 C: -- TH/s, DH --%, avg -- C, fan --%");
    EXPECT_EQ(format_result_summary(nullptr), "--");
}

TEST(AutotuneSf0, FirstClockAndMatch) {
    struct Case {
        std::optional<std::string> text;
        std::optional<int> first;
    };
    // Only the first entry is tried: "abc 432" gives nothing although a number follows. Numbers
    // are read as decimals and cut to whole ones, so 436.9 gives 436 and 4.32e2 gives 432; "nan"
    // is refused. A negative number passes through, as no range is checked at this step.
    const Case cases[] = {{"432 436 440 448", 432},  {"432,436", 432},
                          {"  436.9 , 440", 436},    {"-5", -5},
                          {"abc 432", std::nullopt}, {"", std::nullopt},
                          {" , ,", std::nullopt},    {"nan 432", std::nullopt},
                          {"4.32e2", 432},           {std::nullopt, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(frequency_profile_base_mhz(c.text), c.first) << c.text.value_or("<absent>");

    struct Match {
        std::optional<std::string> text;
        bool matches;
    };
    // Against 432 a difference of 2 matches and one of 3 does not, in both directions. An absent
    // table never matches, while a table present without a readable clock does, since it gives
    // nothing to contradict the base.
    const Match matches[] = {{"434 440", true},     {"430", true}, {"435", false}, {"429", false},
                             {std::nullopt, false}, {"", true},    {"abc", true}};
    for (const auto& m : matches)
        EXPECT_EQ(frequency_profile_matches_base(m.text, 432), m.matches) << m.text.value_or("<absent>");
    // The third argument widens the allowed difference, and a difference equal to it, here 8,
    // still matches.
    EXPECT_TRUE(frequency_profile_matches_base("440", 432, 8));
}

}  // namespace
}  // namespace quillmont
