#pragma once
// A periodic job runner driven by its owner's loop: jobs run on the thread that calls
// run_pending, each at most once per call, `interval` after its previous run returned.
// Runs missed while that thread was busy are not made up. One runner belongs to one thread.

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
    };

    std::shared_ptr<const Clock> clock_;
    std::vector<Job> jobs_;
    // Moves whenever the job list changes, so that a job replacing the jobs while it runs
    // is noticed by the run under way.
    std::uint64_t generation_ = 0;
};

}  // namespace quillmont
