/*
 * Drives a MetricGraph on a hand-moved clock and checks when it redraws, which values it keeps and
 * what its last scene holds. The fixture shows a graph in a host widget and notes the redraw
 * count; a test then adds values, moves time and compares the count with the one noted last, so an
 * expectation depends on the steps before it. The timings follow from two limits: 2.0 s between
 * throttled drawings and a floor of 80 ms for a delayed one. The last part renders sample graphs
 * to screenshots.
 */
#include "gui/dashboard/metric_graph.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/shell/window_constants.hpp"
#include "gui/gui_support.hpp"
#include "gui/widgets/grid.hpp"
#include "support/manual_scheduler.hpp"

namespace quillmont::gui {
namespace {

using std::chrono::milliseconds;

// A shown graph on the manual clock and scheduler: it drew once, forced, when shown.
class MetricGraphTest : public ::testing::Test {
protected:
    // The baseline in drawn_ is taken last, after processEvents has delivered the show and layout
    // events. Taken earlier, the drawing made on show would count as the first new drawing of a
    // test. The clock stands still throughout, so that drawing happens at time 0 and the
    // millisecond sums in the tests start there.
    void SetUp() override {
        apply_style(host_, style_);
        auto* layout = new QVBoxLayout(&host_);
        graph_ = new MetricGraph(&host_, "Chip Average Temperature", style_.colors().temp, "C",
                                 {.min_padding = 1.0, .scale_window = 180, .value_digits = 1, .canvas_height = 118},
                                 style_, clock_, scheduler_);
        layout->addWidget(graph_);
        host_.resize(800, 220);
        host_.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(graph_->isVisible());
        // A lower bound is enough here, because the next line takes whatever count showing the
        // graph has produced as the baseline.
        ASSERT_GE(graph_->redraw_count(), 1u);
        drawn_ = graph_->redraw_count();
    }

    // Drawings since the last call.
    std::size_t new_drawings() {
        // Reading moves the baseline: a second call with nothing drawn in between gives 0. Tests
        // also call it and drop the result, to discard drawings that belong to their preparation.
        const std::size_t now = graph_->redraw_count();
        const std::size_t fresh = now - drawn_;
        drawn_ = now;
        return fresh;
    }
    // Moves the clock through the scheduler, so timers that fall due run inside this call. Calling
    // clock_->advance directly moves time but leaves due timers waiting.
    void wait(milliseconds d) { scheduler_->advance(d); }

    Style style_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    // Built from clock_, so it has to stay declared after it; both must share one clock, or timers
    // and the graph's own time checks would drift apart.
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    // Destroyed before the scheduler and clock above it, and as the graph's Qt parent it takes the
    // graph along.
    QWidget host_;
    // Owned by host_ through the Qt parent link. A test may delete it early, since a destroyed
    // child removes itself from its parent.
    MetricGraph* graph_ = nullptr;
    std::size_t drawn_ = 0;
};

// Timeline in ms since the drawing on show: 2000 draws, 3000 arms a timer for the 1000 left, 3500
// adds one more value, 3999 is still quiet and 4000 draws. Later values neither move the timer nor
// add another.
TEST_F(MetricGraphTest, ValuesInsideTheIntervalShareOneDelayedRedraw) {
    wait(milliseconds(2000));
    graph_->add_value(65.0);  // 2.0 s since the drawing on show: counts as over, draws now
    EXPECT_EQ(new_drawings(), 1u);
    EXPECT_FALSE(graph_->redraw_pending());

    wait(milliseconds(1000));
    graph_->add_value(65.5);  // arms the rest of the interval
    EXPECT_TRUE(graph_->redraw_pending());
    EXPECT_EQ(scheduler_->pending(), 1u);
    graph_->add_value(66.0);
    wait(milliseconds(500));
    graph_->add_value(66.5);
    EXPECT_EQ(scheduler_->pending(), 1u);  // one timer per graph, whatever arrives
    EXPECT_EQ(new_drawings(), 0u);

    wait(milliseconds(499));
    EXPECT_EQ(new_drawings(), 0u);
    wait(milliseconds(1));  // 2.0 s after the last drawing
    EXPECT_EQ(new_drawings(), 1u);
    EXPECT_FALSE(graph_->redraw_pending());
    // The drawing time is the moment the timer ran, and the next interval is measured from it.
    EXPECT_EQ(graph_->last_render_at(), clock_->monotonic());
    // The delayed drawing shows every value that came meanwhile.
    ASSERT_TRUE(graph_->scene());
    // The four points are 65.0, 65.5, 66.0 and 66.5. The third text shows the newest of them, with
    // the one decimal that value_digits asks for and the unit.
    EXPECT_EQ(graph_->scene()->points.size(), 4u);
    EXPECT_EQ(graph_->scene()->texts[2].text, "66.5 C");
}

// Without the floor the timer would run at 2000 ms. With it, a value at 1950 ms is drawn at 1950 +
// 80 = 2030 ms, slightly later than the interval alone demands.
TEST_F(MetricGraphTest, DelayedRedrawComesNoSoonerThanTheFloor) {
    wait(milliseconds(1950));
    graph_->add_value(70.0);  // 50 ms of the interval left: the floor of 80 ms holds
    ASSERT_TRUE(graph_->redraw_pending());
    wait(milliseconds(79));
    EXPECT_EQ(new_drawings(), 0u);
    wait(milliseconds(1));
    EXPECT_EQ(new_drawings(), 1u);
}

TEST_F(MetricGraphTest, DrawsAtOnceWhenTheIntervalPassedBeforeThePendingTimerRan) {
    wait(milliseconds(500));
    graph_->add_value(70.0);
    ASSERT_TRUE(graph_->redraw_pending());
    // The clock moves on without the timer having run (the event loop was busy).
    clock_->advance(milliseconds(1600));
    // 500 + 1600 = 2100 ms have passed since the last drawing, so this value draws directly. The
    // overdue timer has to be dropped in the same step, otherwise it would draw the same values a
    // second time.
    graph_->add_value(71.0);
    EXPECT_EQ(new_drawings(), 1u);
    EXPECT_FALSE(graph_->redraw_pending());
    EXPECT_EQ(scheduler_->pending(), 0u);
}

TEST_F(MetricGraphTest, ForcedRequestCancelsThePendingTimerAndDrawsOnce) {
    wait(milliseconds(300));
    graph_->add_value(70.0);
    ASSERT_TRUE(graph_->redraw_pending());
    graph_->_request_redraw(true);
    EXPECT_EQ(new_drawings(), 1u);
    EXPECT_FALSE(graph_->redraw_pending());
    EXPECT_EQ(scheduler_->pending(), 0u);
    // The cancelled timer had 2000 - 300 = 1700 ms left, so 5000 ms would bring it out if it were
    // still armed.
    wait(milliseconds(5000));
    EXPECT_EQ(new_drawings(), 0u);
    // Forced requests ignore the interval: two in a row draw twice.
    graph_->_request_redraw(true);
    graph_->_request_redraw(true);
    EXPECT_EQ(new_drawings(), 2u);
}

TEST_F(MetricGraphTest, AbsentOrNonFiniteValueStoresAndArmsNothing) {
    // With the interval already over, a stored value would draw at once. That makes the zero
    // drawings below a real test of rejection and not just an effect of the throttle.
    wait(milliseconds(3000));
    for (const std::optional<double> v :
         {std::optional<double>{}, std::optional(std::numeric_limits<double>::quiet_NaN()),
          std::optional(std::numeric_limits<double>::infinity())}) {
        graph_->add_value(v);
    }
    EXPECT_TRUE(graph_->values().empty());
    EXPECT_FALSE(graph_->redraw_pending());
    EXPECT_EQ(new_drawings(), 0u);
    graph_->add_value(0.0);  // zero is a value
    // Besides accepting zero, this shows that the three rejected inputs left no placeholder
    // behind: the list holds exactly one entry.
    EXPECT_EQ(graph_->values(), std::vector<double>{0.0});
}

TEST_F(MetricGraphTest, RingKeepsTheNewestValuesOnly) {
    // The values 0 to 299 go in and 60 to 299 remain, which is 240 values: the oldest 60 were
    // pushed out from the front.
    for (int i = 0; i < 300; ++i) graph_->add_value(i);
    ASSERT_EQ(graph_->values().size(), desktop::GUI_GRAPH_MAX_POINTS);
    EXPECT_EQ(graph_->values().front(), 60.0);
    EXPECT_EQ(graph_->values().back(), 299.0);
    // 500 is more than the ring holds, so a front of 1.5 proves that nothing of the earlier run is
    // left. The one pending timer was armed by the add_value calls, as the clock has not moved.
    const std::vector<double> more(500, 1.5);
    graph_->restore_values(more);
    EXPECT_EQ(graph_->values().size(), desktop::GUI_GRAPH_MAX_POINTS);
    EXPECT_EQ(graph_->values().front(), 1.5);
    EXPECT_EQ(scheduler_->pending(), 1u);  // the replay itself asks for nothing
}

TEST_F(MetricGraphTest, ClearingForgetsEveryValueAndDrawsTheEmptyGraphAtOnce) {
    // These five values at time 0 share one timer, which draws at 2000 ms within the wait of 2500.
    // The value 70.0 at 2800 ms is then 800 ms after that drawing and has to wait, so the drawing
    // counted after the clear can only come from the clear itself.
    for (int i = 0; i < 5; ++i) graph_->add_value(60.0 + i);
    wait(milliseconds(2500));
    ASSERT_FALSE(graph_->scene()->points.empty());
    new_drawings();
    wait(milliseconds(300));
    graph_->add_value(70.0);
    ASSERT_TRUE(graph_->redraw_pending());
    graph_->clear_values();
    EXPECT_TRUE(graph_->values().empty());
    EXPECT_EQ(new_drawings(), 1u);
    EXPECT_FALSE(graph_->redraw_pending());
    EXPECT_TRUE(graph_->scene()->points.empty());
    EXPECT_TRUE(graph_->scene()->texts.empty());
    // The next value starts a new curve.
    graph_->add_value(50.0);
    // A single entry, so neither the first five values nor the 70.0 that was waiting for its
    // drawing came back.
    EXPECT_EQ(graph_->values(), std::vector<double>{50.0});
}

TEST_F(MetricGraphTest, HiddenGraphDrawsNothingUntilShownAgain) {
    wait(milliseconds(500));
    graph_->add_value(70.0);
    ASSERT_TRUE(graph_->redraw_pending());
    host_.hide();
    EXPECT_FALSE(graph_->isVisible());
    // Values are still stored while the graph is hidden, but even a forced request draws nothing.
    // The 12 values at the end are 70.0, 71.0 and the ten added after the timer ran.
    graph_->add_value(71.0);
    graph_->_request_redraw(true);
    EXPECT_EQ(new_drawings(), 0u);
    EXPECT_EQ(scheduler_->pending(), 1u);  // the pending timer is left alone
    wait(milliseconds(2000));              // and fires without drawing
    EXPECT_FALSE(graph_->redraw_pending());
    EXPECT_EQ(new_drawings(), 0u);
    for (int i = 0; i < 10; ++i) graph_->add_value(72.0 + i);
    // With the old timer gone, new values on a hidden graph arm none. Showing the graph again
    // draws by itself, so no timer is needed to catch up.
    EXPECT_EQ(scheduler_->pending(), 0u);
    EXPECT_EQ(graph_->values().size(), 12u);

    host_.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(new_drawings(), 1u);
    EXPECT_EQ(graph_->scene()->points.size(), 12u);
}

// The clock stays at 0 during this test, so the interval since the first drawing is never over and
// a throttled redraw could not appear. Each width differs from the one before, starting from 800,
// because an unchanged size would give no resize event.
TEST_F(MetricGraphTest, EveryResizeDrawsWithoutThrottle) {
    graph_->add_value(70.0);
    graph_->add_value(71.0);
    new_drawings();
    for (const int width : {640, 500, 900}) {
        host_.resize(width, 220);
        QCoreApplication::processEvents();
        EXPECT_EQ(new_drawings(), 1u) << width;
        ASSERT_TRUE(graph_->scene());
        // A canvas narrower than the minimum is drawn at the minimum width, so the scene may be
        // wider than the widget.
        EXPECT_EQ(graph_->scene()->width, std::max(graph_->canvas()->width(), desktop::GRAPH_MIN_WIDTH));
        EXPECT_EQ(graph_->scene()->height, desktop::GRAPH_MIN_HEIGHT);  // 118 pixels drawn as 120
    }
}

TEST_F(MetricGraphTest, DestroyedWithARedrawPendingLeavesNothingToRun) {
    wait(milliseconds(500));
    graph_->add_value(70.0);
    ASSERT_EQ(scheduler_->pending(), 1u);
    delete graph_;
    // The fixture's pointer would otherwise dangle. The timer has to go with the graph, since its
    // callback would run on a destroyed object.
    graph_ = nullptr;
    EXPECT_EQ(scheduler_->pending(), 0u);
    wait(milliseconds(5000));  // nothing runs on the destroyed graph
}

TEST(MetricGraph, OnAPageNotShownItDrawsOnceWhenThePageIsShown) {
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    QTabWidget tabs;
    // The first tab added becomes the current one, so the page with the graph starts out hidden
    // behind this one.
    tabs.addTab(new QWidget, "Live View");
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* graph = new MetricGraph(page, "Fan Speed", "#0a84ff", "%", {.min_padding = 2.0}, Style{}, clock, scheduler);
    layout->addWidget(graph);
    tabs.addTab(page, "Other");
    tabs.resize(700, 260);
    tabs.show();
    tabs.setCurrentIndex(1);  // lays the page out once, then hide it again
    QCoreApplication::processEvents();
    tabs.setCurrentIndex(0);
    QCoreApplication::processEvents();
    ASSERT_FALSE(graph->isVisible());
    // Takes in whatever was drawn during the short time the page was shown, so the checks below do
    // not depend on that number.
    const std::size_t before = graph->redraw_count();

    // The 20 values arrive over 20 s, ten times the redraw interval, so throttling cannot be why
    // nothing is drawn.
    for (int i = 0; i < 20; ++i) {
        scheduler->advance(milliseconds(1000));
        graph->add_value(50.0 + i);
    }
    EXPECT_EQ(graph->redraw_count(), before);
    EXPECT_EQ(scheduler->pending(), 0u);

    tabs.setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(graph->redraw_count(), before + 1);
    EXPECT_EQ(graph->scene()->points.size(), 20u);
    // The last value added is 50.0 + 19, and this graph sets no digits of its own, so one decimal
    // is the default.
    EXPECT_EQ(graph->scene()->texts[2].text, "69.0 %");
}

TEST(MetricGraph, NothingIsDrawnBeforeItIsShownAndTheLayoutIsThePanels) {
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    const Style style = Style::of(desktop::resolve_theme("Cobalt"), desktop::resolve_ui_size_profile("Large"));
    MetricGraph graph(nullptr, "Live Hashrate", style.colors().hash, "TH/s",
                      {.min_padding = 0.005, .scale_window = 180, .value_digits = 3, .canvas_height = 160}, style,
                      clock, scheduler);
    // Values are kept before the first show although there is no scene yet; code that reads
    // scene() must allow for it being empty.
    graph.add_value(6.1);
    graph.add_value(6.2);
    EXPECT_EQ(graph.redraw_count(), 0u);
    EXPECT_FALSE(graph.scene());
    EXPECT_EQ(graph.values().size(), 2u);
    EXPECT_EQ(graph.property(ROLE_PROPERTY).toString(), ROLE_PANEL);
    auto* title = graph.findChild<QLabel*>("graph_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Live Hashrate");
    EXPECT_TRUE(title->font().bold());
    // The title size follows the interface size profile, unlike the canvas height below.
    EXPECT_EQ(title->font().pixelSize(), style.px(14));
    // The canvas is a plain canvas: its height is pixels, not scaled.
    EXPECT_EQ(graph.canvas()->height(), 160);
    EXPECT_EQ(grid_widget_at(qobject_cast<QGridLayout*>(graph.layout()), 1, 0), graph.canvas());
}

TEST(MetricGraph, RejectsOptionsTheScaleCannotUse) {
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    // Each entry spoils one option and leaves the others at their defaults, so a missing exception
    // points to one check: padding must be above zero, the window above zero and the digits not
    // negative.
    for (const MetricGraphOptions& bad : {MetricGraphOptions{.min_padding = 0.0}, MetricGraphOptions{.scale_window = 0},
                                          MetricGraphOptions{.value_digits = -1}}) {
        EXPECT_THROW(MetricGraph(nullptr, "t", "#ffffff", "C", bad, Style{}, clock, scheduler), std::invalid_argument);
    }
}

// Screenshots for a person to look at: the three graphs of the Live View with a full ring
// of realistic samples, in every theme, and an empty and a one-sample graph.

struct GraphSpec {
    const char* title;
    // A pointer to a palette member and not a colour, so one list of specs serves all themes;
    // GraphHost::add applies it to the palette of its own style.
    std::string_view desktop::Palette::*color;
    const char* unit;
    MetricGraphOptions options;
};

// The options are given by position: min_padding, scale_window, value_digits, canvas_height.
// Reordering the fields of MetricGraphOptions would change their meaning here.
std::vector<GraphSpec> live_view_graphs(int height) {
    return {
        {"Chip Average Temperature", &desktop::Palette::temp, "C", {1.0, 180, 1, height}},
        {"Fan Speed", &desktop::Palette::fan, "%", {2.0, 180, 1, height}},
        {"Live Hashrate", &desktop::Palette::hash, "TH/s", {0.005, 180, 3, height}},
    };
}

// A warm-up, then noise around a working point: a miner's first 240 polls.
std::vector<double> samples_for(std::string_view unit, std::size_t count) {
    // The fixed seed repeats the same noise in each run, so screenshots can be compared between
    // runs made with the same standard library.
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Rises from 0 towards 1: about 0.63 at sample 12 and 0.99 at sample 60. The temperature
        // thus climbs from near 48 to near 66, the fan from 35 to 55 with 3 more in the second
        // half of every 40 samples, and the hashrate from near 5.6 to 6.15.
        const double warm = 1.0 - std::exp(-static_cast<double>(i) / 12.0);
        if (unit == "C")
            out.push_back(48.0 + 18.0 * warm + 0.6 * noise(random));
        else if (unit == "%")
            out.push_back(std::round(35.0 + 20.0 * warm + (i % 40 < 20 ? 0.0 : 3.0)));
        else
            out.push_back(5.6 + 0.55 * warm + 0.04 * noise(random));
    }
    return out;
}

class GraphHost {
public:
    // Nests a panel frame in a bare widget. The panel's layout pads the sides only, and add() pads
    // above and below each graph, so neighbouring graphs lie two pads apart. The height of 10 is
    // provisional until show() replaces it.
    explicit GraphHost(const Style& style, int width) : style_(style) {
        apply_style(widget_, style);
        widget_.setAutoFillBackground(true);
        auto* outer = new QVBoxLayout(&widget_);
        outer->setContentsMargins(0, 0, 0, 0);
        panel_ = new QFrame(&widget_);
        set_role(*panel_, ROLE_PANEL);
        layout_ = new QVBoxLayout(panel_);
        const int pad = style.px(8);
        layout_->setContentsMargins(pad, 0, pad, 0);
        layout_->setSpacing(0);
        outer->addWidget(panel_);
        widget_.resize(width, 10);
        widget_.setMinimumWidth(width);
    }
    // Builds a graph from its spec and fills it before anything is shown, so the first drawing
    // already has the samples. The returned pointer belongs to the panel and ends with this host.
    MetricGraph* add(const GraphSpec& spec, std::span<const double> samples) {
        auto* graph = new MetricGraph(panel_, spec.title, style_.colors().*spec.color, spec.unit, spec.options, style_,
                                      clock_, scheduler_);
        graph->restore_values(samples);
        const int pad = style_.px(8);
        auto* cell = new QVBoxLayout;
        cell->setContentsMargins(0, pad, 0, pad);
        cell->addWidget(graph);
        layout_->addLayout(cell);
        return graph;
    }
    // Call it after the last add(): the height comes from the size hint, which covers the graphs
    // present at that time. Processing events lets them draw before a screenshot is taken.
    QWidget& show() {
        widget_.resize(widget_.width(), widget_.sizeHint().height());
        widget_.show();
        QCoreApplication::processEvents();
        return widget_;
    }

private:
    Style style_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    // Declared after the clock and scheduler, so the widget and its graphs are destroyed first;
    // panel_ and layout_ point into its object tree.
    QWidget widget_;
    QFrame* panel_;
    QVBoxLayout* layout_;
};

TEST(MetricGraphScreenshots, LiveViewGraphsInEveryTheme) {
    for (const std::string_view theme : desktop::THEME_NAMES) {
        const Style style = Style::of(desktop::resolve_theme(theme), desktop::resolve_ui_size_profile("Compact"));
        GraphHost host(style, 850);
        std::vector<MetricGraph*> graphs;
        for (const GraphSpec& spec : live_view_graphs(style.size().graph_height))
            graphs.push_back(host.add(spec, samples_for(spec.unit, desktop::GUI_GRAPH_MAX_POINTS)));
        QWidget& shown = host.show();
        // A full ring has to yield one point for each sample; a shorter scene would make the
        // screenshot misleading.
        for (MetricGraph* graph : graphs) {
            ASSERT_TRUE(graph->scene());
            EXPECT_EQ(graph->scene()->points.size(), desktop::GUI_GRAPH_MAX_POINTS);
        }
        test::save_screenshot(shown, "graphs-" + std::string(theme));
    }
}

TEST(MetricGraphScreenshots, EmptyAndOneSampleGraphs) {
    for (const char* size : {"Compact", "Large"}) {
        const Style style = Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile(size));
        GraphHost host(style, 850);
        const std::vector<GraphSpec> specs = live_view_graphs(style.size().graph_height);
        const std::vector<double> one{64.2};
        MetricGraph* empty = host.add(specs[0], {});
        MetricGraph* single = host.add(specs[0], one);
        // Two samples are the first that draw a line.
        const std::vector<double> two{6.012, 6.154};
        MetricGraph* pair = host.add(specs[2], two);
        QWidget& shown = host.show();
        EXPECT_TRUE(empty->scene()->texts.empty());
        // One sample gives no curve, as a line needs two ends; the pair below gives the smallest
        // one.
        EXPECT_TRUE(single->scene()->points.empty());
        EXPECT_EQ(pair->scene()->points.size(), 2u);
        test::save_screenshot(shown, "graphs-empty-one-two-" + std::string(size));
    }
}

}  // namespace
}  // namespace quillmont::gui
