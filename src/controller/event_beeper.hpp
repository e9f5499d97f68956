#pragma once
// The beep of the local computer that goes with a found block. Effect workers reach the
// platform's message beep through an EventBeeper handed to the control service, so tests
// can see the kind and the moment of each beep. Implementations are called from effect
// workers and must be safe to call from several threads.

#include <memory>
#include <string_view>

#include "platform/message_beep.hpp"

namespace quillmont {

class EventBeeper {
public:
    virtual ~EventBeeper() = default;
    // Whether there is a beep to sound at all.
    virtual bool available() const = 0;
    // Throws when the beep call fails.
    virtual void beep(platform::MessageBeepKind kind) = 0;
};

// The platform's message beep.
std::shared_ptr<EventBeeper> platform_event_beeper();

// One beep for a mining event: the exclamation sound for a name that holds "block" (letter
// case counts), the plain sound otherwise; nothing where the beeper has no sound. A failing
// beep call goes on to the caller.
void play_local_event_sound(EventBeeper& beeper, std::string_view event_name);

}  // namespace quillmont
