/*
 * Checks the values every widget draws with: scaled pixels, fonts, the Qt palette, the style sheet
 * and the text colour on a fill. A Style is made from a theme and a size profile; the theme
 * supplies the colours and the profile the scale. The first test pins down the screen the GUI
 * tests run on, since pixel results depend on it.
 */
#include "gui/widgets/style.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

namespace quillmont::gui {
namespace {

TEST(GuiTests, RunOnOneOffscreenScreenOf1920By1080At96Dpi) {
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 1);
    EXPECT_EQ(screens[0]->size(), QSize(1920, 1080));
    // At 96 dots per inch and a ratio of 1, Qt adds no scaling of its own to the style's.
    EXPECT_DOUBLE_EQ(screens[0]->logicalDotsPerInch(), 96.0);
    EXPECT_DOUBLE_EQ(screens[0]->devicePixelRatio(), 1.0);
}

TEST(Style, UnitsAndFontsFollowTheProfilesScale) {
    const Style compact = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Compact"));
    const Style large = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Large"));
    // The scale applies to each length and the result is rounded to the nearest pixel: 50 * 0.88 =
    // 44.
    EXPECT_DOUBLE_EQ(compact.scale, 0.88);
    EXPECT_EQ(compact.px(50), 44);
    EXPECT_EQ(compact.px(12), 11);  // 10.56
    EXPECT_EQ(large.px(64), 72);    // 71.68
    EXPECT_EQ(ui_font(compact, 12, true).pixelSize(), 11);
    EXPECT_TRUE(ui_font(compact, 12, true).bold());
    // Large scales by 1.12, so 15 becomes 16.8 and rounds to 17. Fonts are sized in pixels, not
    // points, and so follow px().
    EXPECT_EQ(ui_font(large, 15).pixelSize(), 17);
}

TEST(Style, FontsAskForTheirFamilyThenTheSystemFallback) {
    const Style style;
    // Qt tries the families in order, so a machine without the first one falls back to its own
    // system font.
    const QStringList ui = ui_font(style, 13).families();
    ASSERT_EQ(ui.size(), 2);
    EXPECT_EQ(ui[0], "Segoe UI");
    EXPECT_EQ(ui[1], QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    const QStringList fixed = fixed_font(style, 12).families();
    ASSERT_EQ(fixed.size(), 2);
    EXPECT_EQ(fixed[0], "Consolas");
    EXPECT_EQ(fixed[1], QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST(Style, PaletteAndSheetTakeTheThemesColours) {
    const desktop::Palette& arctic = desktop::resolve_theme("Arctic");
    const QPalette p = dark_palette(arctic);
    EXPECT_EQ(p.color(QPalette::Window), QColor("#071119"));
    EXPECT_EQ(p.color(QPalette::Text), QColor("#edf9ff"));
    EXPECT_EQ(p.color(QPalette::Highlight), QColor("#4cc9f0"));
    // Arctic's text would not read on its light accent; its darkest colour does.
    EXPECT_EQ(p.color(QPalette::HighlightedText), QColor("#061018"));
    // Crimson's accent reads under neither: selections take its lighter secondary colour.
    const QPalette crimson = dark_palette(desktop::resolve_theme("Crimson"));
    EXPECT_EQ(crimson.color(QPalette::Highlight), QColor("#703a50"));
    EXPECT_EQ(crimson.color(QPalette::HighlightedText), QColor("#fff1f5"));
    const QString sheet = style_sheet(Style::of(arctic, desktop::resolve_ui_size_profile("Large")));
    // These checks match exact text, so reordering or respacing the sheet's properties breaks them
    // even when the look stays the same.
    EXPECT_TRUE(sheet.contains("background-color: #183446; border: 1px solid #24506a; border-radius: 9px;"));
    EXPECT_TRUE(sheet.contains("QLabel[role=\"caption\"] { color: #c2d9e5; }"));
    EXPECT_TRUE(sheet.contains("QWidget[role=\"card\"] { background-color: #142838; border: 1px solid #24506a;"));
    // The dialogs' buttons, which the window's sheet reaches and nothing else of the window.
    EXPECT_TRUE(sheet.contains("QDialog QPushButton { background-color: #294151; color: #edf9ff;"));
    EXPECT_TRUE(sheet.contains("QDialog QPushButton:disabled { color: #c2d9e5;"));
    // Their focus two pixels wide in the focus colour, the padding one less for the wider border.
    EXPECT_TRUE(sheet.contains("QDialog QPushButton:focus { border: 2px solid #edf9ff; padding: 3px 12px; }"));
    // QString::arg marks its places with percent signs, so one left in the sheet would be a place
    // that was never filled.
    EXPECT_FALSE(sheet.contains('%'));
    // Fusion draws from the palette on every platform, where native styles may ignore parts of it.
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}

TEST(Style, TextOnAFillKeepsTheThemesTextColourUnlessItWouldNotRead) {
    struct Case {
        const char* theme;
        const char* text_on_accent;
    };
    // Circuit, Copper and Arctic switch to a near-black text on their accent. Crimson's accent
    // suits neither colour, and there the light text stands.
    for (const Case& c : {Case{"Graphite", "#e7edf5"}, Case{"Cobalt", "#edf3ff"}, Case{"Crimson", "#fff1f5"},
                          Case{"Circuit", "#050b0c"}, Case{"Copper", "#0d0907"}, Case{"Arctic", "#061018"}}) {
        const desktop::Palette& p = desktop::resolve_theme(c.theme);
        EXPECT_EQ(readable_text(qt_color(p.accent), p), QColor(c.text_on_accent)) << c.theme;
        // On the secondary colour all six themes keep their own text colour, which is what lets
        // Crimson's selections use it.
        EXPECT_EQ(readable_text(qt_color(p.secondary), p), qt_color(p.text)) << c.theme;
    }
}

}  // namespace
}  // namespace quillmont::gui
