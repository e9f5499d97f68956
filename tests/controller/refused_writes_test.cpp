/*
 * Checks the memory that keeps a refused write from being sent over and over. send() runs the
 * given call; when that throws std::invalid_argument, the write and its reason are remembered and
 * the caller gets a WriteRefused. From then on the same write is refused without running the call,
 * until it is forgotten or the memory is cleared. Reasons are tracked apart from writes, so that a
 * caller can tell a new reason from a repeated one.
 */
#include "controller/refused_writes.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/errors.hpp"

namespace quillmont {
namespace {

// Two values of one kind show that a refusal holds for the value, not for the whole kind.
const MinerWrite CLOCK_850{MinerWriteKind::base_frequency, 850};
const MinerWrite CLOCK_842{MinerWriteKind::base_frequency, 842};
const MinerWrite FAN_100{MinerWriteKind::fan_speed, 100};

// Sends `write` through a call that refuses it with `reason` (or succeeds without one);
// gives whether the call was made and, for a refusal, whether its reason was new.
struct Attempt {
    bool called = false;
    bool refused = false;
    bool first_of_reason = false;
};
Attempt attempt(RefusedWrites& memory, const MinerWrite& write, const std::string& reason = "") {
    Attempt out;
    try {
        // The flag is set before the throw, so a refused call still counts as made. Exceptions
        // other than WriteRefused leave the helper and fail the test.
        memory.send(write, [&] {
            out.called = true;
            if (!reason.empty()) throw std::invalid_argument(reason);
            return 1;
        });
    } catch (const WriteRefused& refusal) {
        out.refused = true;
        out.first_of_reason = refusal.first_of_reason();
        EXPECT_EQ(std::string(refusal.what()), reason);
    }
    return out;
}

TEST(RefusedWrites, ARefusedWriteIsNotCalledAgainAndItsReasonIsNewOnlyOnce) {
    RefusedWrites memory;
    const Attempt first = attempt(memory, CLOCK_850, "frequency must be between 200 and 800 MHz");
    EXPECT_TRUE(first.called && first.refused && first.first_of_reason);
    EXPECT_TRUE(memory.refused(CLOCK_850));

    // Written out because the helper expects the text it was given. Here the call would succeed,
    // so the reason can come only from the memory.
    Attempt again;
    try {
        memory.send(CLOCK_850, [&] {
            again.called = true;
            return 1;
        });
    } catch (const WriteRefused& refusal) {
        again.refused = true;
        again.first_of_reason = refusal.first_of_reason();
        EXPECT_EQ(std::string(refusal.what()), "frequency must be between 200 and 800 MHz");
    }
    EXPECT_FALSE(again.called);
    EXPECT_TRUE(again.refused);
    EXPECT_FALSE(again.first_of_reason);

    // Another value of the same kind is tried; the same reason is not new.
    const Attempt lower = attempt(memory, CLOCK_842, "frequency must be between 200 and 800 MHz");
    EXPECT_TRUE(lower.called && lower.refused);
    EXPECT_FALSE(lower.first_of_reason);
    // Another reason is.
    EXPECT_TRUE(attempt(memory, FAN_100, "REST writes need the miner's admin password").first_of_reason);
}

// A connection error passes through unchanged and is not remembered, so the same write may be
// tried again at once and hands back the result of its call.
TEST(RefusedWrites, OnlyTheInvalidValueErrorIsARefusal) {
    RefusedWrites memory;
    EXPECT_THROW(memory.send(FAN_100, []() -> int { throw VuzizoConnectionError("connection refused"); }),
                 VuzizoConnectionError);
    EXPECT_FALSE(memory.refused(FAN_100));
    EXPECT_EQ(memory.send(FAN_100, [] { return 7; }), 7);
    EXPECT_TRUE(memory.empty());
}

// All three parts must match. One remembered write in a list is enough for any_refused().
TEST(RefusedWrites, KindValueAndChipTellWritesApart) {
    RefusedWrites memory;
    memory.remember({MinerWriteKind::chip_frequency, 500, {0, 3}}, "too high");
    EXPECT_TRUE(memory.refused({MinerWriteKind::chip_frequency, 500, {0, 3}}));
    EXPECT_FALSE(memory.refused({MinerWriteKind::chip_frequency, 500, {0, 4}}));
    EXPECT_FALSE(memory.refused({MinerWriteKind::chip_frequency, 496, {0, 3}}));
    EXPECT_FALSE(memory.refused({MinerWriteKind::base_frequency, 500}));
    EXPECT_TRUE(memory.any_refused({FAN_100, {MinerWriteKind::chip_frequency, 500, {0, 3}}}));
    EXPECT_FALSE(memory.any_refused({FAN_100, CLOCK_850}));
}

TEST(RefusedWrites, ForgettingRetriesThoseWritesAndReportsTheNextRefusalAgain) {
    RefusedWrites memory;
    attempt(memory, CLOCK_850, "out of range");
    attempt(memory, CLOCK_842, "out of range");
    // The other clock stays refused for the same reason, yet the next refusal of this one must
    // count as new, or its retry would go unreported.
    memory.forget({CLOCK_850});
    EXPECT_FALSE(memory.refused(CLOCK_850));
    EXPECT_TRUE(memory.refused(CLOCK_842));
    const Attempt retried = attempt(memory, CLOCK_850, "out of range");
    EXPECT_TRUE(retried.called && retried.first_of_reason);

    memory.clear();
    EXPECT_TRUE(memory.empty());
    EXPECT_TRUE(attempt(memory, CLOCK_842, "out of range").first_of_reason);
}

}  // namespace
}  // namespace quillmont
