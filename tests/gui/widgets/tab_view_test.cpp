#include "gui/widgets/tab_view.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "desktop/shell/window_constants.hpp"

namespace quillmont::gui {
namespace {

TEST(TabView, TabsByNameInOrderWithTheFirstSelected) {
    const Style style;
    TabView view(nullptr, style, style.colors().sidebar, 0);
    EXPECT_EQ(view.get(), "");
    for (std::string_view name : desktop::CONTROL_TAB_NAMES) view.add(name);
    EXPECT_EQ(view.names(),
              std::vector<std::string>(desktop::CONTROL_TAB_NAMES.begin(), desktop::CONTROL_TAB_NAMES.end()));
    EXPECT_EQ(view.get(), "Control");
    EXPECT_EQ(view.tab("Fleet")->objectName(), "page_Fleet");
    EXPECT_THROW(view.add("Fleet"), std::invalid_argument);

    view.set("Safety");
    EXPECT_EQ(view.get(), "Safety");
    EXPECT_TRUE(view.button("Safety")->isChecked());
    EXPECT_FALSE(view.button("Control")->isChecked());
    for (const char* unknown : {"safety", "Fleet Status", "", " Help"})
        EXPECT_THROW(view.set(unknown), std::invalid_argument) << unknown;
    EXPECT_EQ(view.get(), "Safety");
    EXPECT_THROW(view.tab("Lab"), std::invalid_argument);

    view.button("Help")->click();  // a click selects as set does
    EXPECT_EQ(view.get(), "Help");
}

// A deferred page is filled once, while still hidden, by whichever comes first: its
// selection by set, by a click, or a caller asking for its page.
TEST(TabView, ADeferredPageIsFilledOnceOnItsFirstSelectionOrRequest) {
    const Style style;
    TabView view(nullptr, style, style.colors().sidebar, 0);
    for (std::string_view name : desktop::CONTROL_TAB_NAMES) view.add(name);
    view.resize(400, 300);
    view.show();
    std::vector<std::string> filled;
    auto filling = [&](std::string name) {
        return [&filled, name](QWidget* page) {
            EXPECT_FALSE(page->isVisible()) << name;
            EXPECT_EQ(page->objectName().toStdString(), "page_" + name);
            (new QLabel(QString::fromStdString(name), page))->setObjectName("content");
            filled.push_back(name);
        };
    };
    for (const char* name : {"Performance", "Safety", "Help"}) view.fill_when_selected(name, filling(name));
    EXPECT_TRUE(filled.empty());
    EXPECT_FALSE(view.filled("Performance"));
    EXPECT_TRUE(view.filled("Fleet"));
    EXPECT_EQ(view.findChild<QLabel*>("content"), nullptr);

    view.set("Safety");
    view.button("Help")->click();
    EXPECT_NE(view.tab("Performance")->findChild<QLabel*>("content"), nullptr);
    EXPECT_EQ(filled, (std::vector<std::string>{"Safety", "Help", "Performance"}));
    EXPECT_EQ(view.get(), "Help");
    EXPECT_TRUE(view.tab("Help")->findChild<QLabel*>("content")->isVisible());
    view.set("Safety");
    view.set("Performance");
    view.tab("Help");
    EXPECT_EQ(filled.size(), 3u);
    for (const char* name : {"Performance", "Safety", "Help"}) EXPECT_TRUE(view.filled(name)) << name;
    EXPECT_THROW(view.fill_when_selected("Lab", filling("Lab")), std::invalid_argument);
    EXPECT_THROW(static_cast<void>(view.filled("Lab")), std::invalid_argument);
}

TEST(TabView, TheSelectedTabIsFilledAtOnce) {
    const Style style;
    TabView view(nullptr, style, style.colors().main, 8);
    for (std::string_view name : desktop::MAIN_TAB_NAMES) view.add(name);
    int fills = 0;
    view.fill_when_selected("Live View", [&](QWidget*) { ++fills; });
    EXPECT_EQ(fills, 1);
    EXPECT_TRUE(view.filled("Live View"));
    view.set("Live View");
    EXPECT_EQ(fills, 1);
}

TEST(TabView, StripColoursComeFromThePalette) {
    const Style style;
    TabView view(nullptr, style, style.colors().main, 8);
    view.add("Live View");
    const QString sheet = view.button("Live View")->styleSheet();
    for (std::string_view colour :
         {style.colors().secondary, style.colors().secondary_hover, style.colors().accent, style.colors().accent_hover})
        EXPECT_TRUE(sheet.contains(QString::fromLatin1(colour.data(), static_cast<qsizetype>(colour.size()))))
            << colour;
    EXPECT_TRUE(view.findChild<QWidget*>("tab_strip")->styleSheet().contains("#151d28"));  // "card"
}

}  // namespace
}  // namespace quillmont::gui
