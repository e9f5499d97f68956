/*
 * Checks how a request to stop autotune is told apart from the starts made before and after it. A
 * start takes a stamp, and begin refuses it if a stop was requested since; otherwise it clears the
 * flag and goes on.
 */
#include "controller/autotune_stop_requests.hpp"

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(AutotuneStopRequests, AStopWithdrawsTheStartsStampedBeforeItAndNoneAfter) {
    AutotuneStopRequests stops;
    const std::uint64_t before = stops.stamp();
    stops.request_stop();
    EXPECT_TRUE(stops.flag().is_set());
    EXPECT_TRUE(stops.withdrawn(before));
    EXPECT_FALSE(stops.begin(before));
    EXPECT_TRUE(stops.flag().is_set()) << "a withdrawn start leaves the stop standing";

    // A start asked for after the stop begins, and forgets the stop as it does.
    const std::uint64_t after = stops.stamp();
    EXPECT_FALSE(stops.withdrawn(after));
    EXPECT_TRUE(stops.begin(after));
    EXPECT_FALSE(stops.flag().is_set());
}

TEST(AutotuneStopRequests, TheFlagAloneIsRaisedAndLoweredWithoutWithdrawingAnything) {
    AutotuneStopRequests stops;
    const std::uint64_t start = stops.stamp();
    // Raising the flag by itself leaves stamps valid, so the earlier start can still begin.
    stops.raise_flag();
    EXPECT_TRUE(stops.flag().is_set());
    EXPECT_FALSE(stops.withdrawn(start));
    stops.lower_flag();
    EXPECT_FALSE(stops.flag().is_set());
    EXPECT_TRUE(stops.begin(start));
}

}  // namespace
}  // namespace quillmont
