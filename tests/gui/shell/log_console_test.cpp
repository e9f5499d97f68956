/*
 * Builds the log console under several themes and size profiles and checks its text box, its tag
 * colours and its Clear button. Expected values come from the same Style that the console is
 * given, so heights and colours are compared after scaling and theme lookup. The last test fills a
 * console with sample lines and saves a picture for each theme.
 */
#include "gui/shell/log_console.hpp"

#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/shell/log_tags.hpp"
#include "gui/gui_support.hpp"
#include "gui/widgets/text_box.hpp"

namespace quillmont::gui {
namespace {

Style style_for(std::string_view theme, std::string_view size) {
    return Style::of(desktop::resolve_theme(theme), desktop::resolve_ui_size_profile(size));
}

TEST(LogConsole, BoxIsReadOnlyAtTheProfilesHeightWithTheFiveTagsOfThePalette) {
    // Each row pairs another theme with another profile, so three consoles cover both; the number
    // is the box height in units, before Style::px scales it.
    for (const auto& [theme, profile, units] :
         {std::tuple{"Graphite", "Compact", 130}, std::tuple{"Crimson", "Comfortable", 180},
          std::tuple{"Arctic", "Large", 210}}) {
        SCOPED_TRACE(theme);
        const Style style = style_for(theme, profile);
        LogConsole console(nullptr, style, [] {});
        TextBox* box = console.box();
        EXPECT_EQ(box->objectName(), "log_box");
        EXPECT_EQ(box->height(), style.px(units));
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // tag.color is a pointer to a palette member, so one tag table gives each theme its own
        // colour.
        for (const desktop::LogTag& tag : desktop::LOG_TAGS)
            EXPECT_EQ(box->tag_color(tag.name), qt_color(style.colors().*tag.color)) << tag.name;
        EXPECT_EQ(console.findChild<QLabel*>("log_title")->text(), "Controller Log");
    }
    // Graphite's success green for "normal", its grey for "debug".
    LogConsole graphite(nullptr, style_for("Graphite", "Compact"), [] {});
    EXPECT_EQ(graphite.box()->tag_color("normal"), QColor("#35d07f"));
    EXPECT_EQ(graphite.box()->tag_color("debug"), QColor("#8e96a3"));
}

TEST(LogConsole, ClearRunsItsCommand) {
    int clears = 0;
    LogConsole console(nullptr, Style{}, [&] { ++clears; });
    auto* clear = console.findChild<QPushButton*>("log_clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), "Clear");
    EXPECT_EQ(clear->width(), Style{}.px(82));
    // click() runs the connected command before it returns, so the count can be read without an
    // event loop.
    clear->click();
    EXPECT_EQ(clears, 1);
}

TEST(LogConsole, ScreenshotsWithALineOfEachCategoryInEveryTheme) {
    for (std::string_view theme : desktop::THEME_NAMES) {
        const Style style = style_for(theme, "Compact");
        QWidget host;
        apply_style(host, style);
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, style.px(8), 0, 0);
        // The host owns the console as its parent, so it goes when the host leaves scope.
        auto* console = new LogConsole(&host, style, [] {});
        layout->addWidget(console);
        const char* lines[][2] = {{"normal", "14:02:11 connected to 192.168.1.44:4028"},
                                  {"warning", "14:02:16 LED command refused by the miner"},
                                  {"error", "14:02:21 fan command failed: connection reset"},
                                  {"command", "14:02:26 DRY RUN: would set fan to 62%"},
                                  {"debug", "14:02:31 settings saved"}};
        for (const auto& [tag, text] : lines) console->box()->append_text(std::string(text) + "\n", tag);
        host.resize(760, host.sizeHint().height());
        host.show();
        // Delivers the show and layout events before the picture is taken.
        QCoreApplication::processEvents();
        test::save_screenshot(host, "log-console-" + std::string(theme) + "-Compact");
    }
}

}  // namespace
}  // namespace quillmont::gui
