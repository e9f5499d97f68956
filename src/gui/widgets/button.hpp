#pragma once
// A push button in two palette colours, its fill and its fill under the mouse, that runs a
// command when pressed: by a click, Space, Return or keypad Enter. Each press runs as a log
// act of its own (ScopedLogAct), so the lines it causes can be told as its answer. A
// command's exception is logged, never passed on. UI thread only.

#include <functional>
#include <optional>
#include <string_view>

#include <QPushButton>

class QKeyEvent;

#include "gui/widgets/style.hpp"

namespace quillmont::gui {

// A colour key of the palette, such as &Palette::accent.
using PaletteKey = std::string_view desktop::Palette::*;

class Button final : public QPushButton {
    Q_OBJECT
public:
    // `width` in units; none lets the button take its cell's width.
    Button(QWidget* parent, std::string_view text, const Style& style, PaletteKey fill, PaletteKey hover,
           std::function<void()> command, std::optional<int> width = std::nullopt);
    // The same in two fixed colours ("#9f3333"), alike in every theme.
    Button(QWidget* parent, std::string_view text, const Style& style, std::string_view fill_color,
           std::string_view hover_color, std::function<void()> command, std::optional<int> width = std::nullopt);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// Return or keypad Enter, without another modifier, presses the button as Space does: down
// on the key's press, clicked on its release (once while the key is held down); the key's
// press and release events are both taken. Whether the key was one of them.
bool press_on_enter(QAbstractButton& button, QKeyEvent& event);

}  // namespace quillmont::gui
