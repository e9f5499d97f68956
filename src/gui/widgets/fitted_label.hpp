#pragma once
// A label for a box of fixed size (a dashboard or fleet tile): it shows its whole text when
// that fits, else as many lines as its height holds (at most `max_lines`), each no wider
// than its width or its wrap length, the last one ending in "…". text() stays the whole
// text, and while it is shortened the whole text is the tooltip of the label's tip owner
// (the label itself unless set). It asks its layout for one line and no width of its own,
// so a long text never makes its box grow. UI thread only.

#include <limits>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>

#include "desktop/widgets/var.hpp"

namespace quillmont::gui {

class FittedLabel final : public QLabel {
    Q_OBJECT
public:
    // `wrap_px` 0: lines as wide as the label.
    FittedLabel(QWidget* parent, const QFont& font, const char* role, int max_lines = std::numeric_limits<int>::max(),
                int wrap_px = 0);

    // Use these, not QLabel::setText, so the lines and the tooltip follow at once.
    void set_text(const QString& text);
    // Whose tooltip shows the whole text; the label's own by default.
    void set_tip_owner(QWidget* owner);

    // The lines as painted at the label's present size, and whether they leave text out.
    const std::vector<QString>& shown_lines() const {
        fit_lines();
        return lines_;
    }
    bool elided() const {
        fit_lines();
        return elided_;
    }
    // How many lines the present height holds, at most max_lines.
    int line_capacity() const;
    // The width a line may take.
    int line_width() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Fits the text to the present size: whether it is cut, and the tooltip, at once.
    void refit();
    // The lines of the last refit, when not yet made.
    void fit_lines() const;
    void show_tip() const;
    void measure_font();

    int max_lines_;
    int wrap_px_;
    QPointer<QWidget> tip_owner_;
    mutable std::vector<QString> lines_;
    mutable bool lines_fitted_ = false;
    mutable bool elided_ = false;
    QString fitted_text_;
    QSize fitted_size_;
    // The room of the last refit: its line width and count.
    int fit_width_ = 0;
    int fit_lines_ = 1;
    // The font's line height and spacing, kept: a refit asks for them every time.
    int font_height_ = 0;
    int font_spacing_ = 1;
};

// A label showing the variable's text, now and after every write.
void bind_fitted_text(FittedLabel* label, desktop::TextVar& var);

}  // namespace quillmont::gui
