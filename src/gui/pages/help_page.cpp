#include "gui/pages/help_page.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QTextDocument>

#include "desktop/shell/help_topics.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

QString numbered(const char* prefix, std::size_t index) { return QString::fromLatin1(prefix) + QString::number(index); }

// Re-wraps every body of one help tab when its frame changes size; ends with the frame.
class HelpRewrap final : public QObject {
public:
    HelpRewrap(QWidget* frame, const Style& style, std::vector<QPointer<HelpText>> bodies)
        : QObject(frame), style_(style), bodies_(std::move(bodies)) {
        frame->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent()) {
            const int wrap = desktop::help_wrap_for_width(static_cast<QResizeEvent*>(event)->size().width());
            for (const QPointer<HelpText>& body : bodies_)
                if (body) body->set_wrap_length(style_.px(wrap));
        }
        return false;
    }

private:
    Style style_;
    std::vector<QPointer<HelpText>> bodies_;
};

// A document laid out as the text's own, for measuring: the same font, text and margins.
int text_height(const QTextEdit& edit, int width) {
    QTextDocument measure;
    measure.setDefaultFont(edit.font());
    measure.setDocumentMargin(edit.document()->documentMargin());
    measure.setPlainText(edit.toPlainText());
    measure.setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(measure.size().height()));
}

}  // namespace

HelpText::HelpText(QWidget* parent, std::string_view title, std::string_view text, const QFont& font,
                   const Style& style, int wrap_px)
    : QTextEdit(parent) {
    setFont(font);
    setAcceptRichText(false);
    setPlainText(qt_text(text));
    setReadOnly(true);
    // A caret the arrows move, line by line, as a reader follows it; the text stays as it is.
    setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(qt_text(title));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 0, 0, 0);
    // Drawn as the card's label: no face of its own, the text in the body colour.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; color: %1; }")
                      .arg(qt_color(style.colors().text).name()));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    set_wrap_length(wrap_px);
}

void HelpText::set_wrap_length(int wrap_px) {
    wrap_px_ = std::max(1, wrap_px);
    // Wider than the wrap length the lines would no longer break where they should.
    setMaximumWidth(wrap_px_);
    updateGeometry();
}

int HelpText::hint_width() const {
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, wrap_px_, 1 << 20), Qt::TextWordWrap, toPlainText());
    // A pixel more than the longest line: the document breaks a line that only just fits.
    return std::min(wrap_px_, lines.width() + 2);
}

int HelpText::heightForWidth(int width) const { return text_height(*this, std::min(width, wrap_px_)); }

QSize HelpText::sizeHint() const {
    const int width = hint_width();
    return {width, heightForWidth(width)};
}

QSize HelpText::minimumSizeHint() const { return {std::min(wrap_px_, fontMetrics().averageCharWidth() * 12), 0}; }

ScrollableFrame* HelpPage::build(QWidget* parent) const {
    const Style& style = style_;
    auto* frame = new ScrollableFrame(parent, style);
    frame->setAccessibleName(QStringLiteral("Help"));
    grid_column(frame->grid(), 0, 1);
    std::vector<QPointer<HelpText>> bodies;
    const int initial_wrap = desktop::initial_help_wrap(style.size());
    for (std::size_t index = 0; index < desktop::HELP_TOPICS.size(); ++index) {
        const desktop::HelpTopic& topic = desktop::HELP_TOPICS[index];
        QFrame* card = make_frame(frame->content(), ROLE_CARD);
        card->setObjectName(numbered("help_card_", index));
        QGridLayout* layout = make_grid(card);
        grid_column(layout, 0, 1);
        gui::grid(frame->grid(), card,
                  {.row = static_cast<int>(index), .column = 0, .sticky = "ew", .padx = 8, .pady = 6}, style.scale);

        QLabel* title = make_label(card, topic.title, ui_font(style, 14, true), ROLE_VALUE);
        title->setObjectName(numbered("help_title_", index));
        gui::grid(layout, title, {.row = 0, .column = 0, .sticky = "w", .padx = 12, .pady = {10, 2}}, style.scale);

        auto* body =
            new HelpText(card, topic.title, topic.body, ui_font(style, 12, true), style, style.px(initial_wrap));
        body->setObjectName(numbered("help_body_", index));
        // At its own width from the west: the lines break at the wrap length, not the card's edge.
        gui::grid(layout, body, {.row = 1, .column = 0, .sticky = "w", .padx = 12, .pady = {0, 10}}, style.scale);
        bodies.emplace_back(body);
    }
    // The cards stay at the top when the tab is taller than they are.
    frame->grid()->setRowStretch(frame->grid()->rowCount(), 1);
    new HelpRewrap(frame, style, std::move(bodies));
    return frame;
}

}  // namespace quillmont::gui
