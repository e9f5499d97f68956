/*
 * Checks when a change of settings calls for a clock reset, and what the clock control state drops
 * or keeps when it is told to forget. The first test compares pairs of settings built from
 * defaults by small change functions. The other two fill a state, call one of its two forget
 * methods and compare the whole result with an expected state, so a field wrongly kept or wrongly
 * dropped fails the test.
 */
#include "controller/clock_control_state.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings.hpp"

namespace quillmont {
namespace {

using Change = std::function<void(AppSettings&)>;

TEST(ClockSettingsReset, TheRuleCaseByCase) {
    struct Case {
        const char* name;
        Change previous;
        Change next;
        bool reset;
    };
    const Change off = [](AppSettings&) {};
    const Change experimental = [](AppSettings& s) { s.experimental_frequency_enabled = true; };
    // Builds the next settings as the experimental ones plus one further change, so that a case's
    // verdict hangs on that single field. Both functions are captured by copy, since the returned
    // change runs long after the parameter is gone.
    auto experimental_and = [&](Change more) {
        return Change([=](AppSettings& s) {
            experimental(s);
            more(s);
        });
    };
    // With clock control on before and after, a changed field that shapes the applied clocks or
    // voltage wants a reset, while the power-guard step and the stock clock do not. A new case
    // needs a value that differs from the default, or both sides are equal and it proves nothing.
    const std::vector<Case> cases = {
        {"profile only, clock control was off", off, [](AppSettings& s) { s.use_autotune_profile = true; }, true},
        {"switched on", off, experimental, true},
        {"on, nothing changed", experimental, experimental, false},
        {"on, power-guard step only", experimental,
         experimental_and([](AppSettings& s) { s.power_guard_step_mhz = 20; }), false},
        {"on, stock clock only", experimental,
         experimental_and([](AppSettings& s) { s.stock_frequency_base_mhz = 440; }), false},
        {"both off, base changed", experimental, [](AppSettings& s) { s.frequency_base_mhz = 500; }, false},
        {"base", experimental, experimental_and([](AppSettings& s) { s.frequency_base_mhz = 440; }), true},
        {"profile", experimental, experimental_and([](AppSettings& s) { s.use_autotune_profile = true; }), true},
        {"priority", experimental, experimental_and([](AppSettings& s) { s.hashrate_priority_enabled = false; }), true},
        {"voltage switch", experimental, experimental_and([](AppSettings& s) { s.core_voltage_enabled = true; }), true},
        {"voltage", experimental, experimental_and([](AppSettings& s) { s.core_voltage_mv = 3700; }), true},
        {"power guard", experimental, experimental_and([](AppSettings& s) { s.adaptive_power_guard_enabled = false; }),
         true},
        {"budget", experimental, experimental_and([](AppSettings& s) { s.psu_power_budget_watts = 120.0; }), true},
        {"guard floor", experimental, experimental_and([](AppSettings& s) { s.power_guard_min_frequency_mhz = 400; }),
         true},
        {"balancer", experimental, experimental_and([](AppSettings& s) { s.per_chip_balancer_enabled = true; }), true},
        {"chip step", experimental, experimental_and([](AppSettings& s) { s.per_chip_frequency_step_mhz = 8; }), true},
        {"chip ceiling", experimental, experimental_and([](AppSettings& s) { s.per_chip_max_frequency_mhz = 900; }),
         true},
    };
    for (const Case& c : cases) {
        // Both sides start from the same defaults, so they differ only by what the two change
        // functions set.
        AppSettings previous;
        AppSettings next;
        c.previous(previous);
        c.next(next);
        EXPECT_EQ(clock_settings_reset_wanted(previous, next), c.reset) << c.name;
    }
}

// Gives the fields values unlike those of a fresh state, so that one left behind by a forget
// method shows up in the comparison. Both cool-down times share the given moment.
ClockControlState applied_state(MonoTime moment) {
    ClockControlState state;
    state.frequency_override_applied = true;
    state.applied_frequency_base_mhz = 440;
    state.power_guard_frequency_cap_mhz = 420;
    state.last_power_guard_reason = "rail sag";
    state.last_power_guard_at = moment;
    state.last_chip_frequency_targets = {{{0, 3}, 428}};
    state.last_chip_balance_at = moment;
    return state;
}

TEST(ClockControlState, ForgettingWhatWasAppliedKeepsTheCoolDowns) {
    const MonoTime moment = MonoTime{} + std::chrono::hours(2);
    ClockControlState state = applied_state(moment);
    state.forget_applied();
    // Starts from a fresh state and names just what must survive: the two cool-down times. The
    // override flag, applied base, cap, guard reason and chip targets must all be back at their
    // defaults, while the kept times stop a reset from opening the way to an immediate new step.
    ClockControlState expected;
    expected.last_power_guard_at = moment;
    expected.last_chip_balance_at = moment;
    EXPECT_EQ(state, expected);
}

TEST(ClockControlState, ANewConnectionAlsoKeepsTheChipClocksLastSent) {
    const MonoTime moment = MonoTime{} + std::chrono::hours(2);
    ClockControlState state = applied_state(moment);
    state.forget_for_new_connection();
    ClockControlState expected;
    expected.last_power_guard_at = moment;
    // The one difference from forget_applied. With 428 MHz still remembered for this chip, a
    // balancer pass that plans 428 again after a reconnect sends nothing.
    expected.last_chip_frequency_targets = {{{0, 3}, 428}};
    expected.last_chip_balance_at = moment;
    EXPECT_EQ(state, expected);
}

}  // namespace
}  // namespace quillmont
