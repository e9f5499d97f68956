/*
 * Checks a view of named tabs over a stack of pages. Adding a tab returns its page, and the first
 * one added becomes the selected one. A page can be given a function that fills it later, run once
 * when the page is first selected or asked for. The last test checks what reaches a screen reader,
 * using a process-wide handler and a shared pointer that have to be put back at the end.
 */
#include "gui/widgets/tab_view.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "desktop/shell/window_constants.hpp"
#include "gui/widgets/accessibility.hpp"

namespace quillmont::gui {
namespace {

TEST(TabView, TabsByNameInOrderWithTheFirstSelected) {
    const Style style;
    TabView view(nullptr, style, style.colors().sidebar, 0);
    // A view without tabs has an empty selection instead of an error.
    EXPECT_EQ(view.get(), "");
    for (std::string_view name : desktop::CONTROL_TAB_NAMES) view.add(name);
    EXPECT_EQ(view.names(),
              std::vector<std::string>(desktop::CONTROL_TAB_NAMES.begin(), desktop::CONTROL_TAB_NAMES.end()));
    EXPECT_EQ(view.get(), "Control");
    EXPECT_EQ(view.tab("Fleet")->objectName(), "page_Fleet");
    // Names identify the tabs, so adding one twice is refused.
    EXPECT_THROW(view.add("Fleet"), std::invalid_argument);

    view.set("Safety");
    EXPECT_EQ(view.get(), "Safety");
    EXPECT_TRUE(view.button("Safety")->isChecked());
    EXPECT_FALSE(view.button("Control")->isChecked());
    // Names must match exactly: wrong case, extra words, an empty name and a leading space all
    // throw, and the selection stays at Safety.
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
    // Makes a filler for one page. The inner function keeps its own copy of the name, as it runs
    // long after this call has returned.
    auto filling = [&](std::string name) {
        return [&filled, name](QWidget* page) {
            // Filling must come before the page is shown, so that no half-built page is seen.
            EXPECT_FALSE(page->isVisible()) << name;
            EXPECT_EQ(page->objectName().toStdString(), "page_" + name);
            (new QLabel(QString::fromStdString(name), page))->setObjectName("content");
            filled.push_back(name);
        };
    };
    // Control is the selected tab, so none of these three fillers runs yet.
    for (const char* name : {"Performance", "Safety", "Help"}) view.fill_when_selected(name, filling(name));
    EXPECT_TRUE(filled.empty());
    EXPECT_FALSE(view.filled("Performance"));
    // A page that was never given a filler counts as filled.
    EXPECT_TRUE(view.filled("Fleet"));
    EXPECT_EQ(view.findChild<QLabel*>("content"), nullptr);

    view.set("Safety");
    view.button("Help")->click();
    // Asking for the page fills it but does not select it: Help stays selected below.
    EXPECT_NE(view.tab("Performance")->findChild<QLabel*>("content"), nullptr);
    EXPECT_EQ(filled, (std::vector<std::string>{"Safety", "Help", "Performance"}));
    EXPECT_EQ(view.get(), "Help");
    EXPECT_TRUE(view.tab("Help")->findChild<QLabel*>("content")->isVisible());
    // Selecting or asking again finds the pages filled, so the count stays at three.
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
    // Live View was added first and is already selected. No later selection would trigger its
    // filler, so it has to run inside this call.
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
    // The colours are string views, which need not end in a null, so the length is passed along.
    for (std::string_view colour :
         {style.colors().secondary, style.colors().secondary_hover, style.colors().accent, style.colors().accent_hover})
        EXPECT_TRUE(sheet.contains(QString::fromLatin1(colour.data(), static_cast<qsizetype>(colour.size()))))
            << colour;
    EXPECT_TRUE(view.findChild<QWidget*>("tab_strip")->styleSheet().contains("#151d28"));  // "card"
}

// What a screen reader is told of: the object of each notification.
std::vector<const QObject*>* told = nullptr;
// Qt takes a plain function pointer as handler, which cannot capture anything; the list is
// therefore reached through the global, and events are dropped while that is null.
void tell(QAccessibleEvent* event) {
    if (told != nullptr) told->push_back(event->object());
}

// A reader meets a page only while it shows: the stack holds the page shown alone, and no
// notification of a hidden page's objects reaches it (it would ask their state then, and
// keep them invisible once the page shows). Qt's offscreen platform sends no notification,
// so the test hands them to the handler Qt would call, as Qt would.
TEST(TabView, AScreenReaderMeetsOnlyThePageShown) {
    const Style style;
    TabView view(nullptr, style, style.colors().main, 8);
    std::vector<QLabel*> values;
    // Each page gets one label, so values[i] belongs to the tab at position i.
    for (std::string_view name : desktop::MAIN_TAB_NAMES) values.push_back(new QLabel("--", view.add(name)));
    view.resize(400, 300);
    view.show();
    std::vector<const QObject*> heard;
    told = &heard;
    // Makes tell the receiver behind the filter and keeps the former receiver to restore it later.
    const QAccessible::UpdateHandler before = pass_accessibility_events_to(&tell);
    // Qt hands out the current handler only when another is installed, so it is taken out and put
    // straight back.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    // Sends one event through the filter and reports whether tell got it exactly once.
    auto heard_of = [&](QObject* object, QAccessible::Event type) {
        heard.clear();
        QAccessibleEvent event(object, type);
        handler(&event);
        return std::count(heard.begin(), heard.end(), object) == 1;
    };
    QAccessibleInterface* stack = QAccessible::queryAccessibleInterface(view.findChild<QStackedWidget*>());
    ASSERT_NE(stack, nullptr);
    // Checks the stack's children from both sides: by index only the named page is there, and
    // every other page asked for its index gets -1.
    auto holds_only = [&](std::string_view name) {
        SCOPED_TRACE(std::string(name));
        ASSERT_EQ(stack->childCount(), 1);
        EXPECT_EQ(stack->child(0)->object(), view.tab(name));
        EXPECT_EQ(stack->child(1), nullptr);
        for (std::string_view page : desktop::MAIN_TAB_NAMES)
            EXPECT_EQ(stack->indexOfChild(QAccessible::queryAccessibleInterface(view.tab(page))), page == name ? 0 : -1)
                << page;
    };
    holds_only("Live View");
    EXPECT_TRUE(heard_of(values[0], QAccessible::NameChanged));
    EXPECT_FALSE(heard_of(values[2], QAccessible::NameChanged));  // Diagnostics, hidden
    // Even the notice that a page was hidden is held back, since the page is no longer among the
    // children.
    EXPECT_FALSE(heard_of(view.tab("Diagnostics"), QAccessible::ObjectHide));
    EXPECT_TRUE(heard_of(view.findChild<QStackedWidget*>(), QAccessible::ObjectShow));

    // After the switch the two pages trade places: Diagnostics is heard and Live View falls
    // silent.
    view.set("Diagnostics");
    holds_only("Diagnostics");
    EXPECT_TRUE(heard_of(view.tab("Diagnostics"), QAccessible::ObjectShow));
    EXPECT_TRUE(heard_of(values[2], QAccessible::ObjectShow));
    EXPECT_TRUE(heard_of(values[2], QAccessible::NameChanged));
    EXPECT_FALSE(heard_of(values[0], QAccessible::NameChanged));
    EXPECT_FALSE(heard_of(values[0], QAccessible::ObjectHide));

    pass_accessibility_events_to(before);
    // The list is local to this test, so the global must not keep pointing at it.
    told = nullptr;
}

}  // namespace
}  // namespace quillmont::gui
