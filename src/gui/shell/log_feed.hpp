#pragma once
// The "Controller Log" console's contents: batches of log records as coloured lines, the
// trims by count and age, and the Clear. UI thread only; the records come from the log
// queue the window's pump drains.

#include <memory>
#include <vector>

#include <QPointer>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/text_box.hpp"

class QWidget;

namespace quillmont::gui {

class LogConsole;

class LogFeed final {
public:
    // Every reference outlives the feed; `style` is the window's current one.
    LogFeed(const Style& style, std::shared_ptr<const Clock> clock, const desktop::FormVars& vars, WindowState& state);

    // The "Controller Log" console, unplaced; its box becomes log_box().
    LogConsole* build_log_console(QWidget* parent);
    // The console's text box, or null while there is none.
    TextBox* log_box() const { return box_; }
    void set_log_box(TextBox* box) { box_ = box; }
    // One batch of log records for the console, in the order taken.
    void append_log_batch(const std::vector<Json>& batch);
    void clear_log();

private:
    // Inside a batch: one record's line at the end of the box; the record's creation time.
    double append_log(TextBox& box, const Json& record);
    // Inside a batch: drops what the count and age limits remove, when a trim is due; `now`
    // is the creation time of the batch's last record.
    void trim_log_box(TextBox& box, double now);
    double monotonic_seconds() const;

    const Style& style_;
    std::shared_ptr<const Clock> clock_;
    const desktop::FormVars& vars_;
    WindowState& state_;
    QPointer<TextBox> box_;
};

}  // namespace quillmont::gui
