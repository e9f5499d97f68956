#pragma once
// How the kit's controls read to a screen reader: the accessible interfaces of the controls
// Qt cannot describe on its own (an option menu as a combo box whose value and text are its
// choice and whose children are its choices, a slider's value in its own unit, tab buttons as
// page tabs in a page-tab list, an entry's whole text, a tile read as one item, a card as a
// group named by its title, panels that only lay out others as nothing of their own, a tab
// view holding only the page it shows), the guard that keeps a masked entry's characters
// from every notification and a hidden page's notifications from the reader, and the naming
// of a control by the caption the user reads beside it. UI thread only.

#include <vector>

#include <QAccessible>

#include "desktop/widgets/var.hpp"

class QLabel;
class QWidget;

namespace quillmont::gui {

// Installs the interfaces of the kit's controls and the guard with Qt's accessibility, once;
// every control that needs one calls it before it can be asked for its interface.
void install_accessibility();

// Where the guard hands on the notifications it lets pass (masked), in place of the handler
// installed before it (Qt's screen-reader bridge when none was); answers the one it replaces.
// Tests listen here, where a screen reader would.
QAccessible::UpdateHandler pass_accessibility_events_to(QAccessible::UpdateHandler next);

// The caption of a form row names its control: the label is the control's buddy and its
// text the control's accessible name.
void name_by_caption(QLabel* caption, QWidget* control);
// For a caption that changes with its value: the control's name is the stable part of the
// variable's text and its description the rest, now and after every write.
void name_by_changing_caption(QWidget* control, desktop::TextVar& caption);
// The control's description follows the variable's text.
void describe_by(QWidget* control, desktop::TextVar& text);

// `item` reads as one item in place of its labels: named by the caption's text, valued by the
// values' texts joined by ", ", and its text the name and the value in one line.
void read_as_one_item(QWidget* item, QLabel* caption, const std::vector<QLabel*>& values);
// `widget` (a frame or plain widget of the kit's) reads with this role.
void read_with_role(QWidget* widget, QAccessible::Role role);

}  // namespace quillmont::gui
