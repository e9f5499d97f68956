/*
 * Checks labels and entries bound to variables, labels that wrap at a set length, and a scrolling
 * panel. Bound widgets follow their variable, and an entry also writes the user's edits into it
 * without having its text rewritten meanwhile. Wrapping labels have to measure afresh after each
 * change. The panel switches updates off for rows out of view, which a counter of paint events
 * confirms.
 */
#include "gui/widgets/widgets.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/gui_support.hpp"
#include "gui/widgets/var_binding.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::gui {
namespace {

TEST(BoundLabel, ShowsEveryWriteAndLeavesNoObserverWhenDestroyed) {
    desktop::TextVar var("Disconnected");
    const Style style;
    auto* label = make_bound_label(nullptr, var, ui_font(style, 12, true), ROLE_VALUE);
    EXPECT_EQ(label->text(), "Disconnected");
    var.set("Fleet Connecting");
    EXPECT_EQ(label->text(), "Fleet Connecting");
    // The label's binding is the single observer, so the count shows exactly when it goes away.
    EXPECT_EQ(var.observer_count(), 1u);
    // Destroying the label must remove its observer, or the next write would call into freed
    // memory.
    delete label;
    EXPECT_EQ(var.observer_count(), 0u);
    var.set("Connected");  // nothing left to touch the deleted label
}

TEST(BoundLabel, ShowsMarkupAsPlainText) {
    desktop::TextVar var("<b>miner</b>");
    auto label = std::unique_ptr<QLabel>(make_bound_label(nullptr, var, QFont(), ROLE_VALUE));
    // Text from outside may contain tags; as plain text they are shown and not interpreted.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(VarBinding, AUserEditWritesTheVariableWithoutAWriteBack) {
    desktop::TextVar var("10.0.0.5");
    QLineEdit edit;
    bind_line_edit(&edit, var);
    EXPECT_EQ(edit.text(), "10.0.0.5");
    int cursor_moves = 0;
    // An observer that cleans the text while the user types: the entry keeps what was typed.
    var.trace([&](const std::string& text) {
        // The inner write has no trailing space, so the observer does not call itself again.
        if (text.ends_with(' ')) var.set(text.substr(0, text.size() - 1));
    });
    QObject::connect(&edit, &QLineEdit::cursorPositionChanged, [&] { ++cursor_moves; });
    edit.setCursorPosition(edit.text().size());
    // Placing the cursor may itself have counted as a move, so counting starts over here.
    cursor_moves = 0;
    edit.insert(" ");
    // textEdited is Qt's signal for changes by the user; setText does not send it, which keeps the
    // two directions apart.
    emit edit.textEdited(edit.text());
    // The variable holds the cleaned text while the entry keeps its trailing space. Writing the
    // cleaned text back would move the cursor under the user's hands.
    EXPECT_EQ(var.get(), "10.0.0.5");
    EXPECT_EQ(edit.text(), "10.0.0.5 ");
    EXPECT_EQ(cursor_moves, 1);  // only the typing moved the cursor, no rewrite of the text
    // Once the edit is over, writes from code show in the entry again.
    var.set("10.0.0.9");
    EXPECT_EQ(edit.text(), "10.0.0.9");
}

TEST(VarBinding, AnObserversExceptionUnderAUserEditIsLogged) {
    test::ScopedLogCapture log;
    desktop::TextVar var;
    QLineEdit edit;
    bind_line_edit(&edit, var);
    // Qt does not support exceptions leaving a slot, so the binding has to catch this one and log
    // it.
    var.trace([](const std::string&) { throw std::runtime_error("autosave broke"); });
    emit edit.textEdited("typed");
    // The value was stored before the observer threw, and it stays.
    EXPECT_EQ(var.get(), "typed");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "error");
    EXPECT_EQ(records[0].message, "ui edit failed: autosave broke");
}

TEST(WrapLabel, AsksForItsLongestLineUpToTheWrapLengthAndTheHeightOfItsLines) {
    const Style style;
    // The wrap length of 2000 is wider than the text, so this first measurement is that of a
    // single line.
    WrapLabel label(nullptr, "Selected 432 MHz | live 431.8 MHz | SF0 432", ui_font(style, 12), ROLE_CAPTION, 2000);
    const QSize one_line = label.sizeHint();
    EXPECT_LT(one_line.width(), 2000);
    // Half the width of the single line forces at least two lines.
    label.set_wrap_length(one_line.width() / 2);
    EXPECT_EQ(label.wrap_length(), one_line.width() / 2);
    EXPECT_EQ(label.maximumWidth(), one_line.width() / 2);
    const QSize wrapped = label.sizeHint();
    EXPECT_LE(wrapped.width(), one_line.width() / 2);
    // The two pixels of slack allow for two lines being slightly less than twice the height of a
    // one-line label.
    EXPECT_GE(wrapped.height(), 2 * one_line.height() - 2);
    // Wider than the label asks for, the lines stay those of its wrap length.
    EXPECT_EQ(label.heightForWidth(2000), wrapped.height());
}

TEST(WrapLabel, MeasuresAgainForANewTextFontOrWrapLength) {
    const Style style;
    WrapLabel label(nullptr, "Idle", ui_font(style, 12), ROLE_CAPTION, 200);
    const QSize idle = label.sizeHint();
    // "Idle" fits on one line at 200 pixels, which gives the height the longer text is compared
    // with.
    EXPECT_EQ(label.heightForWidth(200), idle.height());
    const QString longer = QStringLiteral("could not communicate with 127.0.0.1:4029: Connection refused");
    label.setText(longer);
    const QSize wrapped = label.sizeHint();
    EXPECT_GT(wrapped.width(), idle.width());
    EXPECT_GE(wrapped.height(), 2 * idle.height() - 2);
    EXPECT_EQ(label.heightForWidth(200), wrapped.height());
    // Narrower than asked for, more lines; asked again, the same answers.
    const int narrow = label.heightForWidth(wrapped.width() / 2);
    EXPECT_GT(narrow, wrapped.height());
    EXPECT_EQ(label.heightForWidth(wrapped.width() / 2), narrow);
    // Only the font changes here, so a height kept from the earlier measurement would fail the
    // check.
    label.setFont(ui_font(style, 24));
    EXPECT_GT(label.sizeHint().height(), wrapped.height());
    label.set_wrap_length(2000);
    // At a wrap length of 2000 the text fits on fewer lines than at 200, and both answers come
    // from the same label.
    EXPECT_LT(label.heightForWidth(2000), label.heightForWidth(200));
    label.setText(QStringLiteral("Idle"));
    EXPECT_LT(label.sizeHint().width(), wrapped.width());
}

TEST(ScrollableFrame, ScrollsVerticallyWithContentAsWideAsThePanel) {
    const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile("Large"));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // Without margins the panel gets the full width of the host.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new ScrollableFrame(&host, style, 100);
    layout->addWidget(frame);
    auto* tall = new QWidget(frame->content());
    tall->setFixedHeight(400);
    frame->grid()->addWidget(tall, 0, 0);
    host.resize(500, 300);
    host.show();
    QCoreApplication::processEvents();
    // The height given is scaled by the profile: 100 * 1.12 = 112.
    EXPECT_EQ(frame->height(), 112);
    // The content follows the width of the viewport, so nothing is cut off at the side while the
    // horizontal bar stays off.
    EXPECT_EQ(frame->content()->width(), frame->viewport()->width());
    EXPECT_EQ(frame->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The 400-pixel child is taller than the panel, so there is something to scroll.
    EXPECT_GT(frame->verticalScrollBar()->maximum(), 0);
}

// Counts the paint events each watched widget receives.
class PaintCounter final : public QObject {
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    // Looks the widget up without adding an entry; one that was never painted gives 0.
    int paints(QObject* widget) const {
        const auto found = paints_.find(widget);
        return found == paints_.end() ? 0 : found->second;
    }

protected:
    // Returning false passes the event on, so the widget still paints itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints_[watched];
        return false;
    }

private:
    std::map<QObject*, int> paints_;
};

TEST(ScrollableFrame, AWidgetOutOfViewIsRepaintedOnlyOnceItComesIntoView) {
    const Style style;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new ScrollableFrame(&host, style, 100);
    layout->addWidget(frame);
    // Called before the rows exist, so rows added afterwards must be covered as well.
    frame->pause_updates_out_of_view();
    PaintCounter counter;
    std::vector<QLabel*> rows;
    for (int row = 0; row < 12; ++row) {
        QLabel* label = make_label(frame->content(), "row " + std::to_string(row), QFont(), ROLE_VALUE);
        label->setFixedHeight(40);
        frame->grid()->addWidget(label, row, 0);
        counter.watch(label);
        rows.push_back(label);
    }
    host.resize(300, 200);
    host.show();
    // Painting happens in the event loop, so the test waits for the first row before looking at
    // the others.
    ASSERT_TRUE(test::process_events_until([&] { return counter.paints(rows.front()) > 0; }));
    QLabel* first = rows.front();
    QLabel* last = rows.back();
    EXPECT_TRUE(first->updatesEnabled());
    EXPECT_FALSE(last->updatesEnabled());

    // New texts: the row in view repaints, the one out of view does not.
    const int first_before = counter.paints(first);
    first->setText(QStringLiteral("row 0 again"));
    last->setText(QStringLiteral("row 11 again"));
    ASSERT_TRUE(test::process_events_until([&] { return counter.paints(first) > first_before; }));
    // Both texts were set together, so by the time the first row has repainted, the last one had
    // its chance too.
    EXPECT_EQ(counter.paints(last), 0);

    // Scrolled to the end, the last row shows its new text and the first is out of view.
    frame->verticalScrollBar()->setValue(frame->verticalScrollBar()->maximum());
    ASSERT_TRUE(test::process_events_until([&] { return counter.paints(last) > 0; }));
    EXPECT_TRUE(last->updatesEnabled());
    // The text was stored while updates were off; only its painting waited.
    EXPECT_EQ(last->text(), "row 11 again");
    EXPECT_FALSE(first->updatesEnabled());

    // A row the panel grows to show takes updates again.
    QLabel* hidden_above = rows[rows.size() - 6];
    EXPECT_FALSE(hidden_above->updatesEnabled());
    host.resize(300, 600);
    // Replaces the height fixed by the constructor; the host was enlarged first to make room.
    frame->setFixedHeight(560);
    ASSERT_TRUE(test::process_events_until([&] { return counter.paints(hidden_above) > 0; }));
    EXPECT_TRUE(hidden_above->updatesEnabled());
}

}  // namespace
}  // namespace quillmont::gui
