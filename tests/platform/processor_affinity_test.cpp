/*
 * Checks that a thread can be kept to chosen processors and that a refused list changes nothing.
 * allowed_processors answers for the calling thread, so changes are made and read back on a
 * short-lived thread.
 */
#include "platform/processor_affinity.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmont::platform {
namespace {

using ::testing::ElementsAre;

// On a thread of its own, so that the test's thread keeps all its processors.
template <class Body>
void on_a_new_thread(Body body) {
    // Joining before the return lets the body capture the caller's locals by reference.
    std::thread(body).join();
}

TEST(ProcessorAffinity, AThreadKeptToOneProcessorRunsOnlyThere) {
    const std::vector<int> allowed = allowed_processors();
    if (allowed.size() < 2) GTEST_SKIP() << "one processor, or a system that keeps no processor sets";
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
    on_a_new_thread([&] {
        EXPECT_TRUE(keep_current_thread_on({allowed.back()}));
        EXPECT_THAT(allowed_processors(), ElementsAre(allowed.back()));
    });
    EXPECT_EQ(allowed_processors(), allowed) << "another thread's processors are its own";
}

TEST(ProcessorAffinity, ARefusedListLeavesTheThreadWhereItWas) {
    const std::vector<int> allowed = allowed_processors();
    if (allowed.empty()) GTEST_SKIP() << "a system that keeps no processor sets";
    // The list is in ascending order, so one past its last entry is not in it.
    const int not_allowed = allowed.back() + 1;
    // The mixed list must be refused whole, not applied to its allowed part.
    const std::vector<std::vector<int>> refused = {{}, {not_allowed}, {allowed.front(), not_allowed}, {-1}};
    on_a_new_thread([&] {
        for (const std::vector<int>& processors : refused) {
            EXPECT_FALSE(keep_current_thread_on(processors)) << processors.size() << " processor(s)";
            EXPECT_EQ(allowed_processors(), allowed);
        }
    });
}

}  // namespace
}  // namespace quillmont::platform
