#pragma once
// A strip of buttons that share its width equally, as many side by side as let each show
// its whole text in its own font, the others on further rows (desktop::button_columns).
// The strip's height follows its width, so a narrower sidebar gets two rows instead of
// smaller letters. UI thread only.

#include <QLayout>
#include <QList>
#include <QWidget>

namespace quillmont::gui {

class ButtonRowsLayout final : public QLayout {
public:
    // Pixels between neighbours in a row, and between rows.
    ButtonRowsLayout(QWidget* parent, int gap_px, int row_gap_px);
    ~ButtonRowsLayout() override;
    ButtonRowsLayout(const ButtonRowsLayout&) = delete;
    ButtonRowsLayout& operator=(const ButtonRowsLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

    // The buttons per row at a strip width.
    int columns_for(int width) const;

private:
    int row_height() const;

    QList<QLayoutItem*> items_;
    int gap_px_;
    int row_gap_px_;
};

}  // namespace quillmont::gui
