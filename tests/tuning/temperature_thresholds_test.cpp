/*
 * Checks that tmax_reaches_emergency and tmax_reaches_critical compare a temperature with their
 * own setting and hold from equality upwards. Cases on both sides of each limit use neighbouring
 * doubles, and a second test changes the settings between calls.
 */
#include "tuning/temperature_thresholds.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "foundation/settings.hpp"

namespace quillmont {
namespace {

struct ThresholdCase {
    double tmax;
    bool emergency;
    bool critical;
};

// Emergency at 90.5 and the critical warning at 97.0, so that each rule is seen to read its
// own setting and no other.
AppSettings threshold_settings() {
    AppSettings settings;
    settings.emergency_temperature = 90.5;
    settings.critical_shutdown_warning = 97.0;
    return settings;
}

// nextafter gives the closest representable double, so even a tiny tolerance or rounding in the
// comparison would change a result.
double just_below(double value) { return std::nextafter(value, -std::numeric_limits<double>::infinity()); }
double just_above(double value) { return std::nextafter(value, std::numeric_limits<double>::infinity()); }

TEST(TemperatureThresholds, EachLineHoldsFromItsSettingUp) {
    const AppSettings settings = threshold_settings();
    const ThresholdCase cases[] = {
        {80.0, false, false}, {just_below(90.5), false, false}, {90.5, true, false}, {just_above(90.5), true, false},
        {90.6, true, false},  {just_below(97.0), true, false},  {97.0, true, true},  {just_above(97.0), true, true},
        {130.0, true, true},
    };
    for (const ThresholdCase& c : cases) {
        // Hexadecimal output keeps the neighbours of 90.5 apart, which short decimal output would
        // print alike.
        SCOPED_TRACE(testing::Message() << "TMax " << std::hexfloat << c.tmax);
        EXPECT_EQ(tmax_reaches_emergency(c.tmax, settings), c.emergency);
        EXPECT_EQ(tmax_reaches_critical(c.tmax, settings), c.critical);
    }
}

// With both limits at 85.0 the two checks hold together at 85.0 and fail together at 84.9, so
// neither depends on the limits being apart.
TEST(TemperatureThresholds, FollowTheSettingsWhenTheyChange) {
    AppSettings settings = threshold_settings();
    settings.emergency_temperature = 85.0;
    settings.critical_shutdown_warning = 85.0;
    EXPECT_TRUE(tmax_reaches_emergency(85.0, settings));
    EXPECT_TRUE(tmax_reaches_critical(85.0, settings));
    EXPECT_FALSE(tmax_reaches_emergency(84.9, settings));
    EXPECT_FALSE(tmax_reaches_critical(84.9, settings));
}

}  // namespace
}  // namespace quillmont
