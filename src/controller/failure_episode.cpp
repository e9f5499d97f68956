/*
 * Decides which failures of a repeating kind are worth a log line and writes those lines for miner
 * writes. FailureEpisode is a small state machine fed with the failure text and two clocks: wall
 * time for the text of the lines, monotonic time for the spacing of reminders. WriteFailureLog
 * looks up the episode by subject, passes each failure through it and turns the answer into a
 * line, then drops the episode once a write succeeds.
 */
#include "controller/failure_episode.hpp"

#include <fmt/format.h>

namespace quillmont {

EpisodeNews FailureEpisode::fail(const std::string& text, WallTime now, MonoTime monotonic) {
    if (!began_at_ || text != text_) {
        const EpisodeNews news = began_at_ ? EpisodeNews::changed : EpisodeNews::began;
        // A changed text keeps the start of the episode but restarts the count, the text's own
        // start time and the reminder spacing.
        if (!began_at_) began_at_ = now;
        text_since_ = now;
        text_ = text;
        count_ = 1;
        told_at_ = monotonic;
        return news;
    }
    ++count_;
    // The repeat has been counted by now, so the next reminder includes those that were passed
    // over in silence.
    if (!cooled_down(told_at_, monotonic, REMINDER_SECONDS)) return EpisodeNews::none;
    told_at_ = monotonic;
    return EpisodeNews::reminder;
}

bool FailureEpisode::end() {
    // Must be read before the reset, which clears began_at_ and with it the answer.
    const bool was_active = active();
    *this = FailureEpisode{};
    return was_active;
}

std::string episode_time_text(WallTime time) { return format_tm(local_tm(time), "%H:%M"); }

bool WriteFailureLog::failed(const WriteFailureKind& kind, const std::string& text) {
    // The lookup creates an idle episode for a subject not seen before, so its first failure
    // reports began. Kinds with the same subject would share one episode.
    FailureEpisode& episode = episodes_[kind.subject];
    const EpisodeNews news = episode.fail(text, clock_.now(), clock_.monotonic());
    Logger& logger = get_logger();
    switch (news) {
        case EpisodeNews::none: return false;
        case EpisodeNews::began:
        case EpisodeNews::changed: logger.log(kind.level, kind.category, kind.line, text); return true;
        case EpisodeNews::reminder: {
            // The count includes the first failure, which isn't a repeat. With one failure a
            // minute, the reminder at 600 seconds is the eleventh failure and says "again 10
            // times".
            const std::int64_t again = episode.count() - 1;
            const std::string since = episode_time_text(*episode.text_since());
            const std::string told = again == 1 ? fmt::format("{} (again once since {})", text, since)
                                                : fmt::format("{} (again {} times since {})", text, again, since);
            logger.log(kind.level, kind.category, kind.line, told);
            return false;
        }
    }
    return false;
}

void WriteFailureLog::succeeded(const WriteFailureKind& kind) {
    const auto found = episodes_.find(kind.subject);
    if (found == episodes_.end()) return;
    // Copied because erasing the entry destroys the episode the iterator points to, and the line
    // below still needs its count and time.
    const FailureEpisode ended = found->second;
    episodes_.erase(found);
    if (!ended.active()) return;
    const std::string since = episode_time_text(*ended.text_since());
    Logger& logger = get_logger();
    if (ended.count() == 1)
        logger.info(Category{CATEGORY_NORMAL}, "%s accepted again (failed once since %s)", std::string(kind.subject),
                    since);
    else
        logger.info(Category{CATEGORY_NORMAL}, "%s accepted again (failed %s times since %s)",
                    std::string(kind.subject), ended.count(), since);
}

const FailureEpisode* WriteFailureLog::episode(const WriteFailureKind& kind) const {
    const auto found = episodes_.find(kind.subject);
    return found == episodes_.end() ? nullptr : &found->second;
}

}  // namespace quillmont
