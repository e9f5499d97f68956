#include "gui/widgets/accessible_text.hpp"

#include <algorithm>

#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace quillmont::gui {

namespace {

constexpr const char* ONE_ITEM_SOURCE = "one_item_source";

// Offsets a reader may send beyond the characters: -1 for the end, -2 for the cursor.
int resolve_offset(int offset, int length, int cursor) {
    if (offset == -1) return length;
    if (offset == -2) return cursor;
    return offset;
}

// Qt's ranges of a one-line text, with the end of the text asked for as the last character
// where Qt's search for a word or sentence would never return; a line, a paragraph or the
// whole is the whole text.
class OneLineText : public QAccessibleTextInterface {
public:
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        return range(Where::at, offset, boundary, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        return range(Where::before, offset, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        return range(Where::after, offset, boundary, start, end);
    }
    // The part from start to end; an end of -1 is the text's end.
    QString text(int start, int end) const override {
        const QString shown = whole();
        start = std::clamp(start, 0, static_cast<int>(shown.size()));
        end = end < 0 ? static_cast<int>(shown.size()) : std::clamp(end, start, static_cast<int>(shown.size()));
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(whole().size()); }
    // No attributes, so the whole text is one run of them. An empty run at each offset (Qt's
    // own line edit answers so) makes a reader that builds the line from its runs lose the
    // last character: Orca read "4028" as "402".
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

protected:
    virtual QString whole() const = 0;

private:
    enum class Where { before, at, after };

    QString range(Where where, int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const {
        const QString text = whole();
        const int length = static_cast<int>(text.size());
        offset = resolve_offset(offset, length, cursorPosition());
        *start = *end = -1;
        if (offset < 0 || offset > length || length == 0) return {};
        switch (boundary) {
            case QAccessible::LineBoundary:
            case QAccessible::ParagraphBoundary:
            case QAccessible::NoBoundary:
                if (where != Where::at) return {};
                *start = 0;
                *end = length;
                return text;
            case QAccessible::CharBoundary: break;
            case QAccessible::WordBoundary:
            case QAccessible::SentenceBoundary: offset = std::min(offset, length - 1); break;
        }
        switch (where) {
            case Where::before: return QAccessibleTextInterface::textBeforeOffset(offset, boundary, start, end);
            case Where::at: return QAccessibleTextInterface::textAtOffset(offset, boundary, start, end);
            case Where::after: return QAccessibleTextInterface::textAfterOffset(offset, boundary, start, end);
        }
        return {};
    }
};

// An entry as Qt's line edit reads, but with its whole text in every range, and a masked
// entry's text as its masking characters.
class EntryInterface final : public QAccessibleWidget, public OneLineText, public QAccessibleEditableTextInterface {
public:
    explicit EntryInterface(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return whole();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !edit()->isReadOnly();
        state.readOnly = edit()->isReadOnly();
        state.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        state.selectableText = true;
        return state;
    }

    // The text interface.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !edit()->hasSelectedText()) return;
        *start = edit()->selectionStart();
        *end = *start + static_cast<int>(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) edit()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int end) override { edit()->setCursorPosition(end); }

    // The editable text interface: as typed, so the entry's variable follows.
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        if (edit()->isReadOnly()) return;
        edit()->setSelection(start, end - start);
        edit()->insert(text);
    }

protected:
    QString whole() const override { return readable_entry_text(*edit()); }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
};

// An item read as one, a label of its caption with what it shows: named by its caption,
// valued by what it shows, its text both in one line (as a reader's review of the screen
// reads it), its parts not read apart.
class OneItemInterface final : public QAccessibleWidget, public OneLineText {
public:
    explicit OneItemInterface(QWidget* item) : QAccessibleWidget(item, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        const OneItemSource* item = source();
        if (item == nullptr) return QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name) return item->name();
        if (kind == QAccessible::Value) return item->value();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // The item's box for every character: its text is read as one line where the item is.
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return 0; }
    void scrollToSubstring(int, int) override {}

protected:
    QString whole() const override {
        const QString name = text(QAccessible::Name);
        const QString value = text(QAccessible::Value);
        if (name.isEmpty() || value.isEmpty()) return name + value;
        return name + QLatin1Char(' ') + value;
    }

private:
    const OneItemSource* source() const { return OneItemSource::of(widget()); }
};

}  // namespace

OneItemSource::OneItemSource(QWidget* item, QLabel* caption, const std::vector<QLabel*>& values)
    : QObject(item), caption_(caption) {
    setObjectName(QString::fromLatin1(ONE_ITEM_SOURCE));
    for (QLabel* value : values) values_.emplace_back(value);
}

const OneItemSource* OneItemSource::of(const QWidget* item) {
    for (QObject* child : item->children())
        if (child->objectName() == QLatin1String(ONE_ITEM_SOURCE))
            if (const auto* source = dynamic_cast<const OneItemSource*>(child)) return source;
    return nullptr;
}

QString OneItemSource::name() const { return caption_ ? caption_->text() : QString(); }

QString OneItemSource::value() const {
    QStringList texts;
    for (const QPointer<QLabel>& value : values_)
        if (value && !value->text().isEmpty()) texts << value->text();
    return texts.join(QStringLiteral(", "));
}

QString readable_entry_text(const QLineEdit& edit) {
    switch (edit.echoMode()) {
        case QLineEdit::Normal: return edit.text();
        case QLineEdit::NoEcho: return {};
        case QLineEdit::Password:
        case QLineEdit::PasswordEchoOnEdit: break;
    }
    const QChar mask(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit));
    return QString(edit.text().size(), mask);
}

QAccessibleInterface* entry_interface(QLineEdit* edit) { return new EntryInterface(edit); }

QAccessibleInterface* one_item_interface(QWidget* item) { return new OneItemInterface(item); }

}  // namespace quillmont::gui
