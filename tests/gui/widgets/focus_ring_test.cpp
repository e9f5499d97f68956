#include "gui/widgets/focus_ring.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "desktop/shell/appearance.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"

namespace quillmont::gui {
namespace {

// How much of the window around a control a grab keeps: the ring and some of what surrounds it.
constexpr int CONTEXT = 16;

double contrast(QRgb a, QRgb b) {
    return desktop::contrast_ratio({qRed(a), qGreen(a), qBlue(a)}, {qRed(b), qGreen(b), qBlue(b)});
}

// The focus indicator along the edges of `edge` (the same rectangle in both grabs), as
// accessibility guidance measures one: on every line across an edge, corners left out, the
// longest run of pixels whose focused colour has the indicator contrast against the same
// pixel unfocused. Lines reach `inside` pixels into the rectangle and `outside` out of it.
struct RingMeasure {
    int thinnest = 0;
    int lines = 0;
    std::string thinnest_at;
};

RingMeasure measure_ring(const QImage& unfocused, const QImage& focused, const QRect& edge, int inside, int outside,
                         int corner) {
    const QImage before = unfocused.convertToFormat(QImage::Format_RGB32);
    const QImage after = focused.convertToFormat(QImage::Format_RGB32);
    RingMeasure out;
    out.thinnest = 1 << 20;
    auto line = [&](const std::string& where, const std::function<QPoint(int)>& at, int from, int to) {
        int run = 0;
        int longest = 0;
        for (int i = from; i <= to; ++i) {
            const QPoint p = at(i);
            const bool marked = before.rect().contains(p) &&
                                contrast(before.pixel(p), after.pixel(p)) >= desktop::FOCUS_INDICATOR_CONTRAST;
            run = marked ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        ++out.lines;
        if (longest < out.thinnest) {
            out.thinnest = longest;
            out.thinnest_at = where;
        }
    };
    for (int x = edge.left() + corner; x <= edge.right() - corner; ++x) {
        line(
            "top at x " + std::to_string(x), [x](int y) { return QPoint(x, y); }, edge.top() - outside,
            edge.top() + inside - 1);
        line(
            "bottom at x " + std::to_string(x), [x](int y) { return QPoint(x, y); }, edge.bottom() - inside + 1,
            edge.bottom() + outside);
    }
    for (int y = edge.top() + corner; y <= edge.bottom() - corner; ++y) {
        line(
            "left at y " + std::to_string(y), [y](int x) { return QPoint(x, y); }, edge.left() - outside,
            edge.left() + inside - 1);
        line(
            "right at y " + std::to_string(y), [y](int x) { return QPoint(x, y); }, edge.right() - inside + 1,
            edge.right() + outside);
    }
    if (out.lines == 0) out.thinnest = 0;
    return out;
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void save_png(const QImage& image, const std::string& name) {
    const std::filesystem::path dir = QUILLMONT_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / (name + ".png")).string()), "PNG")) << name;
}

std::string file_part(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == ' ' || c == '/') ? '_' : static_cast<char>(std::tolower(c));
    return out;
}

// One control of each kind the window has, found in the tab that shows it.
struct Control {
    std::string kind;
    std::string sidebar_tab;
    std::function<QWidget*(VuzizoControllerApp&)> find;
};

template <class T>
std::function<QWidget*(VuzizoControllerApp&)> named(const char* name) {
    return [name](VuzizoControllerApp& w) -> QWidget* { return w.findChild<T*>(QString::fromLatin1(name)); };
}

template <class T>
std::function<QWidget*(VuzizoControllerApp&)> first_in(const char* card) {
    return [card](VuzizoControllerApp& w) -> QWidget* {
        QWidget* holder = w.findChild<QWidget*>(QString::fromLatin1(card));
        return holder != nullptr ? holder->findChild<T*>() : nullptr;
    };
}

const std::vector<Control>& controls() {
    static const std::vector<Control> table{
        {"primary button", "Control", named<QWidget>("connect_button")},
        {"secondary button", "Control", named<QWidget>("disconnect_button")},
        {"entry", "Control", named<QWidget>("miner_ip_entry")},
        {"slider", "Control", first_in<Slider>("control_card")},
        {"check box", "Fleet", named<CheckBox>("fleet_enabled_check")},
        {"option menu", "Fleet", named<OptionMenu>("fleet_select_menu")},
        {"help text", "Help",
         [](VuzizoControllerApp& w) { return w.control_tabs()->tab("Help")->findChild<QWidget*>("help_body_0"); }},
        {"selected tab button", "Control",
         [](VuzizoControllerApp& w) -> QWidget* { return w.control_tabs()->button("Control"); }},
        {"tab button", "Control",
         [](VuzizoControllerApp& w) -> QWidget* { return w.control_tabs()->button("Safety"); }},
        {"main tab button", "Control",
         [](VuzizoControllerApp& w) -> QWidget* { return w.main_tabs()->button("Diagnostics"); }},
    };
    return table;
}

// The window in one theme, reached as a person reaches it: a pick in the UI Theme menu and
// the rebuild it schedules; shown and active, so that it takes the keyboard focus.
class FocusIndicator : public ManualWindowTest, public ::testing::WithParamInterface<std::string_view> {
protected:
    FocusIndicator() {
        // Text in the entry, to see it beside the ring.
        form_.ip_var.set("192.168.1.50");
        if (GetParam() != window_.applied_theme()) {
            form_.theme_var.set(std::string(GetParam()));
            scheduler_->advance(std::chrono::milliseconds(150));
        }
        window_.show();
        window_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    }

    const Style& style() const { return window_.context().style; }
    int margin() const { return focus_ring_width(style()); }

    static void unfocus() {
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        settle();
    }

    // Shows `control` on its tab, scrolled into view.
    void reveal(QWidget* control, const std::string& tab) {
        window_.control_tabs()->set(tab);
        settle();
        for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w))
                area->ensureWidgetVisible(control, CONTEXT * 2, CONTEXT * 2);
        settle();
    }

    // The window's pixels around `control`, and where the control sits among them.
    QImage grab_around(QWidget* control, QRect* edge) {
        settle();
        const QRect at(control->mapTo(&window_, QPoint(0, 0)), control->size());
        const QRect area = at.adjusted(-CONTEXT, -CONTEXT, CONTEXT, CONTEXT).intersected(window_.rect());
        *edge = at.translated(-area.topLeft());
        return window_.grab(area).toImage();
    }
};

TEST_P(FocusIndicator, EveryKindOfControlIsRingedTwoPixelsWideAtTheIndicatorContrast) {
    ASSERT_EQ(window_.applied_theme(), GetParam());
    for (const Control& c : controls()) {
        SCOPED_TRACE(c.kind);
        QWidget* control = c.find(window_);
        ASSERT_NE(control, nullptr);
        reveal(control, c.sidebar_tab);
        ASSERT_TRUE(control->isVisible());
        // Tab reaches the selected tab button of a view, the arrow keys the others.
        ASSERT_NE(control->focusPolicy(), Qt::NoFocus);
        unfocus();
        QRect edge;
        const QImage unfocused = grab_around(control, &edge);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const QImage focused = grab_around(control, &edge);
        ASSERT_EQ(unfocused.size(), focused.size());
        const RingMeasure ring = measure_ring(unfocused, focused, edge, 2, margin() + 2, style().px(6) + 2);
        EXPECT_GT(ring.lines, 20);
        EXPECT_GE(ring.thinnest, 2) << "thinnest " << ring.thinnest_at;
        // In the focus colour of this theme, not of the one the window opened in.
        const QColor focus = qt_color(desktop::focus_color(style().colors()));
        const QPoint above(edge.center().x(), edge.top() - 1);
        EXPECT_EQ(focused.pixelColor(above).name(), focus.name());
        save_png(focused, "focus_" + file_part(GetParam()) + "_" + file_part(c.kind));
        unfocus();
        // Without the focus nothing of the ring is left.
        QRect again;
        EXPECT_EQ(grab_around(control, &again), unfocused);
    }
}

// The Edit Miner list opened from the keyboard: its current entry is the one the menu shows,
// ringed as a focused control is, and the arrow keys move the ring on.
TEST_P(FocusIndicator, TheEditMinerListRingsItsCurrentEntry) {
    window_.control_tabs()->set("Fleet");
    settle();
    for (const char* name : {"Rack 001", "Rack 002"}) {
        form_.fleet_miner_name_var.set(name);
        form_.fleet_miner_ip_var.set("127.0.0.1");
        form_.fleet_miner_port_var.set(name[7] == '1' ? "4701" : "4702");
        QTest::mouseClick(window_.findChild<QWidget*>("fleet_save_button"), Qt::LeftButton);
    }
    auto* menu = window_.findChild<OptionMenu*>("fleet_select_menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->choices().size(), 3u);
    form_.fleet_select_var.set(menu->choices()[0]);
    const QString current = QString::fromStdString(menu->choices()[0]);
    const QString next = QString::fromStdString(menu->choices()[1]);
    menu->setFocus(Qt::TabFocusReason);

    bool looked = false;
    QTimer::singleShot(0, menu, [&] {
        QMenu* list = menu->drop_down();
        // Closed whatever the checks find: the test waits on the list's own loop.
        const std::unique_ptr<QMenu, void (*)(QMenu*)> closer(list, [](QMenu* m) { m->close(); });
        looked = true;
        EXPECT_TRUE(list->isVisible());
        QAction* active = list->activeAction();
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->text(), current);
        settle();
        const QImage ringed = list->grab().toImage();
        QTest::keyClick(list, Qt::Key_Down);
        ASSERT_NE(list->activeAction(), nullptr);
        EXPECT_EQ(list->activeAction()->text(), next);
        settle();
        const QImage moved_on = list->grab().toImage();
        const RingMeasure ring = measure_ring(moved_on, ringed, list->actionGeometry(active), 2, 0, style().px(4) + 2);
        EXPECT_GT(ring.lines, 20);
        EXPECT_GE(ring.thinnest, 2) << "thinnest " << ring.thinnest_at;
        save_png(ringed, "focus_" + file_part(GetParam()) + "_edit_miner_list");
    });
    QTest::keyClick(menu, Qt::Key_Space);
    EXPECT_TRUE(test::process_events_until([&] { return looked; }));
}

using FocusRingWindow = ManualWindowTest;

// The ring lives over the scrolled body, not in the control: it moves with the control when
// the body scrolls and goes when the focus goes to another window.
TEST_F(FocusRingWindow, TheFocusRingFollowsItsControlAndLeavesWithTheFocus) {
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.control_tabs()->set("Control");
    auto* slider = window_.findChild<QWidget*>("control_card")->findChild<Slider*>();
    ASSERT_NE(slider, nullptr);
    slider->setFocus(Qt::TabFocusReason);
    settle();
    auto* ring = window_.findChild<FocusRing*>("focus_ring");
    ASSERT_NE(ring, nullptr);
    const int width = focus_ring_width(window_.context().style);
    auto around = [&] {
        const QRect at(slider->mapTo(ring->parentWidget(), QPoint(0, 0)), slider->size());
        return at.adjusted(-width, -width, width, width);
    };
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), around());
    QScrollArea* body = nullptr;
    for (QWidget* w = slider->parentWidget(); w != nullptr && body == nullptr; w = w->parentWidget())
        body = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(body, nullptr);
    const QRect before = ring->geometry();
    ASSERT_GT(body->verticalScrollBar()->maximum(), 40);
    body->verticalScrollBar()->setValue(40);
    settle();
    EXPECT_EQ(ring->geometry(), around());
    EXPECT_EQ(ring->geometry().top(), before.top() - 40);

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(ring->isVisible());
}

INSTANTIATE_TEST_SUITE_P(SixThemes, FocusIndicator, ::testing::ValuesIn(desktop::THEME_NAMES),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quillmont::gui
