#pragma once
// The content of the "Help" tab: a scrollable column of cards, one per help topic, title
// over body, whose bodies re-wrap to the column's width when it is resized. UI thread only.

#include "gui/style.hpp"

class QWidget;

namespace quillmont::gui {

class ScrollableFrame;

// Returned unplaced. Object names: "help_card_<n>", "help_title_<n>", "help_body_<n>",
// counting topics from 0.
ScrollableFrame* build_help_tab(QWidget* parent, const Style& style);

}  // namespace quillmont::gui
