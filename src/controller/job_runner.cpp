#include "controller/job_runner.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace quillmont {

JobRunner::JobRunner(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

void JobRunner::clear() {
    jobs_.clear();
    ++generation_;
}

void JobRunner::every(double interval_seconds, std::function<void()> job) {
    const auto interval =
        std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(interval_seconds));
    jobs_.push_back(Job{interval, clock_->monotonic() + interval, std::move(job)});
    ++generation_;
}

void JobRunner::every_on_grid(double interval_seconds, std::function<void()> job, double offset_seconds) {
    const auto interval =
        std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(interval_seconds));
    if (interval <= MonoTime::duration::zero()) return every(interval_seconds, std::move(job));
    // Whole intervals leave the grid as it is, so only the rest of the offset counts.
    const double rest = std::fmod(offset_seconds, interval_seconds);
    const auto offset = rest > 0.0 ? std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(rest))
                                   : MonoTime::duration::zero();
    Job added{interval, {}, std::move(job), true, std::min(offset, interval - MonoTime::duration(1))};
    added.due = next_due_after(added, clock_->monotonic());
    jobs_.push_back(std::move(added));
    ++generation_;
}

MonoTime JobRunner::next_due_after(const Job& job, MonoTime from) {
    if (!job.on_grid) return from + job.interval;
    const MonoTime::duration earliest = (from + job.interval / 2).time_since_epoch() - job.offset;
    // The first whole multiple of the interval at or after `earliest`, moved by the offset.
    auto points = earliest / job.interval;
    if (points * job.interval < earliest) ++points;
    return MonoTime(points * job.interval + job.offset);
}

void JobRunner::run_pending() {
    const MonoTime now = clock_->monotonic();
    const std::uint64_t generation = generation_;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].due > now) continue;
        // A copy, so the job may clear the runner while it runs.
        const std::function<void()> run = jobs_[i].run;
        std::exception_ptr failure;
        try {
            run();
        } catch (...) {
            failure = std::current_exception();
        }
        if (generation_ != generation) {
            // The job replaced the jobs: the new ones keep the due times they were given.
            if (failure) std::rethrow_exception(failure);
            return;
        }
        jobs_[i].due = next_due_after(jobs_[i], clock_->monotonic());
        if (failure) std::rethrow_exception(failure);
    }
}

std::optional<MonoTime> JobRunner::next_due() const {
    if (jobs_.empty()) return std::nullopt;
    return std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.due < b.due; })->due;
}

}  // namespace quillmont
