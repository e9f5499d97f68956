#include "common/bounded_queue.hpp"

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(BoundedQueue, PutNeverWaitsAndDropsOldestWhenAsked) {
    BoundedQueue<int> q(2);
    EXPECT_TRUE(q.try_put(1));
    EXPECT_TRUE(q.try_put(2));
    EXPECT_FALSE(q.try_put(3));
    EXPECT_TRUE(q.put_drop_oldest(4));
    EXPECT_EQ(q.take_up_to(10), (std::vector<int>{2, 4}));
    EXPECT_FALSE(q.try_take());
}

}  // namespace
}  // namespace quillmont
