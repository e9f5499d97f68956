#include "gui/widgets/button.hpp"

#include <utility>

#include <QKeyEvent>

#include "desktop/shell/failure_log.hpp"
#include "foundation/logger.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

Button::Button(QWidget* parent, std::string_view label, const Style& style, PaletteKey fill, PaletteKey hover,
               std::function<void()> command, std::optional<int> width)
    : Button(parent, label, style, style.colors().*fill, style.colors().*hover, std::move(command), width) {}

Button::Button(QWidget* parent, std::string_view label, const Style& style, std::string_view fill_color,
               std::string_view hover_color, std::function<void()> command, std::optional<int> width)
    : QPushButton(qt_text(label), parent) {
    const desktop::Palette& c = style.colors();
    setFont(ui_font(style, 12, true));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: %3px;"
                                 " padding: 0 %4px; }"
                                 " QPushButton:hover { background-color: %5; }"
                                 " QPushButton:disabled { color: %6; }")
                      .arg(qt_color(fill_color).name(), readable_text(qt_color(fill_color), c).name())
                      .arg(style.px(6))
                      .arg(style.px(10))
                      .arg(qt_color(hover_color).name(), qt_color(c.muted).name()));
    setFixedHeight(style.px(30));
    if (width) setFixedWidth(style.px(*width));
    connect(this, &QPushButton::clicked, this, [this, command = std::move(command)] {
        if (!command) return;
        // Each press is an act of its own: what it logs, there or on the workers and in the
        // service it hands work to, is its answer.
        const ScopedLogAct act(new_log_act());
        try {
            command();
        } catch (...) {
            // Nothing may leave a Qt slot.
            desktop::log_current_failure(text().toStdString());
        }
    });
}

void Button::keyPressEvent(QKeyEvent* event) {
    if (press_on_enter(*this, *event)) return;
    QPushButton::keyPressEvent(event);
}

bool press_on_enter(QAbstractButton& button, QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    if (!event.isAutoRepeat()) button.click();
    event.accept();
    return true;
}

}  // namespace quillmont::gui
