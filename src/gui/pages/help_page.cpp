#include "gui/pages/help_page.hpp"

#include <utility>
#include <vector>

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include "desktop/shell/help_topics.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

QString numbered(const char* prefix, std::size_t index) { return QString::fromLatin1(prefix) + QString::number(index); }

// Re-wraps every body of one help tab when its frame changes size; ends with the frame.
class HelpRewrap final : public QObject {
public:
    HelpRewrap(QWidget* frame, const Style& style, std::vector<QPointer<WrapLabel>> bodies)
        : QObject(frame), style_(style), bodies_(std::move(bodies)) {
        frame->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent()) {
            const int wrap = desktop::help_wrap_for_width(static_cast<QResizeEvent*>(event)->size().width());
            for (const QPointer<WrapLabel>& body : bodies_)
                if (body) body->set_wrap_length(style_.px(wrap));
        }
        return false;
    }

private:
    Style style_;
    std::vector<QPointer<WrapLabel>> bodies_;
};

}  // namespace

ScrollableFrame* HelpPage::build(QWidget* parent) const {
    const Style& style = style_;
    auto* frame = new ScrollableFrame(parent, style);
    frame->setAccessibleName(QStringLiteral("Help"));
    grid_column(frame->grid(), 0, 1);
    std::vector<QPointer<WrapLabel>> bodies;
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

        auto* body = new WrapLabel(card, topic.body, ui_font(style, 12, true), ROLE_VALUE, style.px(initial_wrap));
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
