/*
 * Takes one CheckBox bound to a BoolVar through a click and a write from code, recording each
 * write the variable reports.
 */
#include "gui/widgets/check_box.hpp"

#include <vector>

#include <QTest>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

TEST(CheckBox, ShowsTheVariableAndWritesEveryClickOnce) {
    const Style style;
    desktop::BoolVar var(true);
    std::vector<bool> writes;
    // Traced before the box exists, so a write made while building it would be recorded too.
    var.trace([&](bool on) { writes.push_back(on); });
    CheckBox box(nullptr, "Dry Run Mode", var, style);
    EXPECT_EQ(box.text(), "Dry Run Mode");
    EXPECT_TRUE(box.isChecked());
    box.click();
    EXPECT_FALSE(var.get());
    var.set(true);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(writes, (std::vector<bool>{false, true}));  // the write from code is not echoed back
}

}  // namespace
}  // namespace quillmont::gui
