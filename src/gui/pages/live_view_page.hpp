#pragma once
// The Live View page: the overview strip of tiles, the three graphs (chip temperature, fan,
// hashrate) and the log console, one above the other. It owns these widgets; the window
// feeds the graphs and the console and binds the tiles to its dashboard variables. UI
// thread.

#include <functional>
#include <memory>

#include <QFrame>

class QWidget;

namespace quillmont {
class Clock;
}

namespace quillmont::desktop {
class DashboardVars;
class Scheduler;
}  // namespace quillmont::desktop

namespace quillmont::gui {

class LogConsole;
class MetricGraph;
struct Style;
class TextBox;

class LiveViewPage final : public QFrame {
public:
    // `clear_log` runs when the console's Clear button is pressed. Object names:
    // "overview", "overview_dashboard", "graph_frame", "temp_graph", "fan_graph",
    // "hash_graph", "log_console".
    LiveViewPage(QWidget* parent, const Style& style, desktop::DashboardVars& vars, std::shared_ptr<const Clock> clock,
                 std::shared_ptr<desktop::Scheduler> scheduler, std::function<void()> clear_log);

    MetricGraph* temp_graph() const { return temp_graph_; }
    MetricGraph* fan_graph() const { return fan_graph_; }
    MetricGraph* hash_graph() const { return hash_graph_; }
    TextBox* log_box() const;

private:
    MetricGraph* temp_graph_ = nullptr;
    MetricGraph* fan_graph_ = nullptr;
    MetricGraph* hash_graph_ = nullptr;
    LogConsole* console_ = nullptr;
};

}  // namespace quillmont::gui
