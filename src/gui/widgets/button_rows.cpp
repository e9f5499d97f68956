/*
 * Places buttons in a grid of equal columns that fills the given width, wrapping to further rows.
 * The column count comes from desktop::button_columns, fed with the items' hinted widths. Both
 * heightForWidth and setGeometry go through columns_for and row_height, so the height asked for
 * matches the rows then placed. The layout owns its items until takeAt hands one out.
 */
#include "gui/widgets/button_rows.hpp"

#include <algorithm>
#include <vector>

#include "desktop/widgets/button_rows.hpp"

namespace quillmont::gui {

ButtonRowsLayout::ButtonRowsLayout(QWidget* parent, int gap_px, int row_gap_px)
    : QLayout(parent), gap_px_(gap_px), row_gap_px_(row_gap_px) {
    setContentsMargins(0, 0, 0, 0);
}

// The base class does not delete the items; takeAt answers null once the list is empty, which ends
// the loop.
ButtonRowsLayout::~ButtonRowsLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ButtonRowsLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* ButtonRowsLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ButtonRowsLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int ButtonRowsLayout::row_height() const {
    int height = 0;
    for (const QLayoutItem* item : items_) height = std::max(height, item->sizeHint().height());
    return height;
}

int ButtonRowsLayout::columns_for(int width) const {
    std::vector<int> needed;
    for (const QLayoutItem* item : items_) needed.push_back(item->sizeHint().width());
    return desktop::button_columns(needed, width, gap_px_);
}

QSize ButtonRowsLayout::sizeHint() const {
    int width = 0;
    for (const QLayoutItem* item : items_) width += item->sizeHint().width();
    // Gaps lie only between neighbours, so an empty strip counts zero of them, not minus one.
    width += gap_px_ * std::max<int>(0, static_cast<int>(items_.size()) - 1);
    return {width, row_height()};
}

QSize ButtonRowsLayout::minimumSize() const {
    // One button a row is the least: it still shows its whole text.
    int width = 0;
    for (const QLayoutItem* item : items_) width = std::max(width, item->sizeHint().width());
    return {width, row_height()};
}

int ButtonRowsLayout::heightForWidth(int width) const {
    if (items_.isEmpty()) return 0;
    const int columns = columns_for(width);
    // Rounds up, so 5 buttons in 2 columns take (5 + 1) / 2 = 3 rows. The column count must be at
    // least 1 here.
    const int rows = (static_cast<int>(items_.size()) + columns - 1) / columns;
    return rows * row_height() + (rows - 1) * row_gap_px_;
}

void ButtonRowsLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.isEmpty()) return;
    const int columns = columns_for(rect.width());
    const int free = rect.width() - gap_px_ * (columns - 1);
    const int height = row_height();
    for (int i = 0; i < items_.size(); ++i) {
        const int row = i / columns;
        const int column = i % columns;
        // The pixels that do not divide evenly go to the first buttons of the row.
        const int left = rect.left() + column * gap_px_ + column * (free / columns) + std::min(column, free % columns);
        // For example, 108 px with 3 columns and gaps of 4 leaves 100 free: widths 34, 33, 33 at
        // offsets 0, 38, 75.
        const int width = free / columns + (column < free % columns ? 1 : 0);
        items_.at(i)->setGeometry(QRect(left, rect.top() + row * (height + row_gap_px_), width, height));
    }
}

}  // namespace quillmont::gui
