#pragma once
// A failure that repeats is one episode: told when it begins, when its text changes and, while
// it lasts, again every REMINDER_SECONDS with the count of its repeats; over when the thing
// works again. FailureEpisode keeps one such episode and says what each failure owes the log;
// WriteFailureLog keeps one per kind of miner write and writes the lines itself, for the fan
// and clock paths. The outage of a miner that does not answer is an episode of the same kind
// (ConnectionTracker). Service-thread state; nothing here locks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "foundation/logger.hpp"

namespace quillmont {

// What one more failure owes the log.
enum class EpisodeNews {
    none,      // the same failure again, told less than REMINDER_SECONDS ago
    began,     // the first failure since the thing last worked
    changed,   // a failure with another text than the one told last
    reminder,  // the same failure, last told REMINDER_SECONDS ago or more
};

class FailureEpisode {
public:
    static constexpr double REMINDER_SECONDS = 10 * 60.0;

    // One more failure with `text`, at `now` (the wall time the lines name) and `monotonic`.
    EpisodeNews fail(const std::string& text, WallTime now, MonoTime monotonic);
    // The thing worked: the episode is over. True when one was running.
    bool end();

    bool active() const { return began_at_.has_value(); }
    const std::string& text() const { return text_; }
    // The first failure of the episode, whatever its texts since.
    const std::optional<WallTime>& began_at() const { return began_at_; }
    // The first failure with the current text.
    const std::optional<WallTime>& text_since() const { return text_since_; }
    // The failures with the current text, the first one included.
    std::int64_t count() const { return count_; }

    bool operator==(const FailureEpisode&) const = default;

private:
    std::optional<WallTime> began_at_;
    std::optional<WallTime> text_since_;
    std::string text_;
    std::int64_t count_ = 0;
    std::optional<MonoTime> told_at_;
};

// How the log tells the failures of one kind of write.
struct WriteFailureKind {
    const char* subject;                        // names the write when it works again: "fan command"
    log_detail::LogTemplate<std::string> line;  // the failure's line: "fan command failed: %s"
    LogLevel level = LogLevel::Error;
    const char* category = CATEGORY_ERROR;
};

// The episodes of failed writes of one path, one per kind of write (told apart by subject).
class WriteFailureLog {
public:
    explicit WriteFailureLog(const Clock& clock) : clock_(clock) {}

    // A write of `kind` failed with `text`: logs the line its episode owes ("fan command
    // failed: <text>" when it begins or changes, with " (again <n> times since <time>)" as
    // the reminder). True when the owner is to be told: the episode began or changed.
    bool failed(const WriteFailureKind& kind, const std::string& text);
    // A write of `kind` went through: a running episode ends with its one line, "fan command
    // accepted again (failed <n> times since <time>)".
    void succeeded(const WriteFailureKind& kind);
    // Another miner: nothing told of the old one's failures holds for it.
    void clear() { episodes_.clear(); }
    // The episode of `kind` is dropped untold: its next failure begins a new one.
    void forget(const WriteFailureKind& kind) { episodes_.erase(kind.subject); }

    const FailureEpisode* episode(const WriteFailureKind& kind) const;

private:
    const Clock& clock_;
    std::map<std::string, FailureEpisode> episodes_;
};

// The hour and minute of a local wall-clock time, as the episode lines name it ("20:17").
std::string episode_time_text(WallTime time);

}  // namespace quillmont
