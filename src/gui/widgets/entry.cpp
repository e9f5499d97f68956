#include "gui/widgets/entry.hpp"

#include <algorithm>

#include <QProxyStyle>

#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/wheel_guard.hpp"

namespace quillmont::gui {

namespace {

// The masking character as the entry's style answers it. A style sheet's own password
// character is lost once a window's sheet cascades onto the entry; the style under the sheets
// is asked in every case.
class MaskStyle final : public QProxyStyle {
public:
    explicit MaskStyle(char mask) : mask_(mask) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return static_cast<unsigned char>(mask_);
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    char mask_;
};

QString entry_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    return QStringLiteral(
               "QLineEdit { background-color: %1; color: %2; border: %3px solid %4; border-radius: %5px;"
               " padding: 0 %6px; selection-background-color: %7; }")
        .arg(qt_color(c.panel).name(), qt_color(c.text).name())
        .arg(std::max(1, style.px(2)))
        .arg(qt_color(c.tile_border).name())
        .arg(style.px(6))
        .arg(style.px(6))
        .arg(qt_color(c.accent).name());
}

}  // namespace

Entry::Entry(QWidget* parent, desktop::TextVar& var, const Style& style, std::optional<char> show,
             const EntryLook& look)
    : QLineEdit(parent) {
    setFont(ui_font(style, look.font_size, look.bold));
    if (show) {
        // The given character, not the platform's bullet; the style ends with the entry.
        auto* mask = new MaskStyle(*show);
        mask->setParent(this);
        setStyle(mask);
        setEchoMode(QLineEdit::Password);
    }
    setStyleSheet(entry_sheet(style));
    setAlignment(look.alignment | Qt::AlignVCenter);
    setFixedHeight(style.px(28));
    if (look.width) setFixedWidth(style.px(*look.width));
    scroll_past_unless_focused(this);
    bind_line_edit(this, var);
}

}  // namespace quillmont::gui
