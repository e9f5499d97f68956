#pragma once
// The "Help" tab of the sidebar: a scrollable column of cards, one per help topic, title over
// body, whose bodies re-wrap to the column's width when it is resized. UI thread only.

#include <string_view>

#include <QTextEdit>

#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class ScrollableFrame;

// A help topic's body: a text the user reads and selects but does not edit, drawn as a label
// on its card, with lines that break at a wrap length (or narrower, given less width), as tall
// as its lines. A Tab stop: a screen reader reads it as a read-only text, named by the
// topic's title, line by line with the arrows.
class HelpText final : public QTextEdit {
    Q_OBJECT
public:
    HelpText(QWidget* parent, std::string_view title, std::string_view text, const QFont& font, const Style& style,
             int wrap_px);

    void set_wrap_length(int wrap_px);
    int wrap_length() const { return wrap_px_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    // The width of the longest line at the wrap length.
    int hint_width() const;

    int wrap_px_ = 1;
};

class HelpPage final {
public:
    // `style` is the window's current Style, read at each build.
    explicit HelpPage(const Style& style) : style_(style) {}

    // Returned unplaced. Object names: "help_card_<n>", "help_title_<n>", "help_body_<n>" (a
    // HelpText), counting topics from 0.
    ScrollableFrame* build(QWidget* parent) const;

private:
    const Style& style_;
};

}  // namespace quillmont::gui
