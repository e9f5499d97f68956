#pragma once
// The "Controller Log" console under the live dashboard: a title row with a "Clear" button
// over a read-only, word-wrapped text box with one colour tag per log category, in the
// Style's palette and log height. The window writes into its box. UI thread only.

#include <functional>

#include <QFrame>

#include "gui/widgets/style.hpp"

namespace quillmont::gui {

class TextBox;

class LogConsole final : public QFrame {
    Q_OBJECT
public:
    // "Clear" calls `clear`. Object names: "log_title", "log_clear", "log_box".
    LogConsole(QWidget* parent, const Style& style, std::function<void()> clear);

    TextBox* box() const { return box_; }

private:
    TextBox* box_;
};

}  // namespace quillmont::gui
