#pragma once
// A periodic job runner driven by its owner's loop: jobs run on the thread that calls
// run_pending, each at most once per call, `interval` after its previous run returned, or,
// for a job added on the grid, at the grid's points. Runs missed while that thread was busy
// are not made up. One runner belongs to one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.hpp"

namespace quillmont {

class JobRunner {
public:
    explicit JobRunner(std::shared_ptr<const Clock> clock);

    // Removes every job.
    void clear();
    // Adds a job first due `interval_seconds` from now.
    void every(double interval_seconds, std::function<void()> job);
    // Adds a job that runs at the points of the grid of whole multiples of `interval_seconds`
    // on the clock's monotonic time: first due at the first point at least half an interval
    // from now, and after each run at the first point at least half an interval after it
    // returned. Runs that take less than half an interval so start one interval apart, and
    // the jobs of every runner on the same clock and interval run at the same moments (the
    // children of a fleet poll in one burst each interval, not spread over all of it); a
    // longer run skips points, never made up. With `offset_seconds` every point of the grid
    // comes that much later (within one interval: a longer offset counts what is left of it
    // after whole intervals, a negative one or NaN counts as none).
    void every_on_grid(double interval_seconds, std::function<void()> job, double offset_seconds = 0.0);
    // Runs each job that is due, once. A job that throws is still given its next due time
    // before the exception goes on to the caller, so a failing job keeps its interval.
    void run_pending();

    std::size_t size() const { return jobs_.size(); }
    // The earliest due time, or empty without jobs.
    std::optional<MonoTime> next_due() const;

private:
    struct Job {
        MonoTime::duration interval;
        MonoTime due;
        std::function<void()> run;
        bool on_grid = false;
        MonoTime::duration offset{};  // of a grid job's points, less than its interval
    };

    // When a job is next due, `from` being when it was added or its last run returned.
    static MonoTime next_due_after(const Job& job, MonoTime from);

    std::shared_ptr<const Clock> clock_;
    std::vector<Job> jobs_;
    // Moves whenever the job list changes, so that a job replacing the jobs while it runs
    // is noticed by the run under way.
    std::uint64_t generation_ = 0;
};

}  // namespace quillmont
