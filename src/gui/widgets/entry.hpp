#pragma once
// A one-line text entry bound to a text variable: it shows the variable's text and writes
// every edit into it. With a mask character each typed character shows as that character
// while the variable keeps the real text. UI thread only.

#include <optional>

#include <QLineEdit>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/style.hpp"

namespace quillmont::gui {

struct EntryLook {
    int font_size = 12;
    bool bold = false;
    // A fixed width in units; none stretches over its cell.
    std::optional<int> width = std::nullopt;
    Qt::Alignment alignment = Qt::AlignLeft;
};

class Entry final : public QLineEdit {
    Q_OBJECT
public:
    Entry(QWidget* parent, desktop::TextVar& var, const Style& style, std::optional<char> show = std::nullopt,
          const EntryLook& look = {});
};

}  // namespace quillmont::gui
