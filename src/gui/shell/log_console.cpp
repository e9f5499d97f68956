/*
 * Builds the log panel once, in its constructor: a title row above the text box. Writing and
 * clearing are left to others: LogFeed takes the box through box() and supplies the callback
 * behind the button. Colours and sizes are read from the Style during construction, so a new look
 * needs a new console.
 */
#include "gui/shell/log_console.hpp"

#include <QGridLayout>
#include <QLabel>

#include "desktop/shell/log_tags.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr std::string_view LOG_TITLE = "Controller Log";
constexpr std::string_view CLEAR_TEXT = "Clear";
constexpr int CLEAR_WIDTH = 82;

}  // namespace

LogConsole::LogConsole(QWidget* parent, const Style& style, std::function<void()> clear) : QFrame(parent) {
    const desktop::Palette& c = style.colors();
    set_role(*this, ROLE_PANEL);
    QGridLayout* layout = make_grid(this);
    grid_column(layout, 0, 1);
    grid_row(layout, 1, 1);

    QFrame* title_row = make_frame(this, ROLE_TRANSPARENT);
    QGridLayout* title_grid = make_grid(title_row);
    grid_column(title_grid, 0, 1);
    gui::grid(layout, title_row, {.row = 0, .column = 0, .sticky = "ew", .padx = 12, .pady = {10, 4}}, style.scale);
    QLabel* title = make_label(title_row, LOG_TITLE, ui_font(style, 14, true), ROLE_VALUE);
    title->setObjectName("log_title");
    gui::grid(title_grid, title, {.row = 0, .column = 0, .sticky = "w"}, style.scale);
    // The button runs only the callback and leaves the box alone, because LogFeed has to empty its
    // list of line times together with the text.
    auto* clear_button = new Button(title_row, CLEAR_TEXT, style, &desktop::Palette::secondary,
                                    &desktop::Palette::secondary_hover, std::move(clear), CLEAR_WIDTH);
    clear_button->setObjectName("log_clear");
    gui::grid(title_grid, clear_button, {.row = 0, .column = 1, .sticky = "e"}, style.scale);

    box_ = new TextBox(this, style, {fixed_font(style, 11), c.canvas, c.text, Wrap::Word});
    box_->setObjectName("log_box");
    name_by_caption(title, box_);
    // A fixed height keeps the box from growing with the window or its text.
    box_->setFixedHeight(style.px(style.size().log_height));
    gui::grid(layout, box_, {.row = 1, .column = 0, .sticky = "nsew", .padx = 12, .pady = {0, 12}}, style.scale);
    // Each tag names a palette member, so the same table gives the colours of whichever palette
    // the Style holds.
    for (const desktop::LogTag& tag : desktop::LOG_TAGS) box_->configure_tag(tag.name, c.*tag.color);
}

}  // namespace quillmont::gui
