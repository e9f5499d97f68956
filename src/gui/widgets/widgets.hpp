#pragma once
// The first themed widgets: frames by style role, labels with fixed or bound text, and the
// vertical scrollable frame. Sizes are units of the Style. UI thread only.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <QLabel>
#include <QScrollArea>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/style.hpp"

class QFrame;
class QGridLayout;
class QWidget;

namespace quillmont::gui {

// UTF-8 text as Qt's.
QString qt_text(std::string_view text);

QFrame* make_frame(QWidget* parent, const char* role);
QLabel* make_label(QWidget* parent, std::string_view text, const QFont& font, const char* role);
// A label showing the variable's text, now and after every write.
QLabel* make_bound_label(QWidget* parent, desktop::TextVar& var, const QFont& font, const char* role);
// Makes the label show the variable's text, now and after every write.
void bind_text(QLabel* label, desktop::TextVar& var);

// A label whose lines break at a wrap length: it asks for the width of its longest line, at
// most the wrap length in pixels, and the height of its lines; given less width it wraps
// narrower. The text is plain.
class WrapLabel final : public QLabel {
    Q_OBJECT
public:
    WrapLabel(QWidget* parent, std::string_view text, const QFont& font, const char* role, int wrap_px);

    void set_wrap_length(int wrap_px);
    int wrap_length() const { return wrap_px_; }
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    int hint_width() const;
    // Forgets the measured lines when the text they were measured for is no longer shown.
    void check_measures() const;

    int wrap_px_ = 0;
    // A layout pass asks for the same heights many times over; the lines are measured once
    // per text, font and wrap length.
    mutable QString measured_text_;
    mutable int measured_hint_width_ = -1;
    mutable std::array<std::pair<int, int>, 4> measured_heights_{};  // (width, height), width -1 unused
    mutable std::size_t next_measure_ = 0;
};

// A panel that scrolls vertically; its content is as wide as the panel and holds a grid.
class ScrollableFrame final : public QScrollArea {
public:
    // `height` in units fixes the panel's height; none lets it take its cell's height.
    ScrollableFrame(QWidget* parent, const Style& style, std::optional<int> height = std::nullopt);

    QFrame* content() const { return content_; }
    QGridLayout* grid() const { return grid_; }

    // From now on a widget placed on the content that lies wholly outside the panel's view
    // takes no updates until it comes into view, when it is repainted whole: a panel of many
    // widgets whose texts change all at once (the fleet's tiles) then costs only the ones
    // in sight. What shows is the same; the widgets, their texts and sizes are untouched.
    void pause_updates_out_of_view();

private:
    QFrame* content_;
    QGridLayout* grid_;
};

}  // namespace quillmont::gui
