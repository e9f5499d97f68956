// The whole window as a screen reader hears it, through Qt's accessibility interface and the
// notifications that reach a reader: a password typed is never in them, an option menu reads
// its choice before and after a change by keys, the connection's state, a watchdog danger and
// the settings line are told as they change, a tile is one item, no panel poses as a window,
// a page built on its first opening comes next in the Tab order, and an entry read on focus
// reads all of its text.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "desktop/dashboard/tile_table.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"

namespace quillmont::gui {
namespace {

// What reached the reader: every notification with the texts it carries.
struct Heard {
    QAccessible::Event type;
    // Compared by address in heard_about and not followed, so an entry may outlive its widget. The
    // role and name beside it are copied when the notification arrives, since the interface may
    // answer differently later, or be gone.
    QObject* object;
    QString texts;
    QAccessible::Role role;
    QString name;
};
// Qt's update handler is a plain function pointer and can carry no fixture, so listen finds the
// running test's list through this global. The fixture's constructor sets it and its destructor
// sets it back to null.
std::vector<Heard>* heard = nullptr;

// Copies what the event says at once, since the event lives only for the call. The type picks the
// cast; types without a case leave the texts empty but are still recorded with role and name, so a
// focus event counts too.
void listen(QAccessibleEvent* event) {
    if (heard == nullptr) return;
    QString texts;
    switch (event->type()) {
        case QAccessible::TextInserted: texts = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted(); break;
        case QAccessible::TextRemoved: texts = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved(); break;
        case QAccessible::TextUpdated: {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            // Both halves go into one string, so a single search finds a typed character whether
            // it was in the removed or the inserted text.
            texts = update->textRemoved() + update->textInserted();
            break;
        }
        case QAccessible::ValueChanged:
            texts = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
            break;
        default: break;
    }
    // An object may have no interface. The entry is kept all the same, with NoRole and an empty
    // name, so that its texts are still checked.
    QAccessibleInterface* reader = event->accessibleInterface();
    heard->push_back({event->type(), event->object(), texts, reader ? reader->role() : QAccessible::NoRole,
                      reader ? reader->text(QAccessible::Name) : QString()});
}

// Reads the whole text through the text interface. An item without one gives the marker "<no
// text>", so the comparison in a test fails with a readable value in place of a null dereference.
std::string text_of(QAccessibleInterface* reader) {
    QAccessibleTextInterface* text = reader->textInterface();
    return text == nullptr ? std::string("<no text>") : text->text(0, text->characterCount()).toStdString();
}

// Qt hands its notifications to the accessibility layer only while a reader listens, which
// no reader does on the offscreen platform: this hands the window's layer the notifications
// Qt's line edit sends as it is typed into (each inserted and removed text, the cursor and
// the selection, the focus), from the entry's own signals.
class LineEditNotifications {
public:
    LineEditNotifications(QLineEdit* edit, QAccessible::UpdateHandler layer) : edit_(edit), layer_(layer) {
        // The text to compare the first change with. Text already in the entry at this point is
        // not reported as typed.
        before_ = edit->text();
        QObject::connect(edit, &QLineEdit::textChanged, &context_, [this](const QString& text) { changed(text); });
        QObject::connect(edit, &QLineEdit::cursorPositionChanged, &context_, [this](int, int to) {
            QAccessibleTextCursorEvent event(edit_, to);
            layer_(&event);
        });
        QObject::connect(edit, &QLineEdit::selectionChanged, &context_, [this] {
            QAccessibleTextSelectionEvent event(edit_, edit_->selectionStart(), edit_->selectionEnd());
            layer_(&event);
        });
        // Focus has no signal on the entry itself, so the application's signal is used and moves
        // to other widgets are dropped.
        QObject::connect(qApp, &QApplication::focusChanged, &context_, [this](QWidget*, QWidget* now) {
            if (now != edit_) return;
            QAccessibleEvent event(edit_, QAccessible::Focus);
            layer_(&event);
        });
    }

private:
    // Works out the edit from the text before and after: the equal head and the equal tail are set
    // aside, and what is left between them was removed or inserted. "Sekr3t9" to "Sekr39" has a
    // head of 5 and a tail of 1, which leaves "t" removed at 5 and nothing inserted.
    void changed(const QString& text) {
        qsizetype head = 0;
        while (head < before_.size() && head < text.size() && before_[head] == text[head]) ++head;
        // The tail may not reach back into the head. From "aa" to "aaa" the head is 2, so the tail
        // stays 0 and one "a" is inserted at 2; without the limit the tail would count the same
        // letters again and the removed length would be negative.
        qsizetype tail = 0;
        while (tail < before_.size() - head && tail < text.size() - head &&
               before_[before_.size() - 1 - tail] == text[text.size() - 1 - tail])
            ++tail;
        const QString removed = before_.mid(head, before_.size() - head - tail);
        const QString inserted = text.mid(head, text.size() - head - tail);
        const int at = static_cast<int>(head);
        // Text typed over a selection both removes and inserts, and is told as one update. The
        // order matters: the two branches below may each assume that the other half is empty.
        if (!removed.isEmpty() && !inserted.isEmpty()) {
            QAccessibleTextUpdateEvent event(edit_, at, removed, inserted);
            layer_(&event);
        } else if (!removed.isEmpty()) {
            QAccessibleTextRemoveEvent event(edit_, at, removed);
            layer_(&event);
        } else if (!inserted.isEmpty()) {
            QAccessibleTextInsertEvent event(edit_, at, inserted);
            layer_(&event);
        }
        // Follows the text event after each change. The layer is handed the entry's plain text
        // here and above, so the password test fails if that text is passed on unmasked.
        QAccessibleValueChangeEvent value(edit_, text);
        layer_(&value);
        // Set last, because the comparison above needs the old text, and the next change is
        // measured from this one.
        before_ = text;
    }

    QLineEdit* edit_;
    QAccessible::UpdateHandler layer_;
    QString before_;
    // Receiver of the four connections, which end with it. Being the last member it is destroyed
    // first, so no signal can reach a handler once before_ is gone.
    QObject context_;
};

class ScreenReaderWindow : public ManualWindowTest {
protected:
    ScreenReaderWindow() {
        window_.show();
        QApplication::setActiveWindow(&window_);
        heard = &heard_;
        // Gives back the receiver that was set before, which the destructor puts in place again.
        before_ = pass_accessibility_events_to(&listen);
        // The window's handler of notifications, the first Qt hands them to.
        layer_ = QAccessible::installUpdateHandler(nullptr);
        // installUpdateHandler returns the handler it replaces, so the window's own was read by
        // taking it out. It has to go back at once, or Qt's notifications would no longer pass
        // through it.
        QAccessible::installUpdateHandler(layer_);
        qApp->installEventFilter(&shows_);
    }
    // Undoes the constructor while the members still exist: shows_ and heard_ are destroyed after
    // this body, so neither the application's filter nor the global may point at them by then.
    ~ScreenReaderWindow() override {
        qApp->removeEventFilter(&shows_);
        pass_accessibility_events_to(before_);
        heard = nullptr;
    }

    // The window is made active again first, because a widget gets the keyboard focus only in the
    // active window. The Tab reason matters too: it makes a line edit select its whole text. A
    // failed assertion here leaves this helper, not the test that called it.
    void focus_by_tab(QWidget* control) {
        QApplication::setActiveWindow(&window_);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control) << control->objectName().toStdString();
    }
    // A control on a hidden page cannot take the focus, so tests call this before focus_by_tab.
    // Both tab views are searched, and a widget on none of their pages changes nothing.
    void show_page_of(QWidget* widget) {
        for (TabView* tabs : {window_.control_tabs(), window_.main_tabs()})
            for (const std::string& tab : tabs->names())
                if (tabs->tab(tab)->isAncestorOf(widget)) tabs->set(tab);
    }
    // Keeps the order of arrival, which the password test relies on when it takes the first entry
    // as the first thing heard.
    std::vector<Heard> heard_about(const QObject* object) const {
        std::vector<Heard> out;
        for (const Heard& h : heard_)
            if (h.object == object) out.push_back(h);
        return out;
    }
    QList<OptionMenu*> option_menus() { return window_.findChildren<OptionMenu*>(); }
    // Gives the first entry with that accessible name, or null, which the callers assert against.
    QLineEdit* entry_named(const QString& name) {
        for (QLineEdit* edit : window_.findChildren<QLineEdit*>())
            if (edit->accessibleName() == name) return edit;
        return nullptr;
    }

    std::vector<Heard> heard_;
    QAccessible::UpdateHandler before_ = nullptr;
    QAccessible::UpdateHandler layer_ = nullptr;
    test::NotificationShows shows_;
};

TEST_F(ScreenReaderWindow, APasswordTypedReachesTheReaderAsMaskingCharactersOnly) {
    // Seven different characters, so that each can be looked for by itself in what was heard.
    const QString secret = QStringLiteral("Sekr3t9");
    for (const char* name : {"Miner Admin Pass", "Worker Password", "Webhook URL"}) {
        SCOPED_TRACE(name);
        QLineEdit* edit = entry_named(QString::fromLatin1(name));
        ASSERT_NE(edit, nullptr);
        ASSERT_EQ(edit->echoMode(), QLineEdit::Password);
        show_page_of(edit);
        edit->clear();
        // Made after the clear, so the clearing itself is not replayed to the layer. It lives to
        // the end of the loop's pass and covers the typing and the Backspace.
        LineEditNotifications typing(edit, layer_);
        heard_.clear();
        // An empty field reached by Tab: the reader hears of the focus first, no caret before it.
        focus_by_tab(edit);
        const std::vector<Heard> on_focus = heard_about(edit);
        ASSERT_FALSE(on_focus.empty());
        EXPECT_EQ(on_focus.front().type, QAccessible::Focus);

        QTest::keyClicks(edit, secret);
        // Left puts the cursor before the "9", so Backspace takes the "t" from the middle. That
        // makes a removal which is not at the end of the text.
        QTest::keyClick(edit, Qt::Key_Left);
        QTest::keyClick(edit, Qt::Key_Backspace);
        ASSERT_EQ(edit->text(), QStringLiteral("Sekr39"));
        // Without this the loop below would also pass when no typing was reported at all.
        bool typed = false;
        for (const Heard& h : heard_about(edit)) {
            typed = typed || h.type == QAccessible::TextInserted || h.type == QAccessible::TextUpdated;
            for (const QChar c : secret) EXPECT_FALSE(h.texts.contains(c)) << h.texts.toStdString();
            // The name is searched for the first four characters together, "Sekr", because single
            // ones such as "e" and "r" occur in names like "Worker Password".
            EXPECT_FALSE(h.name.contains(secret.left(4)));
        }
        EXPECT_TRUE(typed);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(edit);
        EXPECT_TRUE(reader->state().passwordEdit);
        EXPECT_EQ(reader->role(), QAccessible::EditableText);
        // Six characters are left after the Backspace, so the mask has six: it follows the length
        // of the text and not its content.
        EXPECT_EQ(text_of(reader), "******");
        EXPECT_EQ(reader->text(QAccessible::Value).toStdString(), "******");
        int start = 0;
        int end = 0;
        // The start and end are required by the call but not checked here; the test of plain
        // entries checks them.
        EXPECT_EQ(reader->textInterface()->textAtOffset(-1, QAccessible::LineBoundary, &start, &end).toStdString(),
                  "******");
    }
}

TEST_F(ScreenReaderWindow, AnEntryReadOnFocusReadsAllOfItsTextInEveryRange) {
    // An address of 9 characters with dots in it and a port of 4 without: the word and sentence
    // boundaries below are tried on text that has inner breaks and on text that has none.
    form_.ip_var.set("127.0.0.1");
    form_.port_var.set("4028");
    for (const char* name : {"Miner IP", "Port"}) {
        SCOPED_TRACE(name);
        QLineEdit* edit = entry_named(QString::fromLatin1(name));
        ASSERT_NE(edit, nullptr);
        show_page_of(edit);
        focus_by_tab(edit);
        const QString whole = edit->text();
        const int length = static_cast<int>(whole.size());
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(edit)->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->characterCount(), length);
        EXPECT_EQ(text->text(0, length), whole);
        // An end of -1 has to mean the end of the text, the same as giving the length.
        EXPECT_EQ(text->text(0, -1), whole);
        // Selected whole by the Tab, the cursor at its end.
        int start = -1;
        int end = -1;
        ASSERT_EQ(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        EXPECT_EQ(std::pair(start, end), std::pair(0, length));
        EXPECT_EQ(text->cursorPosition(), length);
        // The line at every offset, the cursor's end included, is the whole text; a word or a
        // sentence asked for at the end is the last one, not a wait without end.
        for (int offset : {0, length - 1, length, -1, -2}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end), whole);
            EXPECT_EQ(std::pair(start, end), std::pair(0, length));
            for (auto boundary : {QAccessible::WordBoundary, QAccessible::SentenceBoundary}) {
                const QString piece = text->textAtOffset(offset, boundary, &start, &end);
                // At offset 0 the word may be one from the front of the address, which need not
                // end the text, so only the other offsets must give a piece from the end. An empty
                // piece is wrong at each offset.
                EXPECT_TRUE(whole.endsWith(piece) || offset == 0) << piece.toStdString();
                EXPECT_FALSE(piece.isEmpty());
            }
        }
        // The text's attributes come as one run over all of it: a reader that builds the line
        // from the runs gets every character.
        for (int offset : {0, length - 1}) {
            EXPECT_EQ(text->attributes(offset, &start, &end), QString());
            EXPECT_EQ(std::pair(start, end), std::pair(0, length));
        }
        // No character stands at the offset equal to the length, so the answer is empty; one
        // before it is the last character, "1" for the address and "8" for the port.
        EXPECT_EQ(text->textAtOffset(length, QAccessible::CharBoundary, &start, &end), QString());
        EXPECT_EQ(text->textAtOffset(length - 1, QAccessible::CharBoundary, &start, &end), whole.right(1));
    }
}

// The choices an option menu's children give, and the one marked selected.
struct Children {
    // The selected names are a list, not one string, so that none or two marked at once fail the
    // comparison with the single choice shown.
    std::vector<std::string> names;
    std::vector<std::string> selected;
};
// Collects the names and, on the way, checks that each child and its parent agree: the index leads
// back to the child and the child leads back to the menu.
Children children_of(QAccessibleInterface* reader) {
    Children out;
    for (int i = 0; i < reader->childCount(); ++i) {
        QAccessibleInterface* child = reader->child(i);
        EXPECT_EQ(reader->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), reader);
        EXPECT_EQ(child->role(), QAccessible::ListItem);
        out.names.push_back(child->text(QAccessible::Name).toStdString());
        if (child->state().selected) out.selected.push_back(out.names.back());
    }
    return out;
}

void expect_reads_choice(OptionMenu* menu) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(menu);
    const std::string shown = menu->text().toStdString();
    EXPECT_EQ(reader->role(), QAccessible::ComboBox);
    EXPECT_EQ(reader->text(QAccessible::Value).toStdString(), shown);
    EXPECT_EQ(text_of(reader), shown);
    const Children children = children_of(reader);
    EXPECT_EQ(children.names, std::vector<std::string>(menu->choices().begin(), menu->choices().end()));
    // A menu may show a text that is not among its choices. No child can then be expected to be
    // selected, so that part is compared only when the text is found.
    if (std::find(menu->choices().begin(), menu->choices().end(), shown) != menu->choices().end()) {
        EXPECT_EQ(children.selected, std::vector<std::string>{shown});
    }
}

TEST_F(ScreenReaderWindow, EveryOptionMenuReadsItsChoiceBeforeAndAfterAChangeByKeys) {
    const QList<OptionMenu*> menus = option_menus();
    EXPECT_GE(menus.size(), 37);
    std::set<std::string> names;
    for (OptionMenu* menu : menus) names.insert(menu->accessibleName().toStdString());
    // Each by its name: a menu's command may rebuild the widgets of another.
    std::size_t changed = 0;
    // Looked up again for each name, because pointers from the first list may be dead after an
    // earlier menu's command. Where enabled menus share a name, the last one found is used.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        OptionMenu* menu = nullptr;
        for (OptionMenu* candidate : option_menus())
            if (candidate->accessibleName().toStdString() == name && candidate->isEnabled()) menu = candidate;
        // With fewer than two choices Down has no other choice to move to, so there is no change
        // to observe.
        if (menu == nullptr || menu->choices().size() < 2) continue;
        show_page_of(menu);
        ASSERT_TRUE(menu->isVisible());
        expect_reads_choice(menu);
        focus_by_tab(menu);
        // Alt+Down opens the list on the choice shown; Down moves on; Return takes it.
        QString moved_to;
        bool opened = false;
        // Queued before the key is pressed, since opened and moved_to are checked as soon as
        // keyClick returns: the steps must run while that call holds the list open. The choice is
        // read before Return, which closes the list.
        QTimer::singleShot(0, menu, [&] {
            QMenu* list = menu->drop_down();
            opened = list->isVisible();
            QTest::keyClick(list, Qt::Key_Down);
            if (list->activeAction() != nullptr) moved_to = list->activeAction()->text();
            QTest::keyClick(list, Qt::Key_Return);
        });
        QTest::keyClick(menu, Qt::Key_Down, Qt::AltModifier);
        EXPECT_TRUE(opened);
        ASSERT_FALSE(moved_to.isEmpty());
        // Becomes null if the menu is deleted while the events below are processed. It must be
        // asked before the menu is touched again.
        QPointer<OptionMenu> still(menu);
        QApplication::processEvents();
        if (!still) continue;  // its command rebuilt it
        EXPECT_EQ(menu->text(), moved_to);
        expect_reads_choice(menu);
        // Counted so that the test cannot pass by skipping its way through the names.
        ++changed;
    }
    // Every menu of more than one choice but those whose commands rebuild the window.
    EXPECT_GE(changed, 30u);
}

TEST_F(ScreenReaderWindow, F4AndAltArrowsOpenAnOptionMenuAndEscapeClosesItUnchanged) {
    OptionMenu* menu = nullptr;
    for (OptionMenu* candidate : option_menus())
        if (candidate->accessibleName() == "Deadband") menu = candidate;
    ASSERT_NE(menu, nullptr);
    window_.control_tabs()->set("Control");
    const QString shown = menu->text();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Key& key : {Key{Qt::Key_F4, {}}, Key{Qt::Key_Down, Qt::AltModifier}, Key{Qt::Key_Up, Qt::AltModifier},
                           Key{Qt::Key_Space, {}}}) {
        SCOPED_TRACE(key.key);
        focus_by_tab(menu);
        bool opened = false;
        bool expanded = false;
        // Down comes before Escape on purpose: the highlight has moved to another choice, so an
        // unchanged text shows that Escape dropped it. As in the test above, this runs while
        // keyClick holds the list open.
        QTimer::singleShot(0, menu, [&] {
            opened = menu->drop_down()->isVisible();
            expanded = QAccessible::queryAccessibleInterface(menu)->state().expanded;
            QTest::keyClick(menu->drop_down(), Qt::Key_Down);
            QTest::keyClick(menu->drop_down(), Qt::Key_Escape);
        });
        QTest::keyClick(menu, key.key, key.modifiers);
        EXPECT_TRUE(opened);
        EXPECT_TRUE(expanded);
        EXPECT_FALSE(menu->drop_down()->isVisible());
        EXPECT_EQ(menu->text(), shown);
    }
}

TEST_F(ScreenReaderWindow, TheConnectionsStateADangerAndTheSettingsLineAreToldWithoutMovingTheFocus) {
    QWidget* focused = window_.control_tabs()->button("Control");
    focus_by_tab(focused);
    // Each step in a pass of its own: the notification is read at the pass's end.
    const auto pass = [] { QCoreApplication::sendPostedEvents(); };
    put("status", {{"connection_state", "Connected"}});
    tick();
    pass();
    // The same state a second time, which must add no text.
    put("status", {{"connection_state", "Connected"}});
    tick();
    pass();
    put("status", {{"connection_state", "Offline"}});
    tick();
    pass();
    desktop::TextVar& watchdog = form_.dashboard_vars.at(desktop::Tile::watchdog);
    watchdog.set("Critical: TMax 96.0 C reached critical threshold");
    pass();
    // Only the temperature differs from the message before, and the level is still Critical, so
    // nothing new is told. The seven steps of this test give five texts.
    watchdog.set("Critical: TMax 97.0 C reached critical threshold");
    pass();
    watchdog.set("Nominal: Safety watchdog nominal");
    pass();
    window_.saver().show_settings_not_saved("port: must be between 1 and 65535");
    pass();
    EXPECT_EQ(shows_.texts, (std::vector<std::string>{"Connected.", "Offline.",
                                                      "Watchdog Critical: TMax 96.0 C reached critical threshold.",
                                                      "Watchdog Nominal: Safety watchdog nominal.",
                                                      "Settings not saved: port: must be between 1 and 65535."}));
    const QList<QWidget*> notifications = window_.findChildren<QWidget*>(QStringLiteral("announcement"));
    ASSERT_FALSE(notifications.isEmpty());
    // The notifications must not take the focus, by policy here and in fact by the last check, or
    // the person would lose their place.
    for (QWidget* notification : notifications) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(notification)->role(), QAccessible::Notification);
        EXPECT_EQ(notification->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(QApplication::focusWidget(), focused);
}

TEST_F(ScreenReaderWindow, EachTileIsOneItemNamedByItsCaptionAndValuedByWhatItShows) {
    window_.main_tabs()->set("Diagnostics");
    std::size_t tiles = 0;
    for (const desktop::TileRow& row : desktop::tile_rows()) {
        SCOPED_TRACE(row.key);
        form_.dashboard_vars.at(row.tile).set("73.0 C");
        // More than one widget may carry a row's object name, and each is checked. A name that
        // matched nothing would pass unnoticed in this loop, which is why the tiles are counted.
        for (QWidget* tile : window_.findChildren<QWidget*>(QString::fromUtf8("tile_") + QString::fromUtf8(row.key))) {
            ++tiles;
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(tile);
            EXPECT_EQ(reader->role(), QAccessible::StaticText);
            EXPECT_EQ(reader->text(QAccessible::Name).toStdString(), row.caption);
            EXPECT_EQ(reader->text(QAccessible::Value).toStdString(), "73.0 C");
            EXPECT_EQ(text_of(reader), std::string(row.caption) + " 73.0 C");
            // With no children, a reader does not meet the caption and the value again as separate
            // items.
            EXPECT_EQ(reader->childCount(), 0);
        }
    }
    EXPECT_GE(tiles, desktop::tile_rows().size());

    std::size_t graphs = 0;
    for (QWidget* canvas : window_.findChildren<QWidget*>(QStringLiteral("graph_canvas"))) {
        auto* graph = dynamic_cast<MetricGraph*>(canvas->parentWidget());
        ASSERT_NE(graph, nullptr);
        ++graphs;
        SCOPED_TRACE(graph->title());
        // 71.25 is exact in binary, so rounding it to one decimal is a true tie. It goes to the
        // even digit, which gives the "71.2" expected below and not "71.3".
        graph->add_value(71.25);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(graph);
        EXPECT_EQ(reader->text(QAccessible::Name).toStdString(), graph->title());
        const std::string latest = reader->text(QAccessible::Description).toStdString();
        EXPECT_EQ(latest.substr(0, 4), "71.2");
        EXPECT_NE(latest.find(graph->unit()), std::string::npos);
    }
    EXPECT_GE(graphs, 3u);
}

// Every interface below `reader`, depth first.
void walk(QAccessibleInterface* reader, std::vector<QAccessibleInterface*>& out) {
    // Each child is put in the list before its own children. A null child is passed over, and the
    // list only points at the interfaces without owning them.
    for (int i = 0; i < reader->childCount(); ++i)
        if (QAccessibleInterface* child = reader->child(i)) {
            out.push_back(child);
            walk(child, out);
        }
}

TEST_F(ScreenReaderWindow, NoPanelPosesAsAWindowAndTheCardsAreGroupsNamedByTheirTitles) {
    for (TabView* tabs : {window_.control_tabs(), window_.main_tabs()})
        for (const std::string& name : tabs->names()) {
            tabs->set(name);
            std::vector<QAccessibleInterface*> below;
            // The walk starts below the main window and leaves it out, so its own role as a window
            // is not counted as a failure.
            walk(QAccessible::queryAccessibleInterface(&window_), below);
            for (QAccessibleInterface* reader : below) {
                const QAccessible::Role role = reader->role();
                if (role != QAccessible::Window && role != QAccessible::Border) continue;
                // An interface need not have a QObject behind it, so the message has to do without
                // the class and object name in that case.
                QObject* object = reader->object();
                ADD_FAILURE() << name << ": " << (object ? object->metaObject()->className() : "?") << " '"
                              << (object ? object->objectName().toStdString() : "") << "' "
                              << reader->text(QAccessible::Name).toStdString();
            }
        }
    std::size_t cards = 0;
    for (Card* card : window_.findChildren<Card*>()) {
        ++cards;
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(card);
        EXPECT_EQ(reader->role(), QAccessible::Grouping);
        EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(reader->text(QAccessible::Name), card->title_text());
    }
    EXPECT_GE(cards, 10u);
}

// A window whose pages are built as a person opens them, not all at once.
class LazyPagesWindow : public ::testing::Test {
protected:
    LazyPagesWindow() : window_(quiet_options(dir_)) {
        window_.show();
        QApplication::setActiveWindow(&window_);
    }
    // Declared before the window, whose options are made from it: the directory exists first and
    // is removed only after the window is gone.
    test::TempDir dir_;
    VuzizoControllerApp window_;
};

TEST_F(LazyPagesWindow, TabAfterTheStripOfAPageOpenedForTheFirstTimeEntersIt) {
    for (TabView* tabs : {window_.control_tabs(), window_.main_tabs()})
        for (const std::string& name : tabs->names()) {
            SCOPED_TRACE(name);
            // Asked before the tab is set, because setting it builds the page. It serves only the
            // failure message.
            const bool built = tabs->filled(name);
            tabs->set(name);
            QWidget* page = tabs->tab(name);
            // A page with no visible control that takes Tab is left out below, as Tab would
            // rightly pass it by.
            bool has_control = false;
            for (QWidget* widget : page->findChildren<QWidget*>())
                has_control = has_control || (widget->isVisibleTo(&window_) && (widget->focusPolicy() & Qt::TabFocus));
            if (!has_control) continue;
            // Tab from an earlier button could stop at the next one in the strip, so the press
            // starts from the last. Qt puts new widgets at the end of the Tab order, so a page
            // built late is entered here only if it was moved to follow the strip.
            QPushButton* last_tab = tabs->button(tabs->names().back());
            last_tab->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), last_tab);
            QTest::keyClick(last_tab, Qt::Key_Tab);
            QWidget* next = QApplication::focusWidget();
            ASSERT_NE(next, nullptr);
            EXPECT_TRUE(page->isAncestorOf(next))
                << (built ? "built at once" : "built on opening") << ", Tab went to "
                << next->objectName().toStdString() << " " << next->accessibleName().toStdString();
        }
}

}  // namespace
}  // namespace quillmont::gui
