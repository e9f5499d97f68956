/*
 * Keeps a read-only text widget that the program fills and trims through its document. Each tag
 * name maps to a character format; appending stamps that format, tag name included, onto the new
 * text, and a lookup by position reads the name back from there. A tag therefore has to be
 * configured before text is written under it.
 */
#include "gui/widgets/text_box.hpp"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

// Where a piece of text keeps the name of its tag.
constexpr int TAG_PROPERTY = QTextFormat::UserProperty + 1;

}  // namespace

TextBox::TextBox(QWidget* parent, const Style& style, const TextBoxLook& look) : QPlainTextEdit(parent) {
    setFont(look.font);
    setReadOnly(true);
    // Nobody undoes what the program wrote; an undo history would keep every line ever shown.
    setUndoRedoEnabled(false);
    // Comes after setReadOnly(), which sets interaction flags of its own; the keyboard flag lets
    // text be selected without a mouse.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    set_wrap(look.wrap);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const desktop::Palette& c = style.colors();
    const QString border =
        look.border_color.empty()
            ? QStringLiteral("none")
            : QStringLiteral("%1px solid %2").arg(style.px(1)).arg(qt_color(look.border_color).name());
    setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: %3; border-radius: %4px;"
                                 " padding: %5px; selection-background-color: %6; }")
                      .arg(qt_color(look.fill).name(), qt_color(look.text_color).name(), border)
                      .arg(style.px(6))
                      .arg(style.px(4))
                      .arg(qt_color(c.accent).name()));
    plain_.setForeground(qt_color(look.text_color));
}

void TextBox::set_wrap(Wrap wrap) {
    setLineWrapMode(wrap == Wrap::Word ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// Formats are copied into the document on insertion, so text already written keeps its old colour.
void TextBox::configure_tag(std::string_view tag, std::string_view color) {
    QTextCharFormat format;
    format.setForeground(qt_color(color));
    format.setProperty(TAG_PROPERTY, qt_text(tag));
    tags_.insert_or_assign(std::string(tag), format);
}

std::optional<QColor> TextBox::tag_color(std::string_view tag) const {
    const auto found = tags_.find(tag);
    if (found == tags_.end()) return std::nullopt;
    return found->second.foreground().color();
}

std::string TextBox::tag_at(int position) const {
    QTextCursor cursor(document());
    // charFormat() describes the character before the cursor, so to read position 0 the cursor has
    // to stand at 1.
    cursor.setPosition(position);
    // The format of the character after the cursor.
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat().property(TAG_PROPERTY).toString().toStdString();
}

// Adds no line end; the caller puts it in the text. Read-only mode blocks typing, not edits made
// through a cursor.
void TextBox::append_text(std::string_view text, std::string_view tag) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const auto found = tags_.find(tag);
    cursor.insertText(qt_text(text), found == tags_.end() ? plain_ : found->second);
}

void TextBox::delete_first_lines(int count) {
    if (count <= 0) return;
    QTextCursor cursor(document());
    // Blocks count from 0, so block `count` is the first line kept: with "a\nb\nc" and 2, it
    // starts at position 4, and removing 0 to 4 leaves "c".
    const QTextBlock end = document()->findBlockByNumber(count);
    // Fewer lines than asked for: all of them go.
    if (end.isValid())
        cursor.setPosition(end.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

std::string TextBox::text() const { return toPlainText().toStdString(); }

// Configured tags survive and colour later text as before.
void TextBox::clear_text() { document()->clear(); }

void TextBox::scroll_to_end() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace quillmont::gui
