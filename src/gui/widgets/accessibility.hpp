#pragma once
// How the kit's controls read to a screen reader: the accessible interfaces of the controls
// Qt cannot describe on its own (an option menu as a combo box whose value is its choice, a
// slider's value in its own unit, tab buttons as page tabs in a page-tab list), and the
// naming of a control by the caption the user reads beside it. UI thread only.

#include "desktop/widgets/var.hpp"

class QLabel;
class QWidget;

namespace quillmont::gui {

// Installs the interfaces of the kit's controls with Qt's accessibility, once; every
// control that needs one calls it before it can be asked for its interface.
void install_accessibility();

// The caption of a form row names its control: the label is the control's buddy and its
// text the control's accessible name.
void name_by_caption(QLabel* caption, QWidget* control);
// For a caption that changes with its value: the control's name is the stable part of the
// variable's text and its description the rest, now and after every write.
void name_by_changing_caption(QWidget* control, desktop::TextVar& caption);
// The control's description follows the variable's text.
void describe_by(QWidget* control, desktop::TextVar& text);

}  // namespace quillmont::gui
