/*
 * Checks which sound an event name leads to, with a beeper that records the kinds it is asked for,
 * and then tries the platform's own beeper once.
 */
#include "controller/event_beeper.hpp"

#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmont {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = platform::MessageBeepKind;

class ListeningBeeper final : public EventBeeper {
public:
    explicit ListeningBeeper(bool available) : available_(available) {}
    bool available() const override { return available_; }
    // Records even when available_ is false, so an empty list proves that play_local_event_sound
    // itself held back.
    void beep(Kind kind) override { kinds.push_back(kind); }
    std::vector<Kind> kinds;

private:
    bool available_;
};

TEST(LocalEventSound, TheKindFollowsBlockInTheNameWithLetterCaseCounting) {
    ListeningBeeper beeper(true);
    play_local_event_sound(beeper, "found block");
    play_local_event_sound(beeper, "accepted share");
    play_local_event_sound(beeper, "FOUND BLOCK");
    EXPECT_THAT(beeper.kinds, ElementsAre(Kind::Exclamation, Kind::Ok, Kind::Ok));
}

TEST(LocalEventSound, NothingSoundsWithoutABeep) {
    ListeningBeeper beeper(false);
    play_local_event_sound(beeper, "found block");
    EXPECT_THAT(beeper.kinds, IsEmpty());
}

TEST(LocalEventSound, ThePlatformBeeperFollowsThePlatform) {
    // Availability is compared with the platform's own answer, so the test holds with or without a
    // beep, and playing must not throw in either case.
    const std::shared_ptr<EventBeeper> beeper = platform_event_beeper();
    EXPECT_EQ(beeper->available(), platform::message_beep_available());
    EXPECT_NO_THROW(play_local_event_sound(*beeper, "found block"));
}

}  // namespace
}  // namespace quillmont
