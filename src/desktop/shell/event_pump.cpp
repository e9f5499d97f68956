#include "desktop/shell/event_pump.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace quillmont::desktop {

std::vector<ControllerEvent> drain_events(EventQueue& queue, std::size_t limit) {
    std::array<std::optional<ControllerEvent>, COALESCED_EVENT_KINDS.size()> newest;
    std::vector<ControllerEvent> others;
    // The events a newer one of their kind replaces go back to the queue, whose next put
    // destroys them on the producer's thread: under load they are most of what is taken.
    std::vector<ControllerEvent> replaced;
    for (ControllerEvent& event : queue.take_up_to(limit)) {
        const auto kind = std::find(COALESCED_EVENT_KINDS.begin(), COALESCED_EVENT_KINDS.end(), event.name);
        if (kind == COALESCED_EVENT_KINDS.end()) {
            others.push_back(std::move(event));
            continue;
        }
        std::optional<ControllerEvent>& slot = newest[static_cast<std::size_t>(kind - COALESCED_EVENT_KINDS.begin())];
        if (slot) replaced.push_back(std::move(*slot));
        slot = std::move(event);
    }
    queue.hand_back(std::move(replaced));
    std::vector<ControllerEvent> plan;
    plan.reserve(newest.size() + others.size());
    for (std::optional<ControllerEvent>& event : newest)
        if (event) plan.push_back(std::move(*event));
    std::move(others.begin(), others.end(), std::back_inserter(plan));
    return plan;
}

std::vector<Json> drain_log_records(LogQueue& queue, std::size_t limit) { return queue.take_up_to(limit); }

}  // namespace quillmont::desktop
