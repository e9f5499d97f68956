#pragma once
// A multi-line text box the program writes and the user only reads, selects and copies:
// text is added at the end, optionally under a named tag that colours it, and removed from
// the start by whole lines. UI thread only.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QPlainTextEdit>
#include <QTextCharFormat>

#include "gui/widgets/style.hpp"

namespace quillmont::gui {

enum class Wrap { Word, None };

struct TextBoxLook {
    QFont font;
    std::string_view fill;
    std::string_view text_color;
    Wrap wrap = Wrap::Word;
    // A frame one unit wide in this colour; none when empty.
    std::string_view border_color{};
};

class TextBox final : public QPlainTextEdit {
    Q_OBJECT
public:
    TextBox(QWidget* parent, const Style& style, const TextBoxLook& look);

    // Text written under `tag` shows in `color`; a later call for the same tag replaces it.
    void configure_tag(std::string_view tag, std::string_view color);
    std::optional<QColor> tag_color(std::string_view tag) const;
    // The tag of the text at `position` (characters from the start), or empty.
    std::string tag_at(int position) const;

    // Adds the text at the end, under `tag` when one is given; an unknown tag colours nothing.
    void append_text(std::string_view text, std::string_view tag = {});
    // Removes the first `count` lines with their line ends (all of them when fewer exist).
    void delete_first_lines(int count);
    std::string text() const;
    // Lines broken at the box's width (at a blank where one is, else anywhere), or kept whole.
    void set_wrap(Wrap wrap);
    void clear_text();
    void scroll_to_end();

private:
    QTextCharFormat plain_;
    std::map<std::string, QTextCharFormat, std::less<>> tags_;
};

}  // namespace quillmont::gui
