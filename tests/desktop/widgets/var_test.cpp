/*
 * Checks how an observable variable treats its observers: each write with set runs a round that
 * calls them in turn, while set_if_changed first compares with the stored value. Observers are
 * registered with trace, or with observe, whose returned Subscription ends the registration when
 * it is reset or destroyed. The cases go on to writes, removals and additions made inside a round,
 * an observer that throws, and writes from a second thread.
 */
#include "desktop/widgets/var.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

TEST(Var, SetNotifiesEveryObserverInOrderAlsoForTheSameValue) {
    TextVar var("Idle");
    std::vector<std::string> seen;
    var.trace([&](const std::string& v) { seen.push_back("trace " + v); });
    Subscription sub = var.observe([&](const std::string& v) { seen.push_back("observe " + v); });
    var.set("Running");
    var.set("Running");
    // Observers added by trace and by observe share one sequence, in the order they were
    // registered.
    EXPECT_EQ(seen, (std::vector<std::string>{"trace Running", "observe Running", "trace Running", "observe Running"}));
    EXPECT_EQ(var.get(), "Running");
}

TEST(Var, SetIfChangedTellsNobodyAboutTheCurrentValue) {
    IntVar var(3);
    int calls = 0;
    var.trace([&](int) { ++calls; });
    var.set_if_changed(3);
    EXPECT_EQ(calls, 0);
    var.set_if_changed(4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(var.get(), 4);
}

TEST(Var, AnEndedSubscriptionLeavesNoObserverAndMayOutliveTheVariable) {
    std::optional<Subscription> kept;
    {
        BoolVar var(false);
        int calls = 0;
        {
            Subscription sub = var.observe([&](bool) { ++calls; });
            EXPECT_EQ(var.observer_count(), 1u);
            // The move hands the registration over without ending or doubling it, so the next
            // write still makes exactly one call.
            Subscription moved = std::move(sub);
            var.set(true);
        }
        EXPECT_EQ(var.observer_count(), 0u);
        var.set(false);
        EXPECT_EQ(calls, 1);
        kept = var.observe([](bool) {});
    }
    kept.reset();  // the variable is gone; ending the subscription touches nothing
}

TEST(Var, AWriteDuringItsOwnRoundIsStoredWithoutASecondRound) {
    TextVar var;
    std::vector<std::string> seen;
    var.trace([&](const std::string& v) {
        seen.push_back("first " + v);
        // The nested write replaces the stored text while the outer round goes on, so this
        // observer is not called again with "cleaned".
        if (v == "typed") var.set("cleaned");
    });
    var.trace([&](const std::string& v) { seen.push_back("second " + v); });
    var.set("typed");
    EXPECT_EQ(var.get(), "cleaned");
    // The later observer sees the value as it is when its turn comes.
    EXPECT_EQ(seen, (std::vector<std::string>{"first typed", "second cleaned"}));
    var.set("again");
    EXPECT_EQ(seen.back(), "second again");
}

TEST(Var, ObserversMayComeAndGoDuringARound) {
    DoubleVar var(0.0);
    std::vector<std::string> seen;
    std::optional<Subscription> second;
    std::optional<Subscription> added;
    var.trace([&](double) {
        seen.push_back("first");
        second.reset();  // removed before its turn: skipped
        // The guard registers the new observer only once. Added during the round for 1.0, it is
        // first called in the round for 2.0.
        if (!added) added = var.observe([&](double) { seen.push_back("added"); });
    });
    second = var.observe([&](double) { seen.push_back("second"); });
    var.set(1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    var.set(2.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "first", "added"}));
}

TEST(Var, AnObserverExceptionReachesTheWriterAndTheNextRoundStillRuns) {
    IntVar var(0);
    int calls = 0;
    var.trace([&](int v) {
        ++calls;
        if (v == 1) throw std::runtime_error("bad");
    });
    EXPECT_THROW(var.set(1), std::runtime_error);
    // If the exception had left the variable marked as in a round, this write would be stored
    // without a call and calls would stay at 1.
    var.set(2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(var.get(), 2);
}

TEST(Var, AWriteFromAnotherThreadThrows) {
    TextVar var("ui");
    bool threw = false;
    bool threw_if_changed = false;
    std::thread worker([&] {
        // Each write has its own try block: the first exception would otherwise skip the second
        // write, and one leaving the thread function would end the process.
        try {
            var.set("worker");
        } catch (const std::logic_error&) {
            threw = true;
        }
        try {
            var.set_if_changed("worker");
        } catch (const std::logic_error&) {
            threw_if_changed = true;
        }
    });
    // Joining first makes the worker's writes to the plain bool flags visible here without a data
    // race.
    worker.join();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(threw_if_changed);
    EXPECT_EQ(var.get(), "ui");
}

}  // namespace
}  // namespace quillmont::desktop
