/*
 * Pins how the form's variables are filled from AppSettings, once with the defaults and once with
 * changed values.
 */
#include "desktop/form_vars.hpp"

#include <gtest/gtest.h>

#include "settings.hpp"

namespace quillmont::desktop {
namespace {

TEST(FormVars, SeedsFromTheSettingsWithCaptionsLeftEmpty) {
    const FormVars defaults{AppSettings{}};
    // The target is held twice, as text for the entry and as a number for the slider. A whole
    // number is written without decimals, so 80.0 reads "80" while 82.5 keeps its fraction.
    EXPECT_EQ(defaults.target_var.get(), "80");
    EXPECT_EQ(defaults.target_slider_var.get(), 80.0);
    EXPECT_EQ(defaults.minimum_fan_var.get(), 25.0);
    EXPECT_EQ(defaults.maximum_fan_var.get(), 100.0);
    EXPECT_EQ(defaults.emergency_fan_var.get(), 100.0);
    EXPECT_EQ(defaults.startup_fan_var.get(), 100.0);
    EXPECT_EQ(defaults.frequency_base_var.get(), "432 MHz - Stock High");
    // Captions start empty, so whoever builds the form has to fill them before they are shown.
    for (const TextVar* caption : {&defaults.target_label_var, &defaults.minimum_fan_label_var,
                                   &defaults.maximum_fan_label_var, &defaults.emergency_fan_label_var,
                                   &defaults.startup_fan_label_var, &defaults.frequency_status_var})
        EXPECT_EQ(caption->get(), "");

    AppSettings settings;
    settings.target_temperature = 82.5;
    settings.minimum_fan = 40;
    settings.frequency_base_mhz = 444;
    const FormVars custom{settings};
    EXPECT_EQ(custom.target_var.get(), "82.5");
    EXPECT_EQ(custom.target_slider_var.get(), 82.5);
    EXPECT_EQ(custom.minimum_fan_var.get(), 40.0);
    // The stored value is only a number; 432 is found under its own name, while 444 has none and
    // is labelled "Custom".
    EXPECT_EQ(custom.frequency_base_var.get(), "444 MHz - Custom");
}

}  // namespace
}  // namespace quillmont::desktop
