#pragma once
// The mouse wheel over a form control the person has not chosen: a wheel over a slider, an
// option menu or a number field that lacks keyboard focus scrolls the scroll area around it
// (the sidebar) and changes nothing; with focus the control takes the wheel as Qt's own
// does. Scrolling the sidebar past its controls must never edit a setting. UI thread only.

class QWidget;

namespace quillmont::gui {

// Applies the rule to `control` for as long as it lives.
void scroll_past_unless_focused(QWidget* control);

}  // namespace quillmont::gui
