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

void Button::keyReleaseEvent(QKeyEvent* event) {
    if (press_on_enter(*this, *event)) return;
    QPushButton::keyReleaseEvent(event);
}

bool press_on_enter(QAbstractButton& button, QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    event.accept();
    if (event.isAutoRepeat()) return true;
    // Down on the press, pressed on the release, as Space does: a dialog the press opens
    // then runs once the key is wholly done. Run from inside the press, its own loop would
    // take the key's release, which a screen reader still waits for, and the reader would
    // hear no key typed into the dialog.
    if (event.type() == QEvent::KeyPress) {
        button.setDown(true);
        return true;
    }
    if (!button.isDown()) return true;
    button.setDown(false);
    button.click();
    return true;
}

}  // namespace quillmont::gui
