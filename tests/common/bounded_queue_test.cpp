/*
 * Exercises a BoundedQueue: puts into a full queue, taking entries in order, and handing taken
 * entries back. What is handed back is kept aside until the next put or the end of the queue,
 * which the tests watch through weak_ptrs.
 */
#include "common/bounded_queue.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(BoundedQueue, PutNeverWaitsAndDropsOldestWhenAsked) {
    BoundedQueue<int> q(2);
    EXPECT_TRUE(q.try_put(1));
    EXPECT_TRUE(q.try_put(2));
    EXPECT_FALSE(q.try_put(3));
    // The queue holds 1 and 2, as 3 was refused; dropping 1 makes room for 4.
    EXPECT_TRUE(q.put_drop_oldest(4));
    EXPECT_EQ(q.take_up_to(10), (std::vector<int>{2, 4}));
    EXPECT_FALSE(q.try_take());
}

// What a taker hands back lives until the next put, of either kind, refused or not, and is
// destroyed there, on the putting thread; the queue's entries are not touched.
TEST(BoundedQueue, EntriesHandedBackAreDestroyedByTheNextPut) {
    using Entry = std::shared_ptr<int>;
    for (const bool refusing : {false, true}) {
        BoundedQueue<Entry> q(1);
        q.try_put(std::make_shared<int>(1));
        std::vector<Entry> taken = q.take_up_to(1);
        // A weak_ptr keeps nothing alive, and the vector is moved into the queue, so expired()
        // tells when the queue lets go.
        const std::weak_ptr<int> first = taken.front();
        q.hand_back(std::move(taken));
        std::vector<Entry> more{std::make_shared<int>(2)};
        const std::weak_ptr<int> second = more.front();
        q.hand_back(std::move(more));
        // An empty batch must not release what was handed back before it.
        q.hand_back({});
        EXPECT_FALSE(first.expired());
        EXPECT_FALSE(second.expired());
        EXPECT_TRUE(q.empty());

        // Fills the only place, so that the producer's 4 is refused and 3 is what is left.
        if (refusing) q.try_put(std::make_shared<int>(3));
        std::thread producer([&] {
            if (refusing)
                EXPECT_FALSE(q.try_put(std::make_shared<int>(4)));
            else
                q.put_drop_oldest(std::make_shared<int>(4));
            EXPECT_TRUE(first.expired());
            EXPECT_TRUE(second.expired());
        });
        producer.join();
        const std::optional<Entry> left = q.try_take();
        ASSERT_TRUE(left);
        EXPECT_EQ(**left, refusing ? 3 : 4) << refusing;
    }
}

TEST(BoundedQueue, WhatIsHandedBackGoesWithTheQueue) {
    auto entry = std::make_shared<int>(1);
    const std::weak_ptr<int> watched = entry;
    {
        BoundedQueue<std::shared_ptr<int>> q(4);
        // The initializer list's own copy is gone at the end of this statement, which leaves the
        // queue as the only owner.
        q.hand_back({std::move(entry)});
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace quillmont
