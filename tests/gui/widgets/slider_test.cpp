/*
 * Checks the link between a slider's whole steps and a variable holding a real value. Writes to
 * the variable move the knob to the nearest step within range and leave the value as written.
 * Moves of the knob write the step's value back, then call the command, whose exceptions end up in
 * the log.
 */
#include "gui/widgets/slider.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_log_capture.hpp"

namespace quillmont::gui {
namespace {

TEST(Slider, KnobShowsTheNearestStepWhileTheVariableKeepsItsValue) {
    const Style style;
    desktop::DoubleVar var(82.5);
    std::vector<double> commanded;
    // From 40 to 110 in 70 steps makes each step worth 1.0.
    Slider slider(nullptr, var, {40.0, 110.0, 70}, style, [&](double v) { commanded.push_back(v); });
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 70);
    EXPECT_EQ(slider.value(), 42);  // 82.5 is step 42.5, halves to even
    EXPECT_EQ(var.get(), 82.5);
    // Values outside the range park the knob at the nearer end.
    var.set(200.0);
    EXPECT_EQ(slider.value(), 70);
    var.set(12.0);
    EXPECT_EQ(slider.value(), 0);
    EXPECT_TRUE(commanded.empty());  // writes from code only move the knob
}

TEST(Slider, AUserMoveWritesTheStepValueThenCallsTheCommandWithIt) {
    const Style style;
    desktop::DoubleVar var(25.0);
    std::vector<double> order;
    var.trace([&](double v) { order.push_back(v); });
    // The command stores the value negated, so one list shows both calls and their order.
    Slider slider(nullptr, var, {20.0, 100.0, 80}, style, [&](double v) { order.push_back(-v); });
    // 25 is step 5 of 80; one step up is step 6, worth 20 + 6 = 26.
    slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(var.get(), 26.0);
    EXPECT_EQ(order, (std::vector<double>{26.0, -26.0}));
    slider.triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(var.get(), 100.0);
    slider.triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(var.get(), 20.0);
}

TEST(Slider, ACommandsExceptionIsLoggedAndTheMoveStands) {
    const Style style;
    desktop::DoubleVar var(50.0);
    Slider slider(nullptr, var, {0.0, 100.0, 100}, style, [](double) { throw std::runtime_error("broken"); });
    test::ScopedLogCapture log;
    // Setting the knob itself counts as a move, unlike writing the variable. The variable is
    // written before the command throws, so 60 stays.
    slider.setValue(60);
    EXPECT_EQ(var.get(), 60.0);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "slider move failed: broken");
}

}  // namespace
}  // namespace quillmont::gui
