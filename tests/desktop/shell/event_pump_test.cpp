/*
 * Exercises the two drains that move work from bounded queues to the window. Events are put with
 * try_put, drain_events turns what it takes into an ordered plan, and plan_of flattens that plan
 * into strings for comparison. The tag in each payload tells copies of the same kind apart, so a
 * test can see which one survived. Log records go through drain_log_records, which keeps all it
 * takes and only limits the batch.
 */
#include "desktop/shell/event_pump.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

ControllerEvent event(std::string name, int tag = 0) { return {std::move(name), Json{{"tag", tag}}}; }

// Writes each event as name#tag, so one comparison checks the order, the kinds and which copy was
// kept. The payload must hold an integer tag, since at() throws without one.
std::vector<std::string> plan_of(const std::vector<ControllerEvent>& plan) {
    std::vector<std::string> out;
    for (const ControllerEvent& e : plan) out.push_back(e.name + "#" + std::to_string(e.payload.at("tag").get<int>()));
    return out;
}

TEST(DrainEvents, NewestOfEachCoalescedKindInFixedOrderThenTheRestInArrivalOrder) {
    EventQueue queue(GUI_EVENT_QUEUE_MAX);
    for (ControllerEvent e : {event("settings_patch", 1), event("snapshot", 1), event("watchdog", 1),
                              event("status", 1), event("snapshot", 2), event("autotune", 1), event("identity", 1),
                              event("settings_patch", 2), event("fleet_summary", 1), event("status", 2)})
        queue.try_put(std::move(e));
    // Ten events go in and eight come out: status#1 and snapshot#1 give way to their newer copies.
    // Both settings_patch events stay, because that kind is not coalesced and each one counts.
    EXPECT_EQ(plan_of(drain_events(queue)),
              (std::vector<std::string>{"fleet_summary#1", "status#2", "identity#1", "autotune#1", "snapshot#2",
                                        "settings_patch#1", "watchdog#1", "settings_patch#2"}));
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(drain_events(queue).empty());
}

TEST(DrainEvents, EveryEventTakenCountsAgainstTheLimitAndTheRestWaits) {
    EventQueue queue(GUI_EVENT_QUEUE_MAX);
    for (int i = 0; i < 150; ++i) queue.try_put(event("snapshot", i));
    // 120 taken, one applied; the backlog goes in the next tick.
    EXPECT_EQ(plan_of(drain_events(queue)), std::vector<std::string>{"snapshot#119"});
    // The replaced snapshots used up the limit too, so 150 - 120 leaves 30, tagged 120 to 149.
    EXPECT_EQ(queue.size(), 30u);
    EXPECT_EQ(plan_of(drain_events(queue)), std::vector<std::string>{"snapshot#149"});
    EXPECT_TRUE(queue.empty());

    for (int i = 0; i < 5; ++i) queue.try_put(event("other", i));
    EXPECT_EQ(plan_of(drain_events(queue, 3)), (std::vector<std::string>{"other#0", "other#1", "other#2"}));
    EXPECT_EQ(queue.size(), 2u);
}

// The snapshots a newer one replaced are not destroyed by the drain but by the queue's next
// put, on the producer's side.
TEST(DrainEvents, ReplacedEventsAreLeftForTheNextPutToDestroy) {
    EventQueue queue(GUI_EVENT_QUEUE_MAX);
    const std::string big(4096, 'x');
    for (int i = 0; i < 3; ++i) queue.try_put({"snapshot", Json{{"tag", i}, {"blob", big}}});
    queue.try_put(event("status", 1));
    const std::vector<ControllerEvent> plan = drain_events(queue);
    EXPECT_EQ(plan_of(plan), (std::vector<std::string>{"status#1", "snapshot#2"}));
    EXPECT_TRUE(queue.empty());
    // The two replaced ones wait with the queue, taken by nothing.
    EXPECT_TRUE(queue.take_up_to(10).empty());
    // This put releases the two old snapshots, and the drain after it must return only the new
    // one.
    queue.try_put(event("snapshot", 3));
    EXPECT_EQ(plan_of(drain_events(queue)), std::vector<std::string>{"snapshot#3"});
}

TEST(DrainLogRecords, BatchesOfTheLimitUntilTheQueueIsEmpty) {
    LogQueue queue(GUI_LOG_QUEUE_MAX);
    for (int i = 0; i < 200; ++i) queue.try_put(Json{{"message", i}});
    std::vector<std::size_t> sizes;
    // 200 records make 80 + 80 + 40, and a fourth tick on the empty queue gives an empty batch.
    for (int tick = 0; tick < 4; ++tick) sizes.push_back(drain_log_records(queue).size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{80, 80, 40, 0}));

    for (int i = 0; i < 3; ++i) queue.try_put(Json{{"message", i}});
    const std::vector<Json> batch = drain_log_records(queue);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.front().at("message"), 0);  // oldest first
    EXPECT_EQ(batch.back().at("message"), 2);
}

}  // namespace
}  // namespace quillmont::desktop
