/*
 * Checks how the autotune state becomes JSON: the order of its keys, its idle defaults, and that
 * an empty optional is written as null and a set one as its value.
 */
#include "controller/controller_event.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(AutoTuneRuntime, FieldMapInDeclarationOrderWithNullForEmpty) {
    const Json idle = field_map(AutoTuneRuntime{});
    // Walking the map gives the keys in stored order, so a field that is added, moved or renamed
    // fails here.
    std::vector<std::string> keys;
    for (const auto& item : idle.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "phase", "message", "current_index", "total_points",
                                              "base_mhz", "target_temperature", "best_summary", "requested_base_mhz",
                                              "expected_frequency_profile", "observed_frequency_profile",
                                              "live_frequency_mhz", "frequency_verified", "frequency_mismatch_count",
                                              "frequency_status"}));
    EXPECT_EQ(idle["phase"], "Idle");
    EXPECT_EQ(idle["best_summary"], "--");
    EXPECT_TRUE(idle["base_mhz"].is_null());
    EXPECT_TRUE(idle["live_frequency_mhz"].is_null());

    // The fractional live clock must come through as 435.5, not rounded to the whole number the
    // base clock has.
    AutoTuneRuntime point;
    point.base_mhz = 436;
    point.target_temperature = 83.0;
    point.live_frequency_mhz = 435.5;
    const Json busy = field_map(point);
    EXPECT_EQ(busy["base_mhz"], 436);
    EXPECT_EQ(busy["target_temperature"], 83.0);
    EXPECT_EQ(busy["live_frequency_mhz"], 435.5);
}

}  // namespace
}  // namespace quillmont
