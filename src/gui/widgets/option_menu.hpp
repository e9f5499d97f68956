#pragma once
// A choice among fixed texts, bound to a text variable: a button showing the variable's text
// (also one that is not a choice) with a drop-down of the choices. It asks for the fixed
// width it was given whatever text it shows; a longer text is cut with an ellipsis. Picking
// one writes the variable, also when it is the text already shown (the write notifies), then
// calls the command with it. UI thread only.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QPushButton>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/style.hpp"

class QMenu;

namespace quillmont::gui {

class OptionMenu final : public QPushButton {
    Q_OBJECT
public:
    using Command = std::function<void(const std::string&)>;

    OptionMenu(QWidget* parent, desktop::TextVar& var, std::span<const std::string_view> choices, const Style& style,
               Command command = {});

    // What picking the choice at `index` does; the drop-down's entries call it.
    void choose(std::size_t index);
    // Offers these choices from now on; the variable and its text stay as they are.
    void set_choices(std::span<const std::string> choices);
    const std::vector<std::string>& choices() const { return choices_; }
    QMenu* drop_down() const { return drop_down_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // F4, Alt with Down or Up, and Space open the list, as a combo box's do, when the key is
    // let go.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void add_choice(std::string_view choice);
    void mark_current_choice();

    desktop::TextVar& var_;
    std::vector<std::string> choices_;
    Command command_;
    QMenu* drop_down_;
    QColor fill_;
    QColor arrow_;
    QColor arrow_hover_;
    QColor chevron_;
    QColor text_color_;
    QColor disabled_text_;
    int width_;
    int height_;
    int radius_;
    int arrow_width_;
    int text_pad_;
    // Whether a choice was picked since the list last opened.
    bool picked_ = false;
    // The key whose release opens the list, 0 for none.
    int opening_key_ = 0;
};

}  // namespace quillmont::gui
