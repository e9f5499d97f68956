#include "controller/job_runner.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

using namespace std::chrono_literals;

class JobRunnerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    JobRunner runner{clock};
    int runs = 0;
};

TEST_F(JobRunnerTest, FirstRunOneIntervalAfterAddingThenIntervalAfterEachReturn) {
    runner.every(5.0, [&] {
        ++runs;
        clock->advance(2s);  // the job itself takes time
    });
    runner.run_pending();
    EXPECT_EQ(runs, 0);
    clock->advance(4999ms);
    runner.run_pending();
    EXPECT_EQ(runs, 0);
    clock->advance(1ms);
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    // Next due 5 s after the run returned (t = 7 s), not after it began.
    clock->advance(4s);
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    clock->advance(1s);
    runner.run_pending();
    EXPECT_EQ(runs, 2);
}

TEST_F(JobRunnerTest, OverdueRunsAreNotMadeUp) {
    runner.every(5.0, [&] { ++runs; });
    clock->advance(60s);
    runner.run_pending();
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    clock->advance(5s);
    runner.run_pending();
    EXPECT_EQ(runs, 2);
}

TEST_F(JobRunnerTest, ClearRemovesEveryJob) {
    runner.every(1.0, [&] { ++runs; });
    runner.every(2.0, [&] { ++runs; });
    EXPECT_EQ(runner.next_due(), clock->monotonic() + 1s);
    runner.clear();
    EXPECT_EQ(runner.size(), 0u);
    EXPECT_FALSE(runner.next_due());
    clock->advance(10s);
    runner.run_pending();
    EXPECT_EQ(runs, 0);
}

TEST_F(JobRunnerTest, AJobMayReplaceTheJobsWhileItRuns) {
    runner.every(1.0, [&] {
        ++runs;
        runner.clear();
        runner.every(3.0, [&] { runs += 10; });
    });
    clock->advance(1s);
    runner.run_pending();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(runner.size(), 1u);
    EXPECT_EQ(runner.next_due(), clock->monotonic() + 3s);
}

TEST_F(JobRunnerTest, AFailingJobKeepsItsInterval) {
    runner.every(5.0, [&] {
        ++runs;
        throw std::runtime_error("poll failed");
    });
    clock->advance(5s);
    EXPECT_THROW(runner.run_pending(), std::runtime_error);
    runner.run_pending();  // not due again at once
    EXPECT_EQ(runs, 1);
    clock->advance(5s);
    EXPECT_THROW(runner.run_pending(), std::runtime_error);
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quillmont
