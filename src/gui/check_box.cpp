/*
 * Keeps a check box and a boolean variable equal in both directions through one binding: the
 * variable's value sets the box silently, and a toggle of the box goes back as a user edit.
 */
#include "gui/check_box.hpp"

#include <algorithm>

#include <QSignalBlocker>

#include "gui/var_binding.hpp"
#include "gui/widgets.hpp"

namespace quillmont::gui {

namespace {

QString check_box_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    // Never under 12 pixels, however small the scale.
    const int box = std::max(12, style.px(20));
    // Each arg() fills every occurrence of the lowest number still open, so the calls must keep
    // the order of the numbers; %3, for example, sets both width and height.
    return QStringLiteral(
               "QCheckBox { color: %1; background: transparent; spacing: %2px; }"
               " QCheckBox::indicator { width: %3px; height: %3px; border: %4px solid %5; border-radius: %6px;"
               " background: transparent; }"
               " QCheckBox::indicator:hover { border-color: %7; }"
               " QCheckBox::indicator:checked { background: %5; image: none; }"
               " QCheckBox::indicator:checked:hover { background: %7; border-color: %7; }")
        .arg(qt_color(c.text).name())
        .arg(style.px(8))
        .arg(box)
        .arg(std::max(2, style.px(3)))
        .arg(qt_color(c.accent).name())
        .arg(style.px(5))
        .arg(qt_color(c.accent_hover).name());
}

}  // namespace

CheckBox::CheckBox(QWidget* parent, std::string_view text, desktop::BoolVar& var, const Style& style)
    : QCheckBox(qt_text(text), parent) {
    setFont(ui_font(style, 12));
    setStyleSheet(check_box_sheet(style));
    auto* binding = new VarBinding<bool>(this, var, [this](bool on) {
        // Without the blocker, setChecked would emit toggled and the variable's own value would
        // come back as a user edit.
        const QSignalBlocker quiet(this);
        setChecked(on);
    });
    connect(this, &QCheckBox::toggled, binding, [binding](bool on) { binding->user_edit(on); });
}

}  // namespace quillmont::gui
