/*
 * Builds per-chip clock plans and one-line balance summaries from small tables of chip readings
 * and compares them with worked results. Each row of chips goes through reading_with into a
 * MinerStats, which build_chip_clock_plan or summarize_chip_balance then judges. The base clock
 * cases skip that helper and set the profile and live clock directly, so their plans have no
 * chips. The tests share no state, and rows are matched to results by position.
 */
#include "tuning/chip_tuning.hpp"

#include <gtest/gtest.h>

#include "api/records.hpp"

namespace quillmont {
namespace {

using std::nullopt;

// Rows fill these fields by position. The last one has a default, so a row may stop after the set
// clock.
struct Chip {
    std::optional<double> temperature;
    std::optional<std::int64_t> work;
    std::optional<std::int64_t> set_mhz;
    std::optional<std::int64_t> current_mhz = nullopt;
};

// Numbers the chips from 1 in row order, which is what the expected chip_index values and the "#n"
// texts rely on. The voltage is 300 plus that number, so it differs from chip to chip and the
// first chip reads 301.0.
MinerStats reading_with(const std::vector<Chip>& chips) {
    MinerStats stats(70.0, 80.0);
    std::int64_t index = 1;
    for (const auto& c : chips) {
        ChipTelemetry chip(index, 0, index - 1);
        chip.temperature_c = c.temperature;
        chip.matching_work = c.work;
        chip.set_frequency_mhz = c.set_mhz;
        chip.current_frequency_mhz = c.current_mhz;
        chip.voltage_mv = 300.0 + static_cast<double>(index);
        stats.chip_telemetry.push_back(chip);
        ++index;
    }
    return stats;
}

struct Outcome {
    int current;
    int recommended;
    const char* reason;
};

struct PlanCase {
    const char* name;
    std::vector<Chip> chips;
    ChipClockPlanOptions options;
    std::optional<double> average;
    std::vector<Outcome> outcomes;
};

// In the first case the temperatures add up to 350 over five chips, so the average is 70.0, and
// the work adds up to 500, so the average is 100. The chip at 88.0 loses two steps of 4 (600 to
// 592), while the others move by one step. The order of the rules shows where two of them match:
// 74.0 with ratio 0.4 is reported as hot, and 63.0 with ratio 0.5 goes down for low work instead
// of up for being cool.
TEST(ChipClockPlan, RulesDecideInOrder) {
    // A chip's clock comes from its set value, then its current one, then the base of 432, and a 0
    // counts as absent. Both the current and the recommended clock are held within the limits, so
    // 300 less two steps stays 300 and 1195 plus 4 stays 1195, with the reason still given. In the
    // case with its own step, 85.0 is at the maximum temperature and loses 2 x 10 MHz, and 65.0 is
    // exactly 10 below the average of 75.0.
    const PlanCase cases[] = {
        {"thresholds at equality and rule order",
         // Average temperature 70.0, average work 100.
         {{88.0, 100, 600}, {74.0, 40, 600}, {65.0, 228, 600}, {63.0, 50, 600}, {60.0, 82, 600}},
         {},
         70.0,
         {{600, 592, "hot chip safety margin"},
          {600, 596, "hotter than chip average"},    // low work too, but heat comes first
          {600, 604, "cooler than chip average"},    // exactly -5.0
          {600, 596, "low matching-work ratio"},     // 7 below average with ratio 0.5: down, not up
          {600, 604, "cooler than chip average"}}},  // ratio exactly 0.82 is not low
        {"clock sources and clamps keep the reason but change nothing",
         {{70.0, nullopt, 0, 0},
          {70.0, nullopt, nullopt, 440},
          {70.0, nullopt, 280},
          {90.0, nullopt, 300},
          {50.0, nullopt, 1195},
          {70.0, nullopt, 1300}},
         {},
         70.0,
         {{432, 432, "stable"},
          {440, 440, "stable"},
          {300, 300, "stable"},
          {300, 300, "hot chip safety margin"},
          {1195, 1195, "cooler than chip average"},
          {1195, 1195, "stable"}}},
        {"a chip below -200 is left out of the average but judged against it",
         {{70.0, nullopt, 500}, {72.0, nullopt, 500}, {-250.0, nullopt, 500}},
         {},
         71.0,
         {{500, 500, "stable"}, {500, 500, "stable"}, {500, 504, "cooler than chip average"}}},
        {"a single chip is stable unless it is hot", {{80.0, 10, 500}}, {}, 80.0, {{500, 500, "stable"}}},
        {"a single hot chip", {{88.0, 10, 500}}, {}, 88.0, {{500, 492, "hot chip safety margin"}}},
        {"matching work of 0 everywhere forms no ratio",
         {{70.0, 0, 500}, {70.0, 0, 500}},
         {},
         70.0,
         {{500, 500, "stable"}, {500, 500, "stable"}}},
        {"a chip without values is stable", {{nullopt, nullopt, nullopt}}, {}, nullopt, {{432, 432, "stable"}}},
        {"minimum above maximum gives the maximum everywhere",
         {{90.0, nullopt, 432}, {50.0, nullopt, 1000}},
         {.min_frequency_mhz = 500, .max_frequency_mhz = 400},
         70.0,
         {{400, 400, "hot chip safety margin"}, {400, 400, "cooler than chip average"}}},
        {"own step and thresholds",
         {{85.0, nullopt, 600}, {75.0, nullopt, 600}, {65.0, nullopt, 600}},
         {.step_mhz = 10, .hot_delta_c = 10.0, .cool_delta_c = 10.0, .max_chip_temperature_c = 85.0},
         75.0,
         {{600, 580, "hot chip safety margin"}, {600, 600, "stable"}, {600, 610, "cooler than chip average"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MinerStats stats = reading_with(c.chips);
        const ChipClockPlan plan = build_chip_clock_plan(stats, 432, c.options);
        EXPECT_EQ(plan.average_temperature_c, c.average);
        // Stops the test on a size mismatch, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(plan.recommendations.size(), c.outcomes.size());
        // Collected from changed(), which is checked against the table just above, so the filtered
        // list must hold the same chips in the same order.
        std::vector<std::int64_t> expected_changed;
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& r = plan.recommendations[i];
            EXPECT_EQ(r.chip_index, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(r.current_frequency_mhz, c.outcomes[i].current);
            EXPECT_EQ(r.recommended_frequency_mhz, c.outcomes[i].recommended);
            EXPECT_EQ(r.reason, c.outcomes[i].reason);
            EXPECT_EQ(r.changed(), c.outcomes[i].current != c.outcomes[i].recommended);
            if (r.changed()) expected_changed.push_back(r.chip_index);
        }
        std::vector<std::int64_t> changed;
        for (const auto& r : plan.changed_recommendations()) changed.push_back(r.chip_index);
        EXPECT_EQ(changed, expected_changed);
    }
}

// The averages are 70.0 for temperature and 100 for work, so the first chip has a difference of
// 4.0 and a work ratio of 0.4. Its voltage of 301.0 comes from reading_with.
TEST(ChipClockPlan, RecommendationCarriesTheChipReadings) {
    MinerStats stats = reading_with({{74.0, 40, 600}, {66.0, 160, 600}});
    // Distinct values for the three indexes (1, 2 and 7) make a swap between them visible.
    stats.chip_telemetry[0].miner_index = 2;
    stats.chip_telemetry[0].asic_index = 7;
    const auto plan = build_chip_clock_plan(stats, 432);
    const auto& r = plan.recommendations[0];
    EXPECT_EQ(r, ChipClockRecommendation(1, 2, 7, 600, 596, 74.0, 4.0, 301.0, 0.4, "hotter than chip average"));
    EXPECT_EQ(plan.base_frequency_mhz, 432);
}

// The sources are tried in order: the given clock, the first finite number in the profile text,
// the live clock, then the minimum. The result is rounded half to even and then held within the
// limits. For example "+4.325e2" is 432.5 and gives 432, while 433.5 gives 434. A first token of
// -10 is accepted and raised to 300, so the 432 after it is not used.
TEST(ChipClockPlan, BaseClockFallsBackThroughItsSources) {
    struct Case {
        const char* name;
        std::optional<int> given;
        std::optional<std::string> profile;
        std::optional<double> live;
        ChipClockPlanOptions options;
        int base;
    };
    const Case cases[] = {
        {"given", 500, "432 436", 440.0, {}, 500},
        {"given 0 is not given", 0, nullopt, 432.5, {}, 432},
        {"live clock half to even", nullopt, nullopt, 433.5, {}, 434},
        {"live 0 falls to the minimum", nullopt, nullopt, 0.0, {}, 300},
        {"nothing gives the minimum", nullopt, nullopt, nullopt, {}, 300},
        {"above the maximum", 1300, nullopt, nullopt, {}, 1195},
        {"minimum above maximum", 432, nullopt, nullopt, {.min_frequency_mhz = 500, .max_frequency_mhz = 400}, 400},
        {"colon-joined tokens", nullopt, "432:436", 440.0, {}, 432},
        {"a word first", nullopt, "SF0 433.5 440", 440.0, {}, 434},
        {"no number in the table", nullopt, "auto high", 444.0, {}, 444},
        {"empty table", nullopt, "", 444.0, {}, 444},
        {"non-finite tokens are skipped", nullopt, "inf nan 1e999 448", 444.0, {}, 448},
        {"sign and exponent", nullopt, "\t+4.325e2\u00a0436", 444.0, {}, 432},
        {"half of the table rounds to even", nullopt, "432.5", 444.0, {}, 432},
        {"a negative first token is still the base", nullopt, "-10 432", 444.0, {}, 300},
        {"a partly numeric token is no number", nullopt, "432MHz 436", 444.0, {}, 436},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No chip telemetry is added, so each case also checks that a plan without chips has no
        // average and no hottest or coolest chip.
        MinerStats stats(70.0, 80.0);
        stats.frequency_profile = c.profile;
        stats.frequency_mhz = c.live;
        const auto plan = build_chip_clock_plan(stats, c.given, c.options);
        EXPECT_EQ(plan.base_frequency_mhz, c.base);
        EXPECT_FALSE(plan.average_temperature_c);
        EXPECT_TRUE(plan.recommendations.empty());
        EXPECT_TRUE(plan.changed_recommendations().empty());
        EXPECT_FALSE(plan.hottest_chip());
        EXPECT_FALSE(plan.coolest_chip());
    }
}

// Ties go to the earlier chip: 3 and 5 share 70.0, and 2 and 6 share 61.0. The chip at 0.0 is
// passed over as coolest while others have a nonzero reading.
TEST(ChipClockPlan, HottestAndCoolestRankZeroLast) {
    const auto plan = build_chip_clock_plan(reading_with({{0.0, nullopt, 500},
                                                          {61.0, nullopt, 500},
                                                          {70.0, nullopt, 500},
                                                          {nullopt, nullopt, 500},
                                                          {70.0, nullopt, 500},
                                                          {61.0, nullopt, 500}}),
                                            432);
    ASSERT_TRUE(plan.hottest_chip());
    EXPECT_EQ(plan.hottest_chip()->chip_index, 3);
    ASSERT_TRUE(plan.coolest_chip());
    EXPECT_EQ(plan.coolest_chip()->chip_index, 2);
    // With nothing else to choose from, the 0.0 reading is taken for both ends, but the chip
    // without a temperature is not.
    const auto zero_only = build_chip_clock_plan(reading_with({{0.0, nullopt, 500}, {nullopt, nullopt, 500}}), 432);
    EXPECT_EQ(zero_only.hottest_chip()->chip_index, 1);
    EXPECT_EQ(zero_only.coolest_chip()->chip_index, 1);
}

// Each part of the text appears only when some chip has the value it needs, and "--" stands for no
// parts at all. Temperatures are rounded half to even, so 72.5 shows as 72C and 73.5 as 74C. The
// low-work part names the chip with the least work without asking for a low ratio: two chips with
// 5 each still give "Low work #1".
TEST(ChipBalanceSummary, NamesHotCoolAndLowWorkChips) {
    struct Case {
        std::vector<Chip> chips;
        const char* text;
    };
    const Case cases[] = {
        {{}, "--"},
        {{{nullopt, nullopt, 500}}, "--"},
        {{{72.4, 900, 500}, {61.6, 800, 500}, {65.0, 100, 500}}, "Hot #1 72C | Cool #2 62C | Low work #3"},
        {{{72.5, nullopt, 500}, {73.5, nullopt, 500}}, "Hot #2 74C | Cool #1 72C"},
        {{{nullopt, 5, 500}, {nullopt, 5, 500}}, "Low work #1"},
        {{{0.0, nullopt, 500}, {61.0, nullopt, 500}}, "Hot #2 61C | Cool #2 61C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(summarize_chip_balance(reading_with(c.chips)), c.text);
    }
}

}  // namespace
}  // namespace quillmont
