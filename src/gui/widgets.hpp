#pragma once
// The first themed widgets: frames by style role, labels with fixed or bound text, and the
// vertical scrollable frame. Sizes are units of the Style. UI thread only.

#include <optional>
#include <string_view>

#include <QScrollArea>

#include "desktop/var.hpp"
#include "gui/style.hpp"

class QFrame;
class QGridLayout;
class QLabel;
class QWidget;

namespace quillmont::gui {

QFrame* make_frame(QWidget* parent, const char* role);
QLabel* make_label(QWidget* parent, std::string_view text, const QFont& font, const char* role);
// A label showing the variable's text, now and after every write.
QLabel* make_bound_label(QWidget* parent, desktop::TextVar& var, const QFont& font, const char* role);

// A panel that scrolls vertically; its content is as wide as the panel and holds a grid.
class ScrollableFrame final : public QScrollArea {
public:
    // `height` in units fixes the panel's height; none lets it take its cell's height.
    ScrollableFrame(QWidget* parent, const Style& style, std::optional<int> height = std::nullopt);

    QFrame* content() const { return content_; }
    QGridLayout* grid() const { return grid_; }

private:
    QFrame* content_;
    QGridLayout* grid_;
};

}  // namespace quillmont::gui
