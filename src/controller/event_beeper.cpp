/*
 * Forwards beeps to the platform's message beep through a class private to this source, and picks
 * the sound for an event by looking at its name.
 */
#include "controller/event_beeper.hpp"

namespace quillmont {

namespace {

class PlatformEventBeeper final : public EventBeeper {
public:
    bool available() const override { return platform::message_beep_available(); }
    void beep(platform::MessageBeepKind kind) override { platform::message_beep(kind); }
};

}  // namespace

std::shared_ptr<EventBeeper> platform_event_beeper() { return std::make_shared<PlatformEventBeeper>(); }

void play_local_event_sound(EventBeeper& beeper, std::string_view event_name) {
    if (!beeper.available()) return;
    // The search is by substring: "found_block" gives Exclamation, while "Block found" gives Ok
    // because of its capital B.
    beeper.beep(event_name.find("block") != std::string_view::npos ? platform::MessageBeepKind::Exclamation
                                                                   : platform::MessageBeepKind::Ok);
}

}  // namespace quillmont
