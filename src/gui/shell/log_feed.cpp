#include "gui/shell/log_feed.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <QTextCursor>
#include <QTextDocument>

#include "desktop/shell/log_line.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/widgets/text_box.hpp"

namespace quillmont::gui {

namespace {

// All writes of one batch as one change of the box's document, so Qt lays out, signals and
// repaints once per batch, not once per record.
class BoxEdit {
public:
    explicit BoxEdit(TextBox& box) : cursor_(box.document()) { cursor_.beginEditBlock(); }
    BoxEdit(const BoxEdit&) = delete;
    BoxEdit& operator=(const BoxEdit&) = delete;
    ~BoxEdit() { cursor_.endEditBlock(); }

private:
    QTextCursor cursor_;
};

}  // namespace

void LogFeed::append_log_batch(const std::vector<Json>& batch) {
    // Without a box nothing is shown, so nothing is counted either: box and list stay in step.
    if (!box_ || batch.empty()) return;
    TextBox& box = *box_;
    {
        const BoxEdit edit(box);
        double newest = epoch_seconds(clock_->now());
        for (const Json& record : batch) newest = append_log(box, record);
        trim_log_box(box, newest);
    }
    box.scroll_to_end();
}

double LogFeed::append_log(TextBox& box, const Json& record) {
    const double created = desktop::log_created(record, epoch_seconds(clock_->now()));
    // Counted as the box counts them: a message with line breaks takes several lines.
    const int lines_before = box.document()->blockCount();
    box.append_text(desktop::log_line(record), desktop::log_category(record));
    const int lines = box.document()->blockCount() - lines_before;
    state_.log_line_times.push_back({created, static_cast<std::size_t>(lines)});
    return created;
}

void LogFeed::trim_log_box(TextBox& box, double now) {
    const double mono = monotonic_seconds();
    if (!desktop::log_trim_due(state_.log_line_times.size(), mono, state_.last_log_trim_at)) return;
    const double retention = desktop::log_retention_seconds(vars_.log_retention_var.get());
    const std::size_t lines = desktop::drop_old_log_lines(state_.log_line_times, now, retention);
    if (lines > 0) box.delete_first_lines(static_cast<int>(lines));
    state_.last_log_trim_at = mono;
}

void LogFeed::clear_log() {
    if (box_) box_->clear_text();
    state_.log_line_times.clear();
    // The next time-driven trim comes a whole interval later.
    state_.last_log_trim_at = monotonic_seconds();
}

LogFeed::LogFeed(const Style& style, std::shared_ptr<const Clock> clock, const desktop::FormVars& vars,
                 WindowState& state)
    : style_(style), clock_(std::move(clock)), vars_(vars), state_(state) {}

LogConsole* LogFeed::build_log_console(QWidget* parent) {
    auto* console = new LogConsole(parent, style_, [this] { clear_log(); });
    box_ = console->box();
    return console;
}

double LogFeed::monotonic_seconds() const {
    return std::chrono::duration<double>(clock_->monotonic().time_since_epoch()).count();
}

}  // namespace quillmont::gui
