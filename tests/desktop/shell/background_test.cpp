/*
 * Checks the workers started by spawn_background: the name and act they run under, how they are
 * counted, and what becomes of an exception. The tests hold no handle to a worker; they go through
 * the shared count and wait_for_background_workers, so a worker left running by one test would
 * show up in the next. What a worker wrote is read only after that wait has succeeded.
 */
#include "desktop/shell/background.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread_name.hpp"
#include "foundation/logger.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont::desktop {
namespace {

using std::chrono::seconds;

TEST(SpawnBackground, RunsUnderItsNameAndCanBeWaitedFor) {
    // Shared with the worker, so the string outlives this test if the wait times out and the
    // assertion returns early.
    auto seen = std::make_shared<std::string>();
    spawn_background("apply-frequency", [seen] { *seen = current_thread_name(); });
    ASSERT_TRUE(wait_for_background_workers(seconds(10)));
    EXPECT_EQ(*seen, "apply-frequency");
    EXPECT_EQ(running_background_workers(), 0u);
}

TEST(SpawnBackground, AWorkerWorksForTheActThatStartedIt) {
    auto seen = std::make_shared<std::vector<std::uint64_t>>();
    const std::uint64_t press = new_log_act();
    {
        // The act ends with this block, perhaps before the worker gets to run, so the worker must
        // be given it at the spawn. The second worker starts outside the block and sees 0.
        const ScopedLogAct act(press);
        spawn_background("pool-refresh", [seen] { seen->push_back(current_log_act()); });
    }
    // Waiting here keeps the two push_back calls apart, as the vector has no lock, and fixes their
    // order.
    ASSERT_TRUE(wait_for_background_workers(seconds(10)));
    spawn_background("pool-refresh", [seen] { seen->push_back(current_log_act()); });
    ASSERT_TRUE(wait_for_background_workers(seconds(10)));
    EXPECT_EQ(*seen, (std::vector<std::uint64_t>{press, 0}));
}

TEST(SpawnBackground, AWorkerStillRunningIsCounted) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    spawn_background("api-scan", [gate] {
        std::unique_lock lock(gate->mutex);
        // The flag covers the case that the gate opens before the worker starts to wait; a
        // notification alone would then be missed.
        gate->opened.wait(lock, [&] { return gate->open; });
    });
    EXPECT_EQ(running_background_workers(), 1u);
    EXPECT_FALSE(wait_for_background_workers(std::chrono::milliseconds(1)));
    {
        std::scoped_lock lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    EXPECT_TRUE(wait_for_background_workers(seconds(10)));
}

TEST(SpawnBackground, AThrowingWorkerLogsItsNameAndErrorAndTheProcessGoesOn) {
    test::ScopedLogCapture log;
    spawn_background("discord-test", [] { throw std::runtime_error("webhook refused"); });
    // An int carries no message, hence "unknown error" in the log.
    spawn_background("miner-speaker-test", [] { throw 42; });
    ASSERT_TRUE(wait_for_background_workers(seconds(10)));
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    // The two workers may fail in either order, so the records are sorted by message before they
    // are read by index.
    std::sort(records.begin(), records.end(),
              [](const LogRecord& a, const LogRecord& b) { return a.message < b.message; });
    // The owner reads the error's own words; its type goes only to the file's trace lines.
    EXPECT_EQ(records[0].message, "background worker discord-test failed: webhook refused");
    ASSERT_TRUE(records[0].error_text.has_value());
    EXPECT_NE(records[0].error_text->find("std::runtime_error: webhook refused"), std::string::npos);
    EXPECT_EQ(records[0].category, "error");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[1].message, "background worker miner-speaker-test failed: unknown error");
}

}  // namespace
}  // namespace quillmont::desktop
