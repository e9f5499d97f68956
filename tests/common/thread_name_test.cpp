/*
 * Checks that a thread's name starts empty and is read back in full after being set.
 */
#include "common/thread_name.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(ThreadName, LogicalNameIsKeptWholeAndPerThread) {
    std::string seen_inside;
    std::string seen_before;
    std::thread worker([&] {
        seen_before = current_thread_name();
        // These 34 characters exceed the 15 that Linux keeps for a thread.
        set_current_thread_name("fan-control-a-rather-long-miner-id");
        seen_inside = current_thread_name();
    });
    worker.join();
    EXPECT_EQ(seen_before, "");
    EXPECT_EQ(seen_inside, "fan-control-a-rather-long-miner-id");
}

}  // namespace
}  // namespace quillmont
