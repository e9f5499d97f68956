#pragma once
// Checks of a sidebar card's form rows, shared by the window's card tests.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QLabel>

#include <gtest/gtest.h>

#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"

namespace quillmont::test {

inline std::vector<std::string> texts(std::span<const std::string_view> labels) {
    return {labels.begin(), labels.end()};
}

struct MenuRow {
    int row;
    const char* label;
    std::vector<std::string> choices;
    const char* shown;
};

// Each row: its label in column 0, a menu over its choices showing its text in column 1.
inline void expect_menu_rows(gui::Card* card, const std::vector<MenuRow>& rows) {
    for (const MenuRow& r : rows) {
        SCOPED_TRACE(r.label);
        auto* label = qobject_cast<QLabel*>(gui::grid_widget_at(card->grid(), r.row, 0));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), r.label);
        auto* menu = qobject_cast<gui::OptionMenu*>(gui::grid_widget_at(card->grid(), r.row, 1));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->choices(), r.choices);
        EXPECT_EQ(menu->text().toStdString(), r.shown);
    }
}

}  // namespace quillmont::test
