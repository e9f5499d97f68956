/*
 * Builds a themed one-line text field whose look and sizes come from the style and whose content
 * is tied to a text variable by bind_line_edit.
 */
#include "gui/entry.hpp"

#include <algorithm>

#include "gui/var_binding.hpp"

namespace quillmont::gui {

namespace {

QString entry_sheet(const Style& style, std::optional<char> show) {
    const desktop::Palette& c = style.colors();
    // The arguments fill %1 to %7 in order, so a new placeholder needs its argument at the
    // matching place. The border stays at least one pixel wide at small scales.
    QString sheet = QStringLiteral(
                        "QLineEdit { background-color: %1; color: %2; border: %3px solid %4; border-radius: %5px;"
                        " padding: 0 %6px; selection-background-color: %7; }")
                        .arg(qt_color(c.panel).name(), qt_color(c.text).name())
                        .arg(std::max(1, style.px(2)))
                        .arg(qt_color(c.tile_border).name())
                        .arg(style.px(6))
                        .arg(style.px(6))
                        .arg(qt_color(c.accent).name());
    // The given character, not the platform's bullet.
    if (show) sheet += QStringLiteral(" QLineEdit { lineedit-password-character: %1; }").arg(static_cast<int>(*show));
    return sheet;
}

}  // namespace

Entry::Entry(QWidget* parent, desktop::TextVar& var, const Style& style, std::optional<char> show,
             const EntryLook& look)
    : QLineEdit(parent) {
    setFont(ui_font(style, look.font_size, look.bold));
    setStyleSheet(entry_sheet(style, show));
    // The sheet's mask character takes effect only in this echo mode; the sheet names it by its
    // code, so '*' is written as 42.
    if (show) setEchoMode(QLineEdit::Password);
    setAlignment(look.alignment | Qt::AlignVCenter);
    setFixedHeight(style.px(28));
    if (look.width) setFixedWidth(style.px(*look.width));
    bind_line_edit(this, var);
}

}  // namespace quillmont::gui
