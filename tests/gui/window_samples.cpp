/*
 * Writes fixed texts into the window's dashboard and status variables and computed curves into its
 * three graphs. No clock or random source is read here, so each call supplies the same values.
 */
#include "window_samples.hpp"

#include <cmath>
#include <utility>

#include "gui/shell/main_window.hpp"

namespace quillmont::gui {

void fill_window_samples(VuzizoControllerApp& window) {
    const std::pair<const char*, const char*> values[] = {
        {"chip_avg", "71.4 C"},     {"chip_max", "74.0 C"},       {"fan", "48%"},           {"hashrate", "6.112 TH/s"},
        {"frequency", "436.0 MHz"}, {"accepted_shares", "1,284"}, {"rejected_shares", "3"}, {"found_blocks", "0"},
        {"controller", "Holding"},  {"last_command", "fan 48%"},  {"watchdog", "OK"},       {"trend", "+0.2 C/min"}};
    for (const auto& [key, text] : values) window.context().vars.dashboard_vars.at(key).set(text);
    window.context().vars.status_var.set("Connected");
    for (int i = 0; i < 120; ++i) {
        // The last t is 119 * 0.21 = 24.99, nearly four sine periods, so the temperature swings
        // between 68.2 and 71.8.
        const double t = i * 0.21;
        window.graphs().temp->add_value(70.0 + 1.8 * std::sin(t));
        window.graphs().fan->add_value(46.0 + 4.0 * std::cos(t * 0.7));
        window.graphs().hash->add_value(6.1 + 0.05 * std::sin(t * 1.3));
    }
}

}  // namespace quillmont::gui
