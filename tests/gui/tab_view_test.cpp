/*
 * Fills a TabView that has no parent and checks which tab is selected and how the strip is
 * coloured. The first test moves the selection by adding tabs, by set and by a click, and reads it
 * back through get after each; the second looks for the palette's colours in the style sheets of a
 * tab button and of the strip.
 */
#include "gui/tab_view.hpp"

#include <stdexcept>

#include <QPushButton>

#include <gtest/gtest.h>

#include "desktop/window_constants.hpp"

namespace quillmont::gui {
namespace {

TEST(TabView, TabsByNameInOrderWithTheFirstSelected) {
    const Style style;
    TabView view(nullptr, style, style.colors().sidebar, 0);
    EXPECT_EQ(view.get(), "");
    for (std::string_view name : desktop::CONTROL_TAB_NAMES) view.add(name);
    EXPECT_EQ(view.names(), std::vector<std::string>(desktop::CONTROL_TAB_NAMES.begin(), desktop::CONTROL_TAB_NAMES.end()));
    // No set has run yet, so this selection comes from the adds alone.
    EXPECT_EQ(view.get(), "Control");
    EXPECT_EQ(view.tab("Fleet")->objectName(), "page_Fleet");
    EXPECT_THROW(view.add("Fleet"), std::invalid_argument);

    view.set("Safety");
    EXPECT_EQ(view.get(), "Safety");
    EXPECT_TRUE(view.button("Safety")->isChecked());
    EXPECT_FALSE(view.button("Control")->isChecked());
    // Names match exactly: another case, a longer name or a leading blank is refused, and a
    // refused set leaves the selection where it was.
    for (const char* unknown : {"safety", "Fleet Status", "", " Help"})
        EXPECT_THROW(view.set(unknown), std::invalid_argument) << unknown;
    EXPECT_EQ(view.get(), "Safety");
    EXPECT_THROW(view.tab("Lab"), std::invalid_argument);

    view.button("Help")->click();  // a click selects as set does
    EXPECT_EQ(view.get(), "Help");
}

TEST(TabView, StripColoursComeFromThePalette) {
    const Style style;
    TabView view(nullptr, style, style.colors().main, 8);
    view.add("Live View");
    const QString sheet = view.button("Live View")->styleSheet();
    // The colours are string_views, which need not end in a null, so the length goes along with
    // the pointer.
    for (std::string_view colour : {style.colors().secondary, style.colors().secondary_hover, style.colors().accent,
                                    style.colors().accent_hover})
        EXPECT_TRUE(sheet.contains(QString::fromLatin1(colour.data(), static_cast<qsizetype>(colour.size())))) << colour;
    EXPECT_TRUE(view.findChild<QWidget*>("tab_strip")->styleSheet().contains("#151d28"));  // "card"
}

}  // namespace
}  // namespace quillmont::gui
