/*
 * Turns a Style, which is a palette, a size profile and a scale, into what Qt draws with: colours,
 * fonts, a QPalette and one style sheet. apply_style puts all of it on a top-level widget and
 * starts the focus ring there, while the application's own style and palette are set by two
 * separate functions. The sheet finds widgets by the role property that set_role writes, so the
 * role names in its selectors must match the ROLE_ constants. Sizes go through Style::px, many
 * with a lower bound so that a small scale cannot shrink them to nothing.
 */
#include "gui/widgets/style.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QWidget>

#include "gui/widgets/focus_ring.hpp"

namespace quillmont::gui {

namespace {

// The length is passed along because a string_view need not end in a zero.
QString hex(std::string_view color) { return QString::fromLatin1(color.data(), static_cast<qsizetype>(color.size())); }

double contrast(const QColor& a, const QColor& b) {
    auto rgb = [](const QColor& c) { return Rgb{c.red(), c.green(), c.blue()}; };
    return desktop::contrast_ratio(rgb(a), rgb(b));
}

QFont font_with_fallback(const char* family, QFontDatabase::SystemFont fallback, int pixel_size, bool bold) {
    QFont font(QString::fromLatin1(family));
    // Qt tries the families in order, so the system font is used only where the named one is
    // missing.
    font.setFamilies({QString::fromLatin1(family), QFontDatabase::systemFont(fallback).family()});
    // Qt refuses a pixel size of 0 or less, which a small size at a small scale could round to.
    font.setPixelSize(std::max(1, pixel_size));
    font.setBold(bold);
    return font;
}

}  // namespace

// With a scale of 1.25, 10 units are 12.5 and give 12 pixels, while 6 units are 7.5 and give 8.
// Sums of scaled parts can therefore differ by a pixel from the scaled sum.
int Style::px(double units) const { return static_cast<int>(std::nearbyint(units * scale)); }

QColor qt_color(std::string_view color) { return QColor(hex(color)); }

QColor readable_text(const QColor& fill, const desktop::Palette& colors) {
    const QColor light = qt_color(colors.text);
    const QColor dark = qt_color(colors.root);
    // Bold text reads well from a contrast of 3; the theme's own text colour is kept to there.
    if (contrast(fill, light) >= 3.0) return light;
    // Reached only when the text colour's contrast is below 3, and then the better of the two
    // wins. With 2.5 for the text colour and 7 for the root colour the result is the root colour;
    // if the root colour does worse still, the text colour stays.
    return contrast(fill, light) >= contrast(fill, dark) ? light : dark;
}

QFont ui_font(const Style& style, int size, bool bold) {
    return font_with_fallback(UI_FONT_FAMILY, QFontDatabase::GeneralFont, style.px(size), bold);
}

QFont fixed_font(const Style& style, int size) {
    return font_with_fallback(FIXED_FONT_FAMILY, QFontDatabase::FixedFont, style.px(size), false);
}

// Every colour here is set without a colour group, which in Qt means for the active, inactive and
// disabled states at once. Only the three text roles then get a separate disabled colour.
QPalette dark_palette(const desktop::Palette& c) {
    QPalette p;
    p.setColor(QPalette::Window, qt_color(c.main));
    p.setColor(QPalette::WindowText, qt_color(c.text));
    p.setColor(QPalette::Base, qt_color(c.panel));
    p.setColor(QPalette::AlternateBase, qt_color(c.card));
    p.setColor(QPalette::Text, qt_color(c.text));
    p.setColor(QPalette::PlaceholderText, qt_color(c.dim));
    p.setColor(QPalette::Button, qt_color(c.secondary));
    p.setColor(QPalette::ButtonText, qt_color(c.text));
    p.setColor(QPalette::BrightText, qt_color(c.text));
    // Fill and text are taken as a pair from one call, so selected text keeps the colour chosen
    // for its background.
    const desktop::TextOnFill selection = desktop::selection_colors(c);
    p.setColor(QPalette::Highlight, qt_color(selection.fill));
    p.setColor(QPalette::HighlightedText, qt_color(selection.text));
    p.setColor(QPalette::ToolTipBase, qt_color(c.card));
    p.setColor(QPalette::ToolTipText, qt_color(c.text));
    p.setColor(QPalette::Link, qt_color(c.accent_hover));
    p.setColor(QPalette::Light, qt_color(c.secondary_hover));
    p.setColor(QPalette::Midlight, qt_color(c.secondary));
    p.setColor(QPalette::Mid, qt_color(c.tile_border));
    p.setColor(QPalette::Dark, qt_color(c.root));
    p.setColor(QPalette::Shadow, qt_color(c.root));
    // Must come after the settings above: those cover the disabled group too and would overwrite
    // the muted colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, qt_color(c.muted));
    return p;
}

namespace {

// The window's own widgets by role, its labels and its scroll bars.
QString window_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    const int radius = style.px(CORNER_RADIUS);
    // Half of this width becomes the handle's radius, which rounds its ends fully: 10 pixels give
    // a radius of 5, and the lower bound of 6 gives 3.
    const int scrollbar = std::max(6, style.px(10));
    // Each arg call fills the lowest-numbered markers still left, so the values below must follow
    // the order of the numbers, not the order in which the markers appear in the text. A new value
    // takes the next free number and goes at the end of the chain. Qt reads two-digit markers
    // whole, so %1 does not touch %11.
    return QStringLiteral(
               "QWidget[role=\"panel\"] { background-color: %1; border: none; border-radius: %5px; }\n"
               "QWidget[role=\"tile\"] { background-color: %2; border: 1px solid %3; border-radius: %5px; }\n"
               "QWidget[role=\"card\"] { background-color: %11; border: 1px solid %3; border-radius: %5px; }\n"
               "QWidget[role=\"transparent\"] { background: transparent; border: none; }\n"
               "QMainWindow { background-color: %12; }\n"
               "QWidget[role=\"header\"] { background-color: %13; border: none; border-radius: 0; }\n"
               "QWidget[role=\"sidebar\"] { background-color: %14; border: none; border-radius: 0; }\n"
               "QWidget[role=\"main\"] { background-color: %15; border: none; border-radius: 0; }\n"
               "QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }\n"
               "QLabel { color: %4; background: transparent; border: none; }\n"
               "QLabel[role=\"caption\"] { color: %6; }\n"
               "QLabel[role=\"value\"] { color: %4; }\n"
               "QScrollBar:vertical { background: %1; width: %7px; margin: 0; border: none; }\n"
               "QScrollBar::handle:vertical { background: %8; border-radius: %9px; min-height: 24px; }\n"
               "QScrollBar::handle:vertical:hover { background: %10; }\n"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n"
               "QScrollBar:horizontal { background: %1; height: %7px; margin: 0; border: none; }\n"
               "QScrollBar::handle:horizontal { background: %8; border-radius: %9px; min-width: 24px; }\n"
               "QScrollBar::handle:horizontal:hover { background: %10; }\n"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }\n"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }\n")
        .arg(hex(c.panel), hex(c.tile), hex(c.tile_border), hex(c.text))
        .arg(radius)
        .arg(hex(c.muted))
        .arg(scrollbar)
        .arg(hex(c.secondary))
        .arg(scrollbar / 2)
        .arg(hex(c.secondary_hover))
        .arg(hex(c.card))
        .arg(hex(c.root), hex(c.header), hex(c.sidebar), hex(c.main));
}

// The push buttons of the dialogs the window opens (its own and those Qt opens from them),
// which inherit the window's sheet: the window's secondary button look. Fusion would draw
// them from the palette's button colour lightened, under which the theme's text, and more so
// its disabled text, no longer reads.
QString dialog_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    const int ring = focus_ring_width(style);
    // The order of the rules matters: among rules of equal weight the later one wins. So a pressed
    // button shows the pressed fill although it is hovered as well, and a focused default button
    // shows the focus border instead of the accent one. At scale 1 with a ring of 2, the plain
    // button has a border of 1 and a padding of 4, the focused one 2 and 3, both 5 in total;
    // across, 1 and 12 become 2 and 11. The bound of 0 keeps a wide ring from making the padding
    // negative.
    return QStringLiteral(
               "QDialog QPushButton { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
               " padding: %5px %6px; min-width: %7px; }\n"
               "QDialog QPushButton:hover { background-color: %8; }\n"
               "QDialog QPushButton:pressed { background-color: %3; }\n"
               "QDialog QPushButton:default { border-color: %9; }\n"
               "QDialog QPushButton:disabled { color: %10; border-color: %1; }\n"
               // The focus as the window rings it, the padding giving back what the wider
               // border takes, so the text stays where it was.
               "QDialog QPushButton:focus { border: %11px solid %12; padding: %13px %14px; }\n")
        .arg(hex(c.secondary), hex(c.text), hex(c.tile_border))
        .arg(style.px(6))
        .arg(style.px(4))
        .arg(style.px(12))
        .arg(style.px(64))
        .arg(hex(c.secondary_hover), hex(c.accent), hex(c.muted))
        .arg(ring)
        .arg(hex(desktop::focus_color(c)))
        .arg(std::max(0, style.px(4) - (ring - 1)))
        .arg(std::max(0, style.px(12) - (ring - 1)));
}

}  // namespace

// The two parts are joined into one string because setStyleSheet replaces a widget's whole sheet;
// setting them one after the other would leave only the second.
QString style_sheet(const Style& style) { return window_sheet(style) + dialog_sheet(style); }

// Palette, font and sheet replace what an earlier call set, and the ring is recoloured, so a new
// theme or scale is applied by calling this again with the new Style. The application's palette is
// not touched here and needs its own call.
void apply_style(QWidget& top, const Style& style) {
    top.setPalette(dark_palette(style.colors()));
    top.setFont(ui_font(style, 13));
    top.setStyleSheet(style_sheet(style));
    ring_focus_in(top, style);
}

void apply_application_palette(const desktop::Palette& colors) { QApplication::setPalette(dark_palette(colors)); }

void install_application_style(QApplication& app) {
    // The factory returns null for a style it does not have, and the application then keeps its
    // current one. setStyle takes ownership of the new style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
}

void set_role(QWidget& widget, const char* role) {
    // The sheet's role selectors are matched when the widget is polished; changing the property
    // later does not restyle the widget by itself.
    widget.setProperty(ROLE_PROPERTY, QString::fromLatin1(role));
    // Frames and plain widgets draw a style-sheet background only when asked to.
    widget.setAttribute(Qt::WA_StyledBackground, true);
}

}  // namespace quillmont::gui
