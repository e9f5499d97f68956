#pragma once
// The "Help" tab of the sidebar: a scrollable column of cards, one per help topic, title over
// body, whose bodies re-wrap to the column's width when it is resized. UI thread only.

#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class ScrollableFrame;

class HelpPage final {
public:
    // `style` is the window's current Style, read at each build.
    explicit HelpPage(const Style& style) : style_(style) {}

    // Returned unplaced. Object names: "help_card_<n>", "help_title_<n>", "help_body_<n>",
    // counting topics from 0.
    ScrollableFrame* build(QWidget* parent) const;

private:
    const Style& style_;
};

}  // namespace quillmont::gui
